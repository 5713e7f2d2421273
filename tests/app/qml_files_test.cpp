// Every QML text of the app compiles in the real engine: a file that Qt's parser refuses only
// shows when it is first loaded, and the app then crashes or shows nothing.

#include "app/main_window.h"
#include "support/build_paths.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QQmlComponent>
#include <QQmlEngine>

namespace ostrel {
namespace {

// The app's QML files in its sources, each as the resource it is loaded from.
QStringList qmlResourcesOfTheSources() {
  const QString sources = test::build_paths::appSources();
  const struct {
    QString folder;
    QString resource;
  } roots[] = {{sources + QStringLiteral("/app"), QStringLiteral(":/Ostrel/App")},
               {sources + QStringLiteral("/platform/qml"), QStringLiteral(":/ostrel/platform")}};
  QStringList resources;
  for (const auto &root : roots) {
    QDirIterator files(root.folder, {QStringLiteral("*.qml")}, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext())
      resources << root.resource + files.next().mid(root.folder.size());
  }
  resources.sort();
  return resources;
}

TEST(QmlFiles, EveryQmlFileOfTheAppIsAResourceThatCompilesWithoutAnError) {
  const QStringList resources = qmlResourcesOfTheSources();
  ASSERT_GT(resources.size(), 100);
  QQmlEngine engine;
  prepareQmlEngine(engine);
  for (const QString &resource : resources) {
    ASSERT_TRUE(QFile::exists(resource)) << resource.toStdString() << " is not among the resources";
    QQmlComponent component(&engine, QUrl(QStringLiteral("qrc") + resource),
                            QQmlComponent::PreferSynchronous);
    EXPECT_TRUE(component.isReady() && component.errors().isEmpty())
        << resource.toStdString() << ": " << component.errorString().toStdString();
  }
}

// QML written into C++ text is compiled only when the code that builds it runs: it lives in a
// file of the resources instead, which the test above compiles.
TEST(QmlFiles, NoSourceBuildsQmlFromText) {
  QDirIterator files(test::build_paths::appSources(), {QStringLiteral("*.cpp"), QStringLiteral("*.h")},
                     QDir::Files, QDirIterator::Subdirectories);
  int read = 0;
  while (files.hasNext()) {
    QFile source(files.next());
    ASSERT_TRUE(source.open(QIODevice::ReadOnly)) << source.fileName().toStdString();
    ++read;
    const QByteArray text = source.readAll();
    EXPECT_FALSE(text.contains("import Qt")) << source.fileName().toStdString() << " builds QML from text";
  }
  EXPECT_GT(read, 100);
}

} // namespace
} // namespace ostrel
