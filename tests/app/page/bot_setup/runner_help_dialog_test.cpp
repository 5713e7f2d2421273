// The runner install dialog drawn over a holder whose plan the test holds: a tab idle, running,
// installed (with the restart button) and failed (without it), in both languages and themes.

#include "app/page/bot_setup/runner_help_holder.h"
#include "app/support/qml_view.h"
#include "support/gate.h"
#include "support/wait_until.h"

#include <QCoro/QCoroSignal>

namespace ostrel {
namespace {

using namespace ostrel::test;

// The dialog is created only once the host item is complete, parented to the window's overlay and
// opened at once, so the tests never open it themselves. createObject copies helpHolder into the
// dialog as an initial value, not as a binding, so a holder set after completion would not reach
// it.
const QByteArray kDialogHost = R"(
import QtQuick
import QtQuick.Controls
import Ostrel.App

Item {
    property RunnerHelpHolder helpHolder
    anchors.fill: parent
    Component.onCompleted: dialog.createObject(Overlay.overlay, { holder: helpHolder }).open()
    Component { id: dialog; RunnerHelpDialog {} }
}
)";

class RunnerHelpDialogTest : public ::testing::Test {
protected:
  // Builds a holder whose installation runs no process: it says three fixed chunks of output,
  // notes the tool's title and then parks on the gate, which keeps a tab in its running state for
  // as long as a test needs.
  void SetUp() override {
    RunnerHelpHolder::Parts parts{
        .install = [this](RunnerInstallIo &io, RunnerInstallTarget target) -> QCoro::Task<bool> {
          io.say(QStringLiteral("> node --version\nv20.11.0"));
          io.say(QStringLiteral("> npm install -g --prefix /home/u/.local/share/Ostrel/ostrel/runners ") +
                 linuxNpmPackage(target));
          io.say(QStringLiteral("added 1 package in 3s"));
          installed << target.title;
          // A signal is not remembered by its sender, so the gate must be opened after a run has
          // got here. That is why the tests wait for a running tab before they call gate.open(),
          // and why a second run needs a second opening.
          co_await qCoro(&gate, &Gate::opened);
          co_return succeeds;
        },
        .command =
            [](const RunnerInstallTarget &target) {
              return linuxInstallCommand(target, QStringLiteral("/home/u/.local/share/Ostrel/ostrel/runners"))
                  .join(u' ');
            },
        .runCommand = &runStreamingCommand,
        .restart = [this]() -> QCoro::Task<> {
          ++restarts;
          co_return;
        },
    };
    holder = std::make_unique<RunnerHelpHolder>(std::move(parts));
    view = std::make_unique<QmlView>();
    ASSERT_TRUE(
        view->loadInline(kDialogHost, {{QStringLiteral("helpHolder"), QVariant::fromValue(holder.get())}}));
    view->resize(720, 760);
  }
  // The dialog refers to the holder by a plain pointer, so the view has to go first.
  void TearDown() override {
    view.reset();
    holder.reset();
  }
  // Several pages can carry an item of the same name, so only a visible one is clicked, the last
  // if more than one is visible. The centre is mapped to scene coordinates because mouseClick
  // takes a position in the window. A missing item fails the test but returns only from this
  // helper.
  void click(const QString &name) {
    QQuickItem *item = nullptr;
    for (QQuickItem *found : view->findAll(name))
      if (found->isVisible())
        item = found;
    ASSERT_NE(item, nullptr) << name.toStdString();
    QTest::mouseClick(view->window(), Qt::LeftButton, Qt::NoModifier,
                      item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
  }
  // isVisible also reflects hidden ancestors, so an item that exists on a page not shown counts as
  // absent here.
  bool shown(const QString &name) const {
    for (QQuickItem *item : view->findAll(name))
      if (item->isVisible())
        return true;
    return false;
  }
  // The result line of the tab shown.
  QString resultText() const {
    for (QQuickItem *item : view->findAll(QStringLiteral("installResult")))
      if (item->isVisible())
        return item->property("text").toString();
    return {};
  }
  // Saves four pictures of the current state. For "idle" the first is runner_help_idle_ru_light,
  // followed by ru_dark, en_light and en_dark.
  void screenshots(const QString &state) {
    LookRestorer restore;
    for (const bool ru : {true, false})
      for (const bool dark : {false, true}) {
        setRu(ru);
        setDark(dark);
        view->screenshot(QStringLiteral("runner_help_%1_%2_%3")
                             .arg(state, ru ? QStringLiteral("ru") : QStringLiteral("en"),
                                  dark ? QStringLiteral("dark") : QStringLiteral("light")));
      }
  }

  // Declared first and so destroyed last, after the holder whose run may be waiting on its signal.
  Gate gate;
  QStringList installed;
  // Read by the fake installation only after the gate opens, so it decides how a run ends, not how
  // it starts.
  bool succeeds = true;
  int restarts = 0;
  std::unique_ptr<RunnerHelpHolder> holder;
  std::unique_ptr<QmlView> view;
};

TEST_F(RunnerHelpDialogTest, ATabGoesFromIdleToRunningToInstalledWithTheRestartButton) {
  screenshots(QStringLiteral("idle"));
  EXPECT_FALSE(shown(QStringLiteral("installOutput")));
  click(QStringLiteral("installRun"));
  ASSERT_TRUE(waitUntil([&] { return holder->progress(0).running; }));
  // The holder's state and the drawn items are awaited separately, since the state can change
  // before the page has followed it.
  EXPECT_TRUE(waitUntil([&] { return shown(QStringLiteral("installOutput")); }));
  screenshots(QStringLiteral("running"));

  gate.open();
  ASSERT_TRUE(waitUntil([&] { return holder->progress(0).result == true; }));
  EXPECT_TRUE(waitUntil([&] { return shown(QStringLiteral("installRestart")); }));
  {
    LookRestorer restore;
    setRu(true);
    // Both languages are read from the same open dialog, so the result line has to follow a
    // language switch without being reopened.
    EXPECT_TRUE(resultText().startsWith(QStringLiteral("Установлено. Если мастер не находит клиент")));
    setRu(false);
    EXPECT_TRUE(resultText().startsWith(QLatin1String("Installed. If the wizard can't find the client")));
  }
  screenshots(QStringLiteral("success"));
  click(QStringLiteral("installRestart"));
  EXPECT_TRUE(waitUntil([&] { return restarts == 1; }));
}

TEST_F(RunnerHelpDialogTest, AFailedTabSaysSoWithoutTheRestartButton) {
  succeeds = false;
  click(QStringLiteral("installRun"));
  ASSERT_TRUE(waitUntil([&] { return holder->progress(0).running; }));
  gate.open();
  ASSERT_TRUE(waitUntil([&] { return holder->progress(0).result == false; }));
  EXPECT_TRUE(waitUntil([&] { return shown(QStringLiteral("installResult")); }));
  // This absence means something only because the result line is already visible. Checked earlier,
  // it would also pass on a page that had not yet been updated.
  EXPECT_FALSE(shown(QStringLiteral("installRestart")));
  {
    LookRestorer restore;
    setRu(true);
    EXPECT_EQ(resultText(), QStringLiteral("Не получилось — вывод команд выше."));
    setRu(false);
    EXPECT_EQ(resultText(), QStringLiteral("Failed — see command output above."));
  }
  screenshots(QStringLiteral("failure"));

  // A rerun starts from an empty output and no result.
  click(QStringLiteral("installRun"));
  ASSERT_TRUE(waitUntil([&] { return holder->progress(0).running; }));
  EXPECT_TRUE(waitUntil([&] { return !shown(QStringLiteral("installResult")); }));
  // The first run left the same line behind, so an output that was not cleared would count 2 here.
  EXPECT_EQ(holder->progress(0).lines.count(QStringLiteral("added 1 package in 3s")), 1);
  gate.open();
  // Lets the second run finish before TearDown destroys the holder.
  ASSERT_TRUE(waitUntil([&] { return !holder->progress(0).running; }));
}

TEST_F(RunnerHelpDialogTest, AClickOnATabShowsItsPageWhoseRunInstallsThatRunner) {
  const auto shownCommand = [&] {
    for (QQuickItem *item : view->findAll(QStringLiteral("installCommand")))
      if (item->isVisible())
        return item->property("text").toString();
    // Spelled out as QString() because the lambda's return type is deduced and has to match the
    // toString() above.
    return QString();
  };
  // The first tab is shown on opening. The space before the package name makes the match cover the
  // whole last argument, not just the tail of a longer one.
  EXPECT_TRUE(shownCommand().endsWith(QLatin1String(" @openai/codex"))) << shownCommand().toStdString();
  click(QStringLiteral("runnerTab2"));
  EXPECT_TRUE(waitUntil([&] { return shownCommand().endsWith(QLatin1String(" opencode-ai@latest")); }))
      << shownCommand().toStdString();
  click(QStringLiteral("installRun"));
  ASSERT_TRUE(waitUntil([&] { return holder->progress(2).running; }));
  EXPECT_EQ(installed, QStringList{QStringLiteral("OpenCode")});

  // The tab shown stays while the running tab's output redraws the tabs.
  click(QStringLiteral("runnerTab1"));
  EXPECT_TRUE(
      waitUntil([&] { return shownCommand().endsWith(QLatin1String(" @anthropic-ai/claude-code")); }));
  EXPECT_FALSE(shown(QStringLiteral("installOutput"))) << "Claude Code's tab has not run";
  gate.open();
  ASSERT_TRUE(waitUntil([&] { return holder->progress(2).result == true; }));
  EXPECT_TRUE(shownCommand().endsWith(QLatin1String(" @anthropic-ai/claude-code")));
  // Tab 2 has just succeeded, but its restart button belongs to its own page and must not appear
  // on tab 1.
  EXPECT_FALSE(shown(QStringLiteral("installRestart")));
}

} // namespace
} // namespace ostrel
