// The setup wizard's dialogs drawn one by one over a wizard of the test's own: the working
// directory's Next waits for a folder, the runner probe shows its progress, and every dialog in
// both languages and themes.

#include "app/kit/dialog_seam.h"
#include "app/page/bot_setup/bot_setup_wizard.h"
#include "app/page/bots/provider_model_picker.h"
#include "app/support/qml_view.h"
#include "platform/secret_store.h"
#include "support/gate.h"
#include "support/wait_until.h"

#include <QCoro/QCoroSignal>

#include <deque>

namespace ostrel {
namespace {

using namespace ostrel::test;

// A scene whose one job is to create the dialog from source, parent it to the window's overlay and
// open it. Both properties must have their values by the time onCompleted runs, which is why
// show() passes them along with the load.
const QByteArray kDialogHost = R"(
import QtQuick
import QtQuick.Controls
import Ostrel.App

Item {
    property url source
    property var dialogProperties
    anchors.fill: parent
    Component.onCompleted: Qt.createComponent(source).createObject(Overlay.overlay, dialogProperties).open()
}
)";

// Holds the wizard, the picker and the view that a dialog test needs. The dialogs receive the
// wizard and the picker as plain object pointers, so the view must go before what it points to.
class BotSetupDialogsTest : public ::testing::Test {
protected:
  // Sets the folder picker and no other part, which is enough for dialogs shown singly. The test
  // that runs the whole wizard replaces this one with a fuller set.
  void SetUp() override {
    BotSetupParts parts;
    // Reads picked when the picker is called, not when the wizard is built, so a test can change
    // the answer between two clicks.
    parts.pickDirectory = [this]() -> QCoro::Task<std::optional<QString>> { co_return picked; };
    wizard = std::make_unique<BotSetupWizard>(std::move(parts));
  }
  // The view goes first because its dialog may still refer to the picker.
  void TearDown() override {
    view.reset();
    picker.reset();
  }
  // Shows one dialog in a new view, dropping the previous one, so it can be called repeatedly
  // within a test. Properties given by the caller are kept, and the wizard and picker are added
  // for the dialogs that take them.
  void show(const QUrl &dialog, QVariantMap properties = {}) {
    view.reset();
    picker.reset();
    // Only the dialogs that call the wizard take it.
    if (dialog == bot_setup_dialog::kWorkdir || dialog == bot_setup_dialog::kNoRunner ||
        dialog == bot_setup_dialog::kRunner)
      properties.insert(QStringLiteral("wizard"), QVariant::fromValue<QObject *>(wizard.get()));
    if (dialog == bot_setup_dialog::kRunner) {
      // As the wizard starts it: OpenCode selected, its list holding the default model.
      picker = std::make_unique<ProviderModelPicker>(secrets, ProviderFetchLimits{});
      picker->setRunner(QStringLiteral("opencode"));
      picker->setRunnerModels({QStringLiteral("anthropic/claude-sonnet-4"), kDefaultOpenCodeModel});
      picker->setInitial(QString(), kDefaultOpenCodeModel);
      properties.insert(QStringLiteral("picker"), QVariant::fromValue<QObject *>(picker.get()));
    }
    view = std::make_unique<QmlView>();
    // A failed ASSERT leaves this helper and not the calling test. Callers then wait for an item
    // of the dialog, and that wait is what stops them.
    ASSERT_TRUE(view->loadInline(
        kDialogHost, {{QStringLiteral("source"), dialog}, {QStringLiteral("dialogProperties"), properties}}));
    view->resize(640, 620);
  }
  // Several items can carry the same name, some of them hidden, so the first visible one is taken.
  // Null means none is shown, which lets tests wait both for a dialog to appear and for it to go.
  QQuickItem *visible(const QString &name) const {
    for (QQuickItem *item : view->findAll(name))
      if (item->isVisible())
        return item;
    return nullptr;
  }
  // Sends a real mouse click to the middle of the item, in scene coordinates, so the event takes
  // the usual way through the window.
  void click(const QString &name) {
    QQuickItem *item = visible(name);
    ASSERT_NE(item, nullptr) << name.toStdString();
    QTest::mouseClick(view->window(), Qt::LeftButton, Qt::NoModifier,
                      item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
  }
  // Takes four pictures of the current view, one per language and theme, for example
  // "bot_setup_workdir_empty_ru_light". The dialog is not rebuilt in between, so its state is the
  // same in each.
  void screenshots(const QString &state) {
    // Puts language and theme back on leaving, so the test goes on with the look it had before.
    LookRestorer restore;
    for (const bool ru : {true, false})
      for (const bool dark : {false, true}) {
        setRu(ru);
        setDark(dark);
        view->screenshot(QStringLiteral("bot_setup_%1_%2_%3")
                             .arg(state, ru ? QStringLiteral("ru") : QStringLiteral("en"),
                                  dark ? QStringLiteral("dark") : QStringLiteral("light")));
      }
  }

  // What the folder picker answers. An empty optional stands for a picker the user cancelled.
  std::optional<QString> picked = QStringLiteral("/home/u/src/ostrel");
  std::unique_ptr<BotSetupWizard> wizard;
  // Declared before the picker that is constructed with it, so it is destroyed after it.
  MemorySecretStore secrets;
  std::unique_ptr<ProviderModelPicker> picker;
  std::unique_ptr<QmlView> view;
};

TEST_F(BotSetupDialogsTest, TheWorkingDirectorysNextWaitsForAFolderAndACancelledPickerKeepsIt) {
  show(bot_setup_dialog::kWorkdir);
  ASSERT_TRUE(waitUntil([&] { return visible(QStringLiteral("botWorkdirNext")) != nullptr; }));
  // No folder has been chosen yet, so the step cannot be left forwards.
  EXPECT_FALSE(visible(QStringLiteral("botWorkdirNext"))->isEnabled());
  screenshots(QStringLiteral("workdir_empty"));
  click(QStringLiteral("botWorkdirChoose"));
  // The picker answers through a coroutine, so the button is awaited and not checked straight
  // after the click.
  ASSERT_TRUE(waitUntil([&] { return visible(QStringLiteral("botWorkdirNext"))->isEnabled(); }));
  // From here the picker answers as cancelled. The second click must leave both the wizard's
  // folder and the text shown in the dialog as they were.
  picked.reset();
  click(QStringLiteral("botWorkdirChoose"));
  EXPECT_EQ(wizard->workdir(), QStringLiteral("/home/u/src/ostrel"));
  EXPECT_EQ(visible(QStringLiteral("botWorkdir"))->property("text"), QStringLiteral("/home/u/src/ostrel"));
  screenshots(QStringLiteral("workdir_chosen"));
}

TEST_F(BotSetupDialogsTest, EveryDialogOfTheWizard) {
  const QVariantList runners{
      QVariantMap{{QStringLiteral("name"), QStringLiteral("opencode")},
                  {QStringLiteral("path"), QStringLiteral("/usr/local/bin/opencode")}},
      QVariantMap{
          {QStringLiteral("name"), QStringLiteral("claude")},
          {QStringLiteral("path"), QStringLiteral("/home/u/.local/share/Ostrel/ostrel/runners/bin/claude")}},
      QVariantMap{{QStringLiteral("name"), QStringLiteral("codex")},
                  {QStringLiteral("path"), QStringLiteral("/usr/bin/codex")}}};
  // Picks the wording for values that the wizard would hand to a dialog ready-made. Switching the
  // language does not translate such strings, so the table has to supply both.
  const auto text = [](bool ru, const char *ruText, const char *enText) {
    return QString::fromUtf8(ru ? ruText : enText);
  };
  // One row per picture set: name goes into the trace and the file name, properties builds the
  // dialog's input for a language, and shows names the item whose visibility means the dialog is
  // up.
  const struct {
    const char *name;
    QUrl dialog;
    std::function<QVariantMap(bool ru)> properties;
    const char *shows;
  } dialogs[] = {
      {"name", bot_setup_dialog::kName,
       [](bool) {
         return QVariantMap{{QStringLiteral("name"), QStringLiteral("dev")}};
       },
       "botNameField"},
      {"no_runner", bot_setup_dialog::kNoRunner,
       [](bool) {
         return QVariantMap{
             {QStringLiteral("notes"), QStringLiteral("claude: не найден в PATH\ncodex: не найден в "
                                                      "PATH\nopencode: не найден в PATH")}};
       },
       "noRunnerNotes"},
      {"runner", bot_setup_dialog::kRunner,
       [&](bool) {
         return QVariantMap{{QStringLiteral("runners"), runners},
                            {QStringLiteral("selected"), QStringLiteral("opencode")}};
       },
       "runner_opencode"},
      {"checking", bot_setup_dialog::kChecking, [](bool) { return QVariantMap(); }, "botCheckingText"},
      {"fix", bot_setup_dialog::kFix,
       [](bool) {
         return QVariantMap{{QStringLiteral("output"), QStringLiteral("session did not start within 180 s")}};
       },
       "botFixOutput"},
      {"done", bot_setup_dialog::kMessage,
       [&](bool ru) {
         return QVariantMap{
             {QStringLiteral("kind"), QStringLiteral("done")},
             {QStringLiteral("titleText"), text(ru, "Бот настроен и запущен", "Bot configured and running")},
             {QStringLiteral("text"), QStringLiteral("dev")},
             {QStringLiteral("email"), QStringLiteral("local-a1b2c3d4@agents.ostrel.app")},
             {QStringLiteral("detail"),
              text(ru, "Email бота — приглашайте его в проекты как обычного участника.",
                   "Bot email — invite it to projects as a regular participant.")}};
       },
       "botSetupMessageDetail"},
      {"rolled_back", bot_setup_dialog::kMessage,
       [&](bool ru) {
         return QVariantMap{
             {QStringLiteral("kind"), QStringLiteral("rolledBack")},
             {QStringLiteral("titleText"), text(ru, "Ошибка", "Error")},
             {QStringLiteral("text"), text(ru,
                                           "Настройки бота не записались на этот компьютер, бот удалён. "
                                           "Попробуйте ещё раз.\n\nПричина: ",
                                           "Could not write the bot settings to this machine — the bot was "
                                           "removed. Please try again.\n\nReason: ")},
             {QStringLiteral("detail"),
              QStringLiteral("mkpath failed: /home/u/.ostrel/agents/local-A1B2C3D4")}};
       },
       "botSetupMessageDetail"},
  };
  // Covers the whole loop, since languages and themes are switched many times and restoring once
  // at the end is enough.
  const LookRestorer restore;
  for (const auto &d : dialogs) {
    SCOPED_TRACE(d.name);
    for (const bool ru : {true, false}) {
      setRu(ru);
      // Called again for each language because the properties contain finished texts. The theme
      // needs no new dialog and is switched on the open one below.
      show(d.dialog, d.properties(ru));
      ASSERT_TRUE(waitUntil([&] { return visible(QString::fromLatin1(d.shows)) != nullptr; }));
      for (const bool dark : {false, true}) {
        setDark(dark);
        view->screenshot(QStringLiteral("bot_setup_%1_%2_%3")
                             .arg(QString::fromLatin1(d.name),
                                  ru ? QStringLiteral("ru") : QStringLiteral("en"),
                                  dark ? QStringLiteral("dark") : QStringLiteral("light")));
      }
    }
  }
}

// Next in the working-directory step and Retry in the no-runner dialog probe the runners for
// seconds: the progress dialog shows until the probe answers.
TEST_F(BotSetupDialogsTest, TheRunnerProbeShowsItsProgressAfterNextAndAfterRetry) {
  // An empty scene is enough here: the wizard opens its own dialogs over it through the seam.
  view = std::make_unique<QmlView>();
  ASSERT_TRUE(view->loadInline("import QtQuick\nItem { anchors.fill: parent }"));
  view->resize(640, 620);
  QuickDialogSeam seam(view->item());
  // Holds each probe until the test opens it, so the progress dialog stays up long enough to be
  // seen and photographed. It is used twice, once for Next and once for Retry.
  Gate probeDone;
  // One answer per probe, in order: first no runner and a note, which leads to the no-runner
  // dialog, then claude, which leads to the runner question.
  std::deque<RunnerDetection> detections{
      RunnerDetection{{}, {QStringLiteral("claude: не найден в PATH")}},
      RunnerDetection{{{QStringLiteral("claude"), QStringLiteral("/usr/bin/claude")}}, {}}};
  BotSetupParts parts;
  parts.hostName = [] { return QStringLiteral("dev.box.local"); };
  parts.pickDirectory = [this]() -> QCoro::Task<std::optional<QString>> { co_return picked; };
  parts.detectRunners = [&]() -> QCoro::Task<RunnerDetection> {
    // Waits for the next opened signal, so an open() sent before the probe starts would be missed.
    // The test therefore waits for the spinner before each open().
    co_await qCoro(&probeDone, &Gate::opened);
    RunnerDetection detection = detections.front();
    detections.pop_front();
    co_return detection;
  };
  parts.runnerModels = [](QString) -> QCoro::Task<QStringList> { co_return QStringList(); };
  parts.loadProviders = []() -> QCoro::Task<QList<ModelProvider>> { co_return QList<ModelProvider>(); };
  parts.dialogs = &seam;
  wizard = std::make_unique<BotSetupWizard>(std::move(parts));
  // The task is kept so that its end can be checked. The wizard advances while waitUntil lets
  // events run, in step with the clicks below.
  QCoro::Task<> run = wizard->run();

  ASSERT_TRUE(waitUntil([&] { return visible(QStringLiteral("botNameNext")) != nullptr; }));
  // Nothing is typed: the name question can be passed with Next alone.
  click(QStringLiteral("botNameNext"));
  ASSERT_TRUE(waitUntil([&] { return visible(QStringLiteral("botWorkdirChoose")) != nullptr; }));
  click(QStringLiteral("botWorkdirChoose"));
  ASSERT_TRUE(waitUntil([&] { return visible(QStringLiteral("botWorkdirNext"))->isEnabled(); }));
  click(QStringLiteral("botWorkdirNext"));
  ASSERT_TRUE(waitUntil([&] { return visible(QStringLiteral("runnerProbeSpinner")) != nullptr; }));
  // The progress dialog replaces the folder question and does not lie on top of it.
  EXPECT_EQ(visible(QStringLiteral("botWorkdirDialog")), nullptr);
  screenshots(QStringLiteral("runner_probe"));

  // Releases the first probe, the one that finds nothing.
  probeDone.open();
  ASSERT_TRUE(waitUntil([&] { return visible(QStringLiteral("noRunnerRetry")) != nullptr; }));
  EXPECT_EQ(visible(QStringLiteral("runnerProbeSpinner")), nullptr);
  // The help over it closes without a word from the engine (each warning fails the test).
  click(QStringLiteral("noRunnerHelp"));
  ASSERT_TRUE(waitUntil([&] { return visible(QStringLiteral("runnerHelpClose")) != nullptr; }));
  click(QStringLiteral("runnerHelpClose"));
  ASSERT_TRUE(waitUntil([&] { return visible(QStringLiteral("runnerHelpClose")) == nullptr; }));
  click(QStringLiteral("noRunnerRetry"));
  // Retry must bring the spinner back and take the no-runner dialog away, just as Next did with
  // the folder dialog.
  ASSERT_TRUE(waitUntil([&] { return visible(QStringLiteral("runnerProbeSpinner")) != nullptr; }));
  EXPECT_EQ(visible(QStringLiteral("noRunnerRetry")), nullptr);

  probeDone.open();
  ASSERT_TRUE(waitUntil([&] { return visible(QStringLiteral("runner_claude")) != nullptr; }));
  EXPECT_EQ(visible(QStringLiteral("runnerProbeSpinner")), nullptr);
  // Escape closes the runner question, and with it the wizard.
  QTest::keyClick(view->window(), Qt::Key_Escape);
  // Waiting for the end also makes sure the wizard's coroutine is done with the local gate, seam
  // and detections before they go out of scope.
  EXPECT_TRUE(waitUntil([&] { return run.isReady(); }));
}

} // namespace
} // namespace ostrel
