// The one main of every test program: folders of its own, then the application object that
// event loops, timers, sockets and QML need, on the offscreen platform.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <cstdio>
#include <utility>

int main(int argc, char **argv) {
  // Home, data, configuration, cache and runtime folders under one temporary folder, set before
  // anything reads them: parallel test programs never share a replica, a settings file or a
  // bots folder, and nothing is left in the user's own. It goes when the program ends.
  const QTemporaryDir folders(QDir::tempPath() + QStringLiteral("/ostrel-test-XXXXXX"));
  if (!folders.isValid()) {
    std::fprintf(stderr, "cannot make the test folders: %s\n", qPrintable(folders.errorString()));
    return 1;
  }
  const QDir root(folders.path());
  for (const auto &[variable, name] : {std::pair{"HOME", "home"},
                                       {"XDG_DATA_HOME", "data"},
                                       {"XDG_CONFIG_HOME", "config"},
                                       {"XDG_CACHE_HOME", "cache"},
                                       {"XDG_RUNTIME_DIR", "runtime"}}) {
    root.mkdir(QString::fromLatin1(name));
    qputenv(variable, QFile::encodeName(root.filePath(QString::fromLatin1(name))));
  }
  // The runtime folder must be the user's alone.
  QFile::setPermissions(root.filePath(QStringLiteral("runtime")),
                        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  qunsetenv("USERPROFILE");
  // No test reaches the public service: a request that no fake answers is refused at once by a
  // closed local port, instead of waiting on the network and outliving its test.
  if (!qEnvironmentVariableIsSet("OSTREL_API_URL"))
    qputenv("OSTREL_API_URL", "http://127.0.0.1:9");
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication application(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
