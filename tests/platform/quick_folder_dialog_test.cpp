/*
 * Drives the folder dialog that opens inside a QML window, through SystemHostTools where a dialog
 * is shown and directly where no window is visible. A pick runs as a coroutine while the test
 * finds the dialog by its object name, sets a folder or rejects it, and waits for done before it
 * reads the answer.
 */
#include "platform/host_tools.h"
#include "platform/quick_folder_dialog.h"

#include "support/run_task.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QUrl>

#include <memory>

namespace ostrel {
namespace {

// Parameters, not captures: the coroutine outlives the expression that starts it.
QCoro::Task<> pick(std::optional<QString> *answer, bool *done) {
  // Lives in the coroutine's frame, so it stays alive while the pick is suspended.
  SystemHostTools tools;
  *answer = co_await tools.pickDirectory();
  *done = true;
}

class QuickFolderDialog : public ::testing::Test {
protected:
  void SetUp() override {
    engine.loadData("import QtQuick\nWindow { width: 640; height: 480; visible: true }");
    ASSERT_EQ(engine.rootObjects().size(), 1);
    window = qobject_cast<QQuickWindow *>(engine.rootObjects().constFirst());
    ASSERT_TRUE(window);
  }

  // Starts a pick and waits for its dialog to be shown.
  QObject *openDialog(std::optional<QString> &answer, bool &done) {
    runner.emplace(pick(&answer, &done));
    QObject *dialog = nullptr;
    EXPECT_TRUE(test::waitUntil([&] {
      dialog = window->findChild<QObject *>(kQuickFolderDialogName);
      return dialog != nullptr;
    }));
    return dialog;
  }

  QQmlApplicationEngine engine;
  QQuickWindow *window = nullptr;
  std::optional<QCoro::Task<>> runner;
};

TEST_F(QuickFolderDialog, AnswersTheChosenFolder) {
  QTemporaryDir chosen;
  // The pick writes to these two locals through pointers, so they must live until done is set.
  std::optional<QString> answer;
  bool done = false;
  QObject *dialog = openDialog(answer, done);
  ASSERT_TRUE(dialog);
  // The added slash must be gone from the answer, which is compared with the plain path.
  dialog->setProperty("selectedFolder", QUrl::fromLocalFile(chosen.path() + QStringLiteral("/")));
  QMetaObject::invokeMethod(dialog, "accept");
  ASSERT_TRUE(test::waitUntil([&] { return done; }));
  EXPECT_EQ(answer, chosen.path());
}

TEST_F(QuickFolderDialog, CancelledOrWithoutAWindowGivesNone) {
  // Starts with a value, so only a written nullopt passes.
  std::optional<QString> answer = QStringLiteral("unset");
  bool done = false;
  QObject *dialog = openDialog(answer, done);
  ASSERT_TRUE(dialog);
  QMetaObject::invokeMethod(dialog, "reject");
  ASSERT_TRUE(test::waitUntil([&] { return done; }));
  EXPECT_EQ(answer, std::nullopt);

  // With its only window hidden the pick must end by itself, as nothing here would answer a
  // dialog.
  window->hide();
  EXPECT_EQ(test::runTask(chooseFolderInQuickWindow()), std::nullopt);
}

} // namespace
} // namespace ostrel
