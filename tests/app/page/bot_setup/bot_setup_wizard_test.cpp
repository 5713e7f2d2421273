// The setup wizard scripted over the fake dialog seam: the questions and their answers, the
// calls of a run in order, the rollback, the fix-or-cancel loop and the closing dialogs.

#include "app/page/bot_setup/bot_setup_wizard.h"

#include "app/page/bots/provider_model_picker.h"
#include "app/support/fake_dialog_seam.h"
#include "app/support/scoped_language.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <stdexcept>

namespace ostrel {
namespace {

using test::FakeDialogSeam;
using test::Language;
using test::runTask;

using Answer = std::optional<QVariant>; // none: dismissed

// Tests name dialogs by their component file: "BotNameDialog.qml" becomes "BotNameDialog", the key
// used in answers and calls.
QString dialogName(const FakeDialogSeam::Opened &opened) {
  return opened.request.component.fileName().chopped(4); // without ".qml"
}

// The folder dialog's answer. With back set to true it also serves as the runner dialog's Back,
// where the remaining keys are left out.
QVariantMap next(bool back = false) {
  return {{QStringLiteral("back"), back}};
}

// The runner dialog's answer when a runner was chosen. The provider is left empty, and so is the
// model unless a test gives one.
QVariantMap runnerAnswer(const QString &runner, const QString &path, const QString &model = {}) {
  return {{QStringLiteral("back"), false},
          {QStringLiteral("runner"), runner},
          {QStringLiteral("runnerPath"), path},
          {QStringLiteral("provider"), QString()},
          {QStringLiteral("model"), model}};
}

// A run's outside world: each part records its call; the dialogs answer from per-dialog queues
// (an empty queue leaves the dialog open).
struct Script {
  // Everything that happened, in order and as text, so that tests can compare a whole sequence or
  // search it for a word.
  QStringList calls;
  // Keyed by dialog name. An entry that holds no value means the user dismissed the dialog, which
  // differs from having no entry at all.
  std::map<QString, std::deque<Answer>> answers;
  // Needs at least one element before a run reaches detection, because the last one is read with
  // back(). It is never removed, so it answers every later probe too.
  std::deque<RunnerDetection> detections;
  QStringList openCodeModels;
  std::optional<QString> picked = QStringLiteral("/src/repo");
  // When set, it is called in place of a successful write and is expected to throw.
  std::function<void()> writeFails;
  // Each check answers the next; the last repeats. None: the check cannot run.
  std::deque<std::optional<BotCheckResult>> checks{BotCheckResult{true, QStringLiteral("готово")}};
  bool startFails = false;
  bool running = true;
  bool shown = true;
  // Holds completed writes; a write that throws shows up in calls but not here.
  QList<BotSetupConfig> written;
  // The model each runner dialog's picker started with.
  QStringList pickerModels;
  FakeDialogSeam dialogs;
  // Points to the wizard while run() is executing and is null otherwise. The dialog hook needs it
  // to choose a folder.
  BotSetupWizard *wizard = nullptr;

