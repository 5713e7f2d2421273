/*
 * Drives the file dialog that opens inside a QML window. Each test loads a small window, starts a
 * pick as a coroutine, waits until the dialog is found by its object name and visible, then
 * accepts or rejects it. The pick writes its result into the fixture, and the test reads it once
 * done is set.
 */
#include "platform/quick_file_dialog.h"

#include "support/file_dialog_answer.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QUrl>

namespace ostrel {
namespace {

// Parameters, not captures: the coroutine outlives the expression that starts it.
QCoro::Task<> pick(bool imagesOnly, std::optional<QStringList> *answer, bool *done) {
  *answer = co_await chooseFilesInQuickWindow(imagesOnly);
  *done = true;
}

class QuickFileDialog : public ::testing::Test {
protected:
  void SetUp() override {
    engine.loadData("import QtQuick\nWindow { width: 640; height: 480; visible: true }");
    // QML that fails to load leaves no root object, so this comes before the first one is used.
    ASSERT_EQ(engine.rootObjects().size(), 1);
    window = qobject_cast<QQuickWindow *>(engine.rootObjects().constFirst());
    ASSERT_TRUE(window);
  }

  // Starts a pick and waits for its dialog to be shown.
  QObject *openDialog(bool imagesOnly) {
    // The task is kept in the fixture, as the pick is still suspended when this method returns.
    runner.emplace(pick(imagesOnly, &answer, &done));
    QObject *dialog = nullptr;
    EXPECT_TRUE(test::waitUntil([&] {
      dialog = window->findChild<QObject *>(kQuickFileDialogName);
      return dialog && dialog->property("visible").toBool();
    }));
    return dialog;
  }

  QQmlApplicationEngine engine;
  QQuickWindow *window = nullptr;
  std::optional<QCoro::Task<>> runner;
  // Starts with a value, so the cancel test passes only if the pick really writes nullopt.
  std::optional<QStringList> answer = QStringList{QStringLiteral("unset")};
  bool done = false;
};

TEST_F(QuickFileDialog, AnswersTheChosenFilesAndFiltersToImagesWhenAsked) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("plan.png"));
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();
  QObject *dialog = openDialog(true);
  ASSERT_TRUE(dialog);
  EXPECT_TRUE(dialog->property("nameFilters").toStringList().join(u' ').contains(QStringLiteral("*.png")));
  ASSERT_TRUE(test::pickInFileDialog(window, QUrl::fromLocalFile(path)));
  // done is set after the answer, so the answer is complete from here on.
  ASSERT_TRUE(test::waitUntil([&] { return done; }));
  EXPECT_EQ(answer, QStringList{path});
}

TEST_F(QuickFileDialog, CancelledGivesNone) {
  QObject *dialog = openDialog(false);
  ASSERT_TRUE(dialog);
  // Called by name, since the dialog is known here only as a QObject.
  QMetaObject::invokeMethod(dialog, "reject");
  ASSERT_TRUE(test::waitUntil([&] { return done; }));
  EXPECT_EQ(answer, std::nullopt);
}

} // namespace
} // namespace ostrel