  // The parts capture this script by pointer, so it must stay in place and outlive the wizard
  // built from them.
  BotSetupParts parts() {
    return BotSetupParts{
        .hostName = [] { return QStringLiteral("dev.box.local"); },
        .pickDirectory = [this]() -> QCoro::Task<std::optional<QString>> { co_return picked; },
        .detectRunners = [this]() -> QCoro::Task<RunnerDetection> {
          calls << QStringLiteral("detect");
          // Takes the front answer while more than one is left, then stays on the last. With
          // {none, kAllThree} the first probe finds nothing and each later one finds all three.
          RunnerDetection detection = detections.size() > 1 ? detections.front() : detections.back();
          if (detections.size() > 1)
            detections.pop_front();
          co_return detection;
        },
        .runnerModels = [this](QString path) -> QCoro::Task<QStringList> {
          calls << QStringLiteral("runnerModels ") + path;
          co_return openCodeModels;
        },
        .loadProviders = []() -> QCoro::Task<QList<ModelProvider>> { co_return QList<ModelProvider>(); },
        .createAgent = [this](QString name) -> QCoro::Task<CreatedAgent> {
          // The quotes make a missing name visible: a nameless bot is recorded as createAgent ''.
          calls << QStringLiteral("createAgent '") + name + u'\'';
          // An empty name becomes no name in the created user, and id and email are fixed so that
          // later calls can be matched, such as "deleteAgent a1".
          co_return CreatedAgent{OstrelUser{.id = QStringLiteral("a1"),
                                            .email = QStringLiteral("local-a1@agents.ostrel.app"),
                                            .name = name.isEmpty() ? std::nullopt : std::optional(name)},
                                 QString()};
        },
        .deleteAgent = [this](QString id) -> QCoro::Task<> {
          calls << QStringLiteral("deleteAgent ") + id;
          co_return;
        },
        .event =
            [this](const QString &, const QVariantMap &parameters) {
              calls << QStringLiteral("event kind=") + parameters.value(QStringLiteral("kind")).toString();
            },
        .writeConfig = [this](BotSetupConfig config) -> QCoro::Task<QString> {
          // Recorded before the possible failure, so a rollback test still sees that the write was
          // attempted.
          calls << QStringLiteral("write ") + config.choice.runner;
          if (writeFails)
            writeFails();
          written << config;
          co_return QStringLiteral("/bots/local-a1/config.json");
        },
        .verify = [this](QString path, BotSetupConfig, QString) -> QCoro::Task<BotCheckResult> {
          calls << QStringLiteral("verify ") + path;
          // Copied before the pop, which would otherwise destroy the element being returned. The
          // last check stays, so repeated attempts keep getting the same result.
          const std::optional<BotCheckResult> check = checks.front();
          if (checks.size() > 1)
            checks.pop_front();
          // No result stands for a check that could not be carried out. It throws, unlike a check
          // that ran and failed, which returns its output.
          if (!check)
            throw std::runtime_error("provider kind rejected");
          co_return *check;
        },
        .deleteMacBot = [this](QString path) -> QCoro::Task<> {
          calls << QStringLiteral("deleteMacBot ") + path;
          co_return;
        },
        .startAll = [this]() -> QCoro::Task<QStringList> {
          calls << QStringLiteral("startAll");
          // Fails after the configuration was written and checked, a point where the wizard is
          // expected to report the error and keep the bot.
          if (startFails)
            throw std::runtime_error("the replica is closed");
          co_return QStringList();
        },
        .isBotRunning = [this](const QString &) { return running; },
        .fetch = [this]() -> QCoro::Task<> {
          calls << QStringLiteral("fetch");
          co_return;
        },
        .notice = [this](const QString &text) { calls << QStringLiteral("notice ") + text; },
        .contextShown = [this] { return shown; },
        .dialogs = &dialogs,
    };
  }

  // Runs the wizard to its end, answering dialogs as they open. What the dialogs should answer and
  // what the parts should do must be set beforehand.
  void run() {
    dialogs.onOpen = [this](const FakeDialogSeam::Opened &opened) -> std::optional<Answer> {
      const QString name = dialogName(opened);
      calls << QStringLiteral("dialog ") + name;
      // Stands in for the user pressing the folder button. It happens before the queued answer is
      // given, so a Next has a folder to go on with.
      if (name == QLatin1String("BotWorkdirDialog") && picked)
        wizard->chooseDirectory();
      // Notes the model at the moment the dialog opens. The picker is reached through the
      // request's properties and skipped if there is none.
      if (name == QLatin1String("BotRunnerDialog"))
        if (auto *picker = qobject_cast<ProviderModelPicker *>(
                opened.request.properties.value(QStringLiteral("picker")).value<QObject *>()))
          pickerModels << picker->modelText();
      // Indexing adds an empty queue for a name not yet known, so a dialog without scripted
      // answers simply stays open.
      auto &queue = answers[name];
      if (queue.empty())
        return std::nullopt;
      Answer answer = queue.front();
      queue.pop_front();
      // The outer optional is filled even when the answer inside holds nothing. That keeps
      // "dismissed" apart from the plain std::nullopt above, which leaves the dialog open.
      return std::optional<Answer>(answer);
    };
    BotSetupWizard setup(parts());
    wizard = &setup;
    // The wizard is a local object, so the run has to finish here; afterwards the pointer is
    // cleared so that nothing uses it once the object is gone.
    runTask(setup.run());
    wizard = nullptr;
  }
  // The dialogs of that name, in order.
  std::vector<FakeDialogSeam::Opened> opened(const QString &name) const {
    std::vector<FakeDialogSeam::Opened> found;
    for (const auto &opened : dialogs.opened())
      if (dialogName(opened) == name)
        found.push_back(opened);
    return found;
  }
  // An empty map means no message dialog was opened, and tests use that to check that a run ended
  // silently.
  QVariantMap lastMessage() const {
    const auto messages = opened(QStringLiteral("BotSetupMessageDialog"));
    return messages.empty() ? QVariantMap() : messages.back().request.properties;
  }
};

// Listed with opencode first, the order in which the runner dialog is expected to show them and
// the reason it is expected to be preselected.
const RunnerDetection kAllThree{{{QStringLiteral("opencode"), QStringLiteral("/bin/opencode")},
                                 {QStringLiteral("claude"), QStringLiteral("/bin/claude")},
                                 {QStringLiteral("codex"), QStringLiteral("/bin/codex")}},
                                {}};

// Answers every question of a plain run: the name as given, a folder, claude.
void answerAPlainRun(Script &script) {
  // Each assignment replaces the whole queue. Tests that need other answers therefore overwrite or
  // extend the queues after this call. The checking and message dialogs get no answers and are
  // left open by the hook.
  script.answers[QStringLiteral("BotNameDialog")] = {QVariant(QStringLiteral("dev"))};
  script.answers[QStringLiteral("BotWorkdirDialog")] = {QVariant(next())};
  script.answers[QStringLiteral("BotRunnerDialog")] = {
      QVariant(runnerAnswer(QStringLiteral("claude"), QStringLiteral("/bin/claude")))};
  script.detections = {kAllThree};
}

TEST(BotSetupWizard, APlainRunCreatesWritesChecksStartsAndRefreshesInThatOrder) {
  // The notice and the final title are translated, while the order of the work has to be the same
  // in both languages.
  for (const bool ru : {true, false}) {
    const Language language(ru);
    Script script;
    answerAPlainRun(script);
    script.run();
    // Leaves out the questions and the probing that goes with them, so the comparison covers just
    // the work done after the last answer.
    QStringList work;
    for (const QString &call : script.calls)
      if (!call.startsWith(QLatin1String("dialog ")) && call != QLatin1String("detect") &&
          !call.startsWith(QLatin1String("runnerModels")))
        work << call;
    // The order matters: the agent exists before its configuration is written, the check needs the
    // path that write returned, and the bots start after the check has passed.
    EXPECT_EQ(work, (QStringList{QStringLiteral("notice ") + (ru ? QStringLiteral("Настраиваю бота…")
                                                                 : QStringLiteral("Setting up the bot…")),
                                 QStringLiteral("createAgent 'dev'"), QStringLiteral("event kind=desktop"),
                                 QStringLiteral("write claude"),
                                 QStringLiteral("verify /bots/local-a1/config.json"),
                                 QStringLiteral("startAll"), QStringLiteral("fetch")}));
    const QVariantMap done = script.lastMessage();
    EXPECT_EQ(done.value("kind"), QStringLiteral("done"));
    EXPECT_EQ(done.value("titleText"),
              ru ? QStringLiteral("Бот настроен и запущен") : QStringLiteral("Bot configured and running"));
    EXPECT_EQ(done.value("email"), QStringLiteral("local-a1@agents.ostrel.app"));
    ASSERT_EQ(script.written.size(), 1);
    EXPECT_EQ(script.written.front().workdir, QStringLiteral("/src/repo"));
    const auto checking = script.opened(QStringLiteral("BotCheckingDialog"));
    ASSERT_EQ(checking.size(), 1u);
    // The user cannot dismiss the progress dialog, and since the script never answers it,
    // closedByHolder shows that the wizard itself took it down.
    EXPECT_FALSE(checking.front().request.dismissable);
    EXPECT_TRUE(checking.front().closedByHolder);
  }
}

TEST(BotSetupWizard, TheNameIsTheHostsFirstPartAgainAfterClearingAndBackAndSpacesCreateANamelessBot) {
  Script script;
  answerAPlainRun(script);
  // The name is first cleared and, on the second visit, given as three spaces. The folder dialog's
  // Back in the next line is what causes that second visit.
  script.answers[QStringLiteral("BotNameDialog")] = {QVariant(QString()), QVariant(QStringLiteral("   "))};
  script.answers[QStringLiteral("BotWorkdirDialog")] = {QVariant(next(true)), QVariant(next())};
  script.run();
  const auto names = script.opened(QStringLiteral("BotNameDialog"));
  ASSERT_EQ(names.size(), 2u);
  // "dev" is the part of "dev.box.local" before the first dot. It is offered again on the second
  // visit, although the field was left empty on the first.
  EXPECT_EQ(names[0].request.properties.value("name"), QStringLiteral("dev"));
  EXPECT_EQ(names[1].request.properties.value("name"), QStringLiteral("dev")) << "cleared, then Back";
  // The three spaces are trimmed to nothing, so the agent is created without a name and the
  // written configuration has an empty one as well.
  EXPECT_TRUE(script.calls.contains(QStringLiteral("createAgent ''")));
  ASSERT_EQ(script.written.size(), 1);
  EXPECT_EQ(script.written.front().name, QString());
}

TEST(BotSetupWizard, ClosingAQuestionWithATapOutsideCreatesNothing) {
  for (const QString &dismissed : {QStringLiteral("BotNameDialog"), QStringLiteral("BotWorkdirDialog"),
                                   QStringLiteral("BotRunnerDialog")}) {
    Script script;
    answerAPlainRun(script);
    // Replaces the queue of one question with a single dismissal, while the other questions keep
    // their plain answers. Each of the three can thus end the run by itself.
    script.answers[dismissed] = {Answer()};
    script.run();
    // Searches the joined calls for the bare word, so an agent created under whatever name would
    // be found.
    EXPECT_FALSE(script.calls.join(u'\n').contains(QStringLiteral("createAgent"))) << dismissed.toStdString();
    EXPECT_TRUE(script.lastMessage().isEmpty());
  }
}

TEST(BotSetupWizard, TheRunnerDialogListsTheRunnersFoundWithOpenCodesDefaultModelWhenItListsIt) {
  for (const bool listed : {true, false}) {
    Script script;
    answerAPlainRun(script);
    // The default model is put second on purpose: it has to be picked for being the default and
    // not for being first.
    script.openCodeModels = listed ? QStringList{QStringLiteral("anthropic/x"), kDefaultOpenCodeModel}
                                   : QStringList{QStringLiteral("anthropic/x")};
    script.run();
    const auto runner = script.opened(QStringLiteral("BotRunnerDialog"));
    ASSERT_EQ(runner.size(), 1u);
    const QVariantList runners = runner.front().request.properties.value("runners").toList();
    QStringList names;
    for (const QVariant &row : runners)
      names << row.toMap().value("name").toString();
    EXPECT_EQ(names, (QStringList{"opencode", "claude", "codex"}));
    EXPECT_EQ(runner.front().request.properties.value("selected"), QStringLiteral("opencode"));
    // When the list lacks the default model the picker starts empty and does not fall back to
    // "anthropic/x".
    EXPECT_EQ(script.pickerModels, QStringList{listed ? kDefaultOpenCodeModel : QString()});
    // The models are asked from the opencode binary that detection found, even though claude is
    // the runner finally chosen.
    EXPECT_TRUE(script.calls.contains(QStringLiteral("runnerModels /bin/opencode")));
  }
}

TEST(BotSetupWizard, WithoutARunnerTheNotesShowAndRetryDetectsAgain) {
  Script script;
  answerAPlainRun(script);
  const RunnerDetection none{{}, {QStringLiteral("claude: не найден"), QStringLiteral("codex: не найден")}};
  // The first probe finds nothing and the second finds all three, so one Retry is enough to carry
  // on with the plain answers.
  script.detections = {none, kAllThree};
  script.answers[QStringLiteral("NoRunnerDialog")] = {QVariant(true)};
  script.run();
  const auto noRunner = script.opened(QStringLiteral("NoRunnerDialog"));
  ASSERT_EQ(noRunner.size(), 1u);
  // The notes of one detection are joined with a line break, one line per runner looked for.
  EXPECT_EQ(noRunner.front().request.properties.value("notes"),
            QStringLiteral("claude: не найден\ncodex: не найден"));
  EXPECT_EQ(script.calls.count(QStringLiteral("detect")), 2);
  EXPECT_TRUE(script.calls.contains(QStringLiteral("createAgent 'dev'")));

  Script cancelled;
  answerAPlainRun(cancelled);
  cancelled.detections = {none};
  // True in this dialog's answer means Retry; false gives up, and the run must end before an agent
  // is created.
  cancelled.answers[QStringLiteral("NoRunnerDialog")] = {QVariant(false)};
  cancelled.run();
  EXPECT_FALSE(cancelled.calls.join(u'\n').contains(QStringLiteral("createAgent")));
}

TEST(BotSetupWizard, AConfigurationThatCannotBeWrittenDeletesTheMemberAgainAndSaysWhy) {
  const Language language(true);
  Script script;
  answerAPlainRun(script);
  script.writeFails = [] { throw std::runtime_error("mkpath failed: /bots/local-a1"); };
  script.run();
  // Compares everything from the creation onwards. The member is deleted and the data refreshed
  // before the message opens, and no deleteMacBot appears because the write gave no configuration
  // path.
  EXPECT_EQ(script.calls.mid(script.calls.indexOf(QStringLiteral("createAgent 'dev'"))),
            (QStringList{QStringLiteral("createAgent 'dev'"), QStringLiteral("event kind=desktop"),
                         QStringLiteral("write claude"), QStringLiteral("deleteAgent a1"),
                         QStringLiteral("fetch"), QStringLiteral("dialog BotSetupMessageDialog")}));
  const QVariantMap message = script.lastMessage();
  EXPECT_EQ(message.value("kind"), QStringLiteral("rolledBack"));
  // The explanation ends with the word for the reason and the exception's text is in detail, so
  // the two are joined to check the full sentence.
  EXPECT_EQ(message.value("text").toString() + message.value("detail").toString(),
            QStringLiteral(
                "Настройки бота не записались на этот компьютер, бот удалён. Попробуйте ещё раз.\n\nПричина: "
                "mkpath failed: /bots/local-a1"));
}

TEST(BotSetupWizard, APassedCheckWhoseBotDoesNotStartSaysItWasSavedWithoutAStart) {
  const Language language(false);
  Script script;
  answerAPlainRun(script);
  // startAll succeeds here, but the bot is then not found running. That is not an error, and just
  // the title changes.
  script.running = false;
  script.run();
  EXPECT_EQ(script.lastMessage().value("titleText"), QStringLiteral("Bot saved, not started"));

  Script hidden;
  answerAPlainRun(hidden);
  // The work goes on when the screen is no longer shown; just the closing dialog is dropped.
  hidden.shown = false;
  hidden.run();
  EXPECT_TRUE(hidden.lastMessage().isEmpty()) << "no closing dialog once the screen has gone";
}

TEST(BotSetupWizard, AFailedCheckOffersFixOrCancelAndCancelRemovesTheFolderAndTheMemberWithoutADialog) {
  Script script;
  answerAPlainRun(script);
  // The single result is repeated for every check, so this bot can never pass.
  script.checks = {BotCheckResult{false, QStringLiteral("раннер не ответил за 180 с")}};
  // Fix, Back in the runner dialog, then the same output again; then cancel.
  script.answers[QStringLiteral("BotFixDialog")] = {QVariant(QStringLiteral("fix")),
                                                    QVariant(QStringLiteral("abort"))};
  // Added behind the plain claude answer, which the first visit to the runner dialog uses up. Back
  // is therefore the answer to the visit that Fix leads to.
  script.answers[QStringLiteral("BotRunnerDialog")].push_back(QVariant(next(true)));
  script.run();
  const auto fixes = script.opened(QStringLiteral("BotFixDialog"));
  ASSERT_EQ(fixes.size(), 2u);
  for (const auto &fix : fixes)
    EXPECT_EQ(fix.request.properties.value("output"), QStringLiteral("раннер не ответил за 180 с"));
  // The last three calls are the clean-up: first the bot's files by configuration path, then the
  // member, then the refresh.
  EXPECT_EQ(script.calls.mid(script.calls.size() - 3),
            (QStringList{QStringLiteral("deleteMacBot /bots/local-a1/config.json"),
                         QStringLiteral("deleteAgent a1"), QStringLiteral("fetch")}));
  EXPECT_TRUE(script.lastMessage().isEmpty());
}

TEST(BotSetupWizard, FixWithAnotherRunnerRewritesTheConfigurationAndChecksAgain) {
  Script script;
  answerAPlainRun(script);
  // The first check fails and the second passes, so the new runner has to be checked again for the
  // run to reach its end.
  script.checks = {BotCheckResult{false, QStringLiteral("auth error")},
                   BotCheckResult{true, QStringLiteral("ok")}};
  script.answers[QStringLiteral("BotFixDialog")] = {QVariant(QStringLiteral("fix"))};
  script.answers[QStringLiteral("BotRunnerDialog")].push_back(
      QVariant(runnerAnswer(QStringLiteral("opencode"), QStringLiteral("/bin/opencode"))));
  script.run();
  // Both checks use the same path, so the second configuration is for the same bot and not for a
  // new one.
  EXPECT_EQ(script.calls.count(QStringLiteral("verify /bots/local-a1/config.json")), 2);
  ASSERT_EQ(script.written.size(), 2);
  EXPECT_EQ(script.written.back().choice.runner, QStringLiteral("opencode"));
  EXPECT_EQ(script.written.back().name, QStringLiteral("dev")) << "the name and folder stay";
  EXPECT_EQ(script.lastMessage().value("kind"), QStringLiteral("done"));
}

TEST(BotSetupWizard, AFailingStartShowsTheErrorAndRollsNothingBack) {
  const Language language(true);
  Script script;
  answerAPlainRun(script);
  script.startFails = true;
  script.run();
  const QVariantMap message = script.lastMessage();
  EXPECT_EQ(message.value("kind"), QStringLiteral("error"));
  EXPECT_EQ(message.value("titleText"), QStringLiteral("Ошибка"));
  EXPECT_EQ(message.value("text"), QStringLiteral("the replica is closed"));
  // The word "delete" begins both deleteAgent and deleteMacBot, so one search rules out either
  // kind of rollback.
  EXPECT_FALSE(script.calls.join(u'\n').contains(QStringLiteral("delete")));
}

TEST(BotSetupWizard, ACheckThatCannotRunFailsWithItsTextInsteadOfRaising) {
  Script script;
  answerAPlainRun(script);
  // The one entry holds no result, so verify throws. The wizard has to turn that into a failed
  // check with the exception's text as output.
  script.checks = {std::nullopt};
  // Dismisses the fix dialog without choosing, which has to clean up in the same way as an
  // explicit cancel.
  script.answers[QStringLiteral("BotFixDialog")] = {Answer()};
  script.run();
  const auto fixes = script.opened(QStringLiteral("BotFixDialog"));
  ASSERT_EQ(fixes.size(), 1u);
  EXPECT_EQ(fixes.front().request.properties.value("output"), QStringLiteral("provider kind rejected"));
  EXPECT_TRUE(script.calls.contains(QStringLiteral("deleteAgent a1"))) << "a dismissed fix dialog cancels";
}

} // namespace
} // namespace ostrel
