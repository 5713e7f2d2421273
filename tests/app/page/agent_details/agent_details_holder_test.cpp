// The bot details page's own values and flows over recording parts: what it shows with and
// without a local configuration, rename, rules, Refresh and delete.

#include "app/page/agent_details/agent_details_holder.h"

#include "app/page/bots/provider_model_picker.h"
#include "app/support/fake_dialog_seam.h"
#include "app/support/recording_feedback.h"
#include "app/support/scoped_language.h"
#include "support/run_task.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace ostrel {
namespace {

using test::FakeDialogSeam;
using test::Language;
using test::RecordingFeedback;
using test::runTask;

// The id and e-mail are fixed because tests compare them literally and match configurations
// against them. The part of the e-mail before the @ ends in the last ten characters of the id, in
// lower case. A missing name or missing rules stay nullopt, which the page shows differently from
// a text.
AgentView agentNamed(std::optional<QString> name, std::optional<QString> rules = std::nullopt) {
  AgentView agent;
  agent.user.id = QStringLiteral("01JD8Y3ZQXKM4T7VWRN2PAB5CE");
  agent.user.email = QStringLiteral("local-wrn2pab5ce@agents.ostrel.app");
  agent.user.name = std::move(name);
  agent.rules = std::move(rules);
  return agent;
}

MacBot configOf(const QString &folder, bool local = true) {
  MacBot bot;
  bot.configPath = folder + QStringLiteral("/config.json");
  // The last path segment becomes the name: "/a/b" gives "b". The member id equals the one in
  // agentNamed, so a configuration made here belongs to that agent unless a test changes it.
  bot.name = folder.section(u'/', -1);
  bot.runner = QStringLiteral("claude");
  bot.local = local;
  bot.memberId = QStringLiteral("01JD8Y3ZQXKM4T7VWRN2PAB5CE");
  bot.workdir = QStringLiteral("/src/repo");
  return bot;
}

// The page's parts, each call recorded in order.
struct Recorder {
  // One list for all the recorded parts, so comparing it checks the order between different parts
  // as well as their arguments. Detection is recorded, but loading models, providers or the log
  // tail is not, so those never appear in an expected list.
  QStringList calls;
  std::optional<AgentView> listed;
  QList<MacBot> bots;
  RecordingFeedback feedback;
  FakeDialogSeam dialogs;
  bool closed = false;
  RunnerDetection detection;
  QList<ModelProvider> providers;
  // The settings picker's provider ("id/name/kind") and runner as it opened.
  QString pickerProvider;
  QString pickerRunner;

  // The lambdas capture this, so the Recorder must outlive the holder and stay where it is; each
  // test declares it first. They read listed, bots, detection and providers when called, which
  // lets a test change these after the holder exists.
  AgentDetailsHolder::Parts parts() {
    return AgentDetailsHolder::Parts{
        .listedAgent = [this](const QString &) { return listed; },
        .contextTokenDefault = [] { return std::optional<qint64>(); },
        .fetch = [this]() -> QCoro::Task<> {
          calls << QStringLiteral("fetch");
          co_return;
        },
        .renameAgent = [this](QString id, QString name) -> QCoro::Task<> {
          // The coroutine parts with arguments take them by value, since a coroutine keeps its own
          // copy of such parameters but only a reference to a const reference. setMemberRules is a
          // plain function and can take references.
          calls << QStringLiteral("renameAgent ") + id + u' ' + name;
          co_return;
        },
        .setMemberRules =
            [this](const QString &id, const QString &rules) {
              calls << QStringLiteral("setMemberRules ") + id + u' ' + rules;
              // True means that local mode accepted the rules. The rules test swaps in a part
              // returning false to check the refusal.
              return true;
            },
        .deleteAgent = [this](QString id) -> QCoro::Task<> {
          calls << QStringLiteral("deleteAgent ") + id;
          co_return;
        },
        .stopBot = [this](QString path, QString reason) -> QCoro::Task<> {
          calls << QStringLiteral("stopBot ") + path + u' ' + reason;
          co_return;
        },
        .deleteMacBot = [this](QString path) -> QCoro::Task<> {
          calls << QStringLiteral("deleteMacBot ") + path;
          co_return;
        },
        .localMacBots = [this] { return bots; },
        .logTail = [](const QString &path) { return QStringLiteral("tail of ") + path; },
        .detectRunners = [this]() -> QCoro::Task<RunnerDetection> {
          calls << QStringLiteral("detect");
          co_return detection;
        },
        .runnerModels = [](QString) -> QCoro::Task<QStringList> { co_return QStringList(); },
        .loadProviders = [this]() -> QCoro::Task<QList<ModelProvider>> { co_return providers; },
        .updateConfig = [this](BotSettingsUpdate update) -> QCoro::Task<> {
          // The whole update is flattened into one line so that a single comparison covers every
          // field listed. Tokens and clear are separate because an absent number alone would not
          // say whether the stored one must go: "1000" gives tokens=1000 clear=no, an empty field
          // gives tokens=none clear=yes.
          calls << QStringLiteral(
                       "update runner=%1 path=%2 tokens=%3 clear=%4 model=%5 provider=%6 workdir=%7")
                       .arg(update.runner, update.runnerPath,
                            update.tokens ? QString::number(*update.tokens) : QStringLiteral("none"),
                            update.clearTokens ? QStringLiteral("yes") : QStringLiteral("no"), update.model,
                            update.provider, update.workdir);
          co_return;
        },
        .startAll = [this]() -> QCoro::Task<QStringList> {
          calls << QStringLiteral("startAll");
          co_return QStringList();
        },
        .closePage = [this] { closed = true; },
        .dialogs = &dialogs,
        .feedback = &feedback,
    };
  }
  // Every dialog answers with `value` as it opens; the settings dialog's picker is noted.
  void answerDialogs(const QVariant &value) {
    // The inner optional carries the answer; leaving it empty stands for a dismissed dialog, as
    // the rename test does. The handler stays in place until it is replaced, so it answers later
    // dialogs too.
    dialogs.onOpen = [this, value](const FakeDialogSeam::Opened &opened) {
      // A dialog without a "picker" property yields a null pointer here, so the same handler
      // serves the rename and rules dialogs and leaves the noted values alone.
      if (auto *picker = qobject_cast<ProviderModelPicker *>(
              opened.request.properties.value(QStringLiteral("picker")).value<QObject *>())) {
        const ModelProvider *provider = picker->provider();
        // Copied into strings at once, so the tests can compare them after the dialog and its
        // picker are done with.
        pickerProvider = provider ? provider->id + u'/' + provider->name + u'/' + provider->kind : QString();
        pickerRunner = picker->runner();
      }
      return std::optional<std::optional<QVariant>>(std::optional<QVariant>(value));
    };
  }
};

TEST(AgentDetails, WithoutAConfigOnlyTheHeaderRulesAndDeleteAndANamelessBotIsTitledByItsEmail) {
  for (const bool ru : {true, false}) {
    // Holds the language for one pass of the loop; the state must be read while it is in scope, as
    // the expected texts depend on it.
    const Language language(ru);
    Recorder recorder;
    const AgentDetailsHolder holder(recorder.parts(), agentNamed(std::nullopt), std::nullopt);
    const QVariantMap state = holder.state();
    EXPECT_EQ(state.value("hasConfig"), false);
    // The keys must be absent, not merely empty, when there is no configuration.
    EXPECT_FALSE(state.contains("runner"));
    EXPECT_FALSE(state.contains("console"));
    EXPECT_EQ(state.value("name"), ru ? QStringLiteral("Без имени") : QStringLiteral("No name"));
    // The name falls back to a placeholder but the title falls back to the e-mail, so a nameless
    // bot can still be told apart.
    EXPECT_EQ(state.value("title"), QStringLiteral("local-wrn2pab5ce@agents.ostrel.app"));
    EXPECT_EQ(state.value("rules"), ru ? kNoRulesRu : kNoRulesEn);
  }
}

TEST(AgentDetails, AConfiguredBotShowsItsSettingsWithTheServerDefaultWhenItSetsNoTokens) {
  const Language language(true);
  Recorder recorder;
  MacBot config = configOf(QStringLiteral("/home/u/.ostrel/agents/local-WRN2PAB5CE"));
  AgentDetailsHolder withoutTokens(recorder.parts(), agentNamed(QStringLiteral("Bob")), config);
  QVariantMap state = withoutTokens.state();
  EXPECT_EQ(state.value("runner"), QStringLiteral("claude"));
  EXPECT_EQ(state.value("provider"), QStringLiteral("—"));
  EXPECT_EQ(state.value("model"), QStringLiteral("—"));
  EXPECT_EQ(state.value("directory"), QStringLiteral("/src/repo"));
  // The contextTokenDefault part returns nothing here, so the 30000 is the fallback of the code
  // under test and not a value supplied by the Recorder.
  EXPECT_EQ(state.value("tokens"), QStringLiteral("30000 · серверный дефолт"));
  // The path is the folder of config.json with another file name, in quotes within the command.
  EXPECT_EQ(
      state.value("console"),
      QStringLiteral("claude --mcp-config \"/home/u/.ostrel/agents/local-WRN2PAB5CE/claude-mcp.json\""));
  EXPECT_EQ(state.value("logTail"), QStringLiteral("tail of ") + config.configPath);

  config.initialProjectContextTokens = 5000;
  config.model = QStringLiteral("glm-5");
  const AgentDetailsHolder withTokens(recorder.parts(), agentNamed(QStringLiteral("Bob")), config);
  state = withTokens.state();
  // A number set by the bot itself is shown bare, without the note about the server default.
  EXPECT_EQ(state.value("tokens"), QStringLiteral("5000"));
  EXPECT_EQ(state.value("model"), QStringLiteral("glm-5"));
}

TEST(AgentDetails, RenameStoresTheTrimmedNameAndABlankOneChangesNothing) {
  Recorder recorder;
  AgentDetailsHolder holder(recorder.parts(), agentNamed(QStringLiteral("Old")), std::nullopt);
  recorder.answerDialogs(QStringLiteral("   "));
  runTask(holder.renameFlow());
  // Three spaces trim to nothing, so neither the rename nor the fetch may run.
  EXPECT_TRUE(recorder.calls.isEmpty());
  EXPECT_EQ(holder.name(), QStringLiteral("Old"));
  EXPECT_EQ(recorder.dialogs.opened().front().request.properties.value("name"), QStringLiteral("Old"));

  recorder.answerDialogs(QStringLiteral(" Bob "));
  runTask(holder.renameFlow());
  // The fetch must follow the rename, and the stored name has lost its outer spaces.
  EXPECT_EQ(recorder.calls, (QStringList{QStringLiteral("renameAgent 01JD8Y3ZQXKM4T7VWRN2PAB5CE Bob"),
                                         QStringLiteral("fetch")}));
  // recorder.listed is still empty, so the new name has to come from the holder itself and not
  // from a listing.
  EXPECT_EQ(holder.name(), QStringLiteral("Bob"));
  EXPECT_EQ(holder.state().value("title"), QStringLiteral("Bob"));

  // A dismissed dialog changes nothing.
  recorder.calls.clear();
  recorder.dialogs.onOpen = [](const FakeDialogSeam::Opened &) {
    return std::optional<std::optional<QVariant>>(std::optional<QVariant>());
  };
  runTask(holder.renameFlow());
  EXPECT_TRUE(recorder.calls.isEmpty());
}

TEST(AgentDetails, RulesAreWrittenThroughLocalModeThenFetchedAndNoticedAndClearedOnesShowTheCharterLine) {
  const Language language(true);
  Recorder recorder;
  recorder.listed = agentNamed(QStringLiteral("Bob"), QStringLiteral("  Be brief.  "));
  AgentDetailsHolder holder(recorder.parts(), agentNamed(QStringLiteral("Bob")), std::nullopt);
  // The agent handed to the constructor has no rules, so this text can only come from listedAgent.
  // The page shows it trimmed, while the dialog below receives it with its spaces, as stored.
  EXPECT_EQ(holder.state().value("rules"), QStringLiteral("Be brief."));
  recorder.answerDialogs(QString());
  runTask(holder.rulesFlow());
  EXPECT_EQ(recorder.dialogs.opened().front().request.properties.value("rules"),
            QStringLiteral("  Be brief.  "));
  // Clearing still writes: the recorded line ends in a space because the rules after it are empty.
  EXPECT_EQ(recorder.calls, (QStringList{QStringLiteral("setMemberRules 01JD8Y3ZQXKM4T7VWRN2PAB5CE "),
                                         QStringLiteral("fetch")}));
  EXPECT_EQ(recorder.feedback.shown,
            QStringList{QStringLiteral("notice Сохранено — бот возьмёт правила в следующем прогоне")});
  // The recorded fetch does not alter the listing, so the test replaces it by hand to play the
  // cleared state.
  recorder.listed = agentNamed(QStringLiteral("Bob"));
  EXPECT_EQ(holder.state().value("rules"), kNoRulesRu);

  // Without local mode nothing is recorded, nothing is noticed, and the save fails saying why.
  Recorder cloud;
  AgentDetailsHolder::Parts parts = cloud.parts();
  parts.setMemberRules = [](const QString &, const QString &) { return false; };
  AgentDetailsHolder cloudHolder(parts, agentNamed(QStringLiteral("Bob")), std::nullopt);
  cloud.answerDialogs(QStringLiteral("x"));
  // The refusal has to surface as an exception from the flow. The checks after it show that it
  // comes before the fetch and the notice.
  EXPECT_THROW(runTask(cloudHolder.rulesFlow()), std::runtime_error);
  EXPECT_TRUE(cloud.calls.isEmpty());
  EXPECT_TRUE(cloud.feedback.shown.isEmpty());
  EXPECT_EQ(cloudHolder.state().value("rules"), kNoRulesRu);
}

TEST(AgentDetails, RefreshTakesTheLastConfigurationThatBelongsToTheAgentAndNoneKeepsThePage) {
  Recorder recorder;
  const MacBot handed = configOf(QStringLiteral("/a/handed"));
  AgentDetailsHolder holder(recorder.parts(), agentNamed(QStringLiteral("Bob")), handed);

  MacBot otherMember = configOf(QStringLiteral("/a/other"));
  otherMember.memberId = QStringLiteral("someone-else");
  // With no member id, only the e-mail can link this one: its folder is named like the part of the
  // address before the @. The false argument marks it as not local.
  MacBot remoteByEmail = configOf(QStringLiteral("/a/local-wrn2pab5ce"), false);
  remoteByEmail.memberId.reset();
  MacBot first = configOf(QStringLiteral("/a/first"));
  MacBot last = configOf(QStringLiteral("/a/last"));
  last.runner = QStringLiteral("opencode");

  recorder.bots = {otherMember};
  holder.refresh();
  EXPECT_EQ(holder.config(), handed) << "none belongs: the page keeps what it showed";

  // Both first and last belong to the agent, and the entry between them does not. The later match
  // wins, so the order of the list matters.
  recorder.bots = {first, otherMember, last};
  holder.refresh();
  EXPECT_EQ(holder.config(), last);
  // The log tail follows the configuration just taken, not the one the page was opened with.
  EXPECT_EQ(holder.logTail(), QStringLiteral("tail of /a/last/config.json"));

  // The remote entry comes last and wins over first, although first matches by member id: position
  // decides, not the kind of match.
  recorder.bots = {first, remoteByEmail};
  holder.refresh();
  EXPECT_EQ(holder.config(), remoteByEmail) << "a remote configuration belongs by its e-mail";
}

TEST(AgentDetails, DeleteRemovesTheMemberThenStopsTheBotAndItsFolderThenClosesThePage) {
  const Language language(true);
  Recorder recorder;
  AgentDetailsHolder holder(recorder.parts(), agentNamed(QStringLiteral("Bob")),
                            configOf(QStringLiteral("/a/b")));
  // This only asks. Nothing may be deleted until answerYes below, which is why the question is
  // asserted first.
  holder.deleteBot();
  ASSERT_EQ(recorder.feedback.shown,
            QStringList{QStringLiteral("confirm Удалить бота local-wrn2pab5ce@agents.ostrel.app? | ")});
  recorder.feedback.answerYes();
  // The answer starts the deletion without handing back a task to run, so the test waits. Closing
  // the page is the last step, so once closed is set the list of calls is complete.
  ASSERT_TRUE(test::waitUntil([&] { return recorder.closed; }));
  // The member goes first, then the bot is stopped, and only then is its folder deleted, so no
  // running bot loses its files.
  EXPECT_EQ(recorder.calls, (QStringList{QStringLiteral("deleteAgent 01JD8Y3ZQXKM4T7VWRN2PAB5CE"),
                                         QStringLiteral("stopBot /a/b/config.json удаление бота"),
                                         QStringLiteral("deleteMacBot /a/b/config.json")}));

  Recorder bare;
  AgentDetailsHolder withoutConfig(bare.parts(), agentNamed(QStringLiteral("Bob")), std::nullopt);
  // Runs the flow directly, past the question. Without a configuration there is nothing to stop
  // and no folder to remove, yet the page still closes.
  runTask(withoutConfig.deleteFlow());
  EXPECT_EQ(bare.calls, QStringList{QStringLiteral("deleteAgent 01JD8Y3ZQXKM4T7VWRN2PAB5CE")});
  EXPECT_TRUE(bare.closed);
}

TEST(ContextTokens, OnlyAWholeNumberFrom1000To100000PassesAndEmptyMeansTheDefault) {
  const Language language(true);
  // The two functions answer separately. 999 is read as 999 and also reported as an error, so a
  // caller must check the error before using the number. "abc" and "12.5" give no number and no
  // error, just like an empty field, and " 5000 " is read after trimming.
  const struct {
    const char *text;
    std::optional<qint64> tokens;
    bool error;
  } cases[] = {
      {"999", 999, true},           {"100001", 100001, true},      {"1000", 1000, false},
      {"100000", 100000, false},    {" 5000 ", 5000, false},       {"", std::nullopt, false},
      {"abc", std::nullopt, false}, {"12.5", std::nullopt, false},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(readContextTokens(QString::fromLatin1(c.text)), c.tokens) << c.text;
    EXPECT_EQ(contextTokensError(QString::fromLatin1(c.text)),
              c.error ? QStringLiteral("Число от 1000 до 100000") : QString())
        << c.text;
  }
}

TEST(AgentDetails, SavedSettingsRewriteTheConfigThenRestartTheBotAndSaySo) {
  const Language language(true);
  Recorder recorder;
  MacBot config = configOf(QStringLiteral("/a/b"));
  config.runner = QStringLiteral("codex");
  config.runnerPath = QStringLiteral("/opt/codex");
  config.provider = QStringLiteral("gone");
  // Only claude is detected, while the configuration names codex with a path of its own and a
  // provider missing from the list below. This sets up the checks at the end.
  recorder.detection.found = {{QStringLiteral("claude"), QStringLiteral("/bin/claude")}};
  recorder.providers = {ModelProvider{.id = QStringLiteral("zai"), .name = QStringLiteral("Z.AI")}};
  MacBot saved = config;
  saved.initialProjectContextTokens.reset();
  // The list holds the same bot without a token count, so a refresh after saving finds a
  // configuration that belongs to the agent.
  recorder.bots = {saved};
  AgentDetailsHolder holder(recorder.parts(), agentNamed(QStringLiteral("Bob")), config);
  for (const QString &tokens : {QStringLiteral("1000"), QString()}) {
    // Both lists grow with each pass and must be emptied for the exact comparisons to hold.
    recorder.calls.clear();
    recorder.feedback.shown.clear();
    recorder.answerDialogs(QVariantMap{{QStringLiteral("runner"), QStringLiteral("codex")},
                                       {QStringLiteral("provider"), QStringLiteral("zai")},
                                       {QStringLiteral("model"), QStringLiteral("glm-5")},
                                       {QStringLiteral("tokens"), tokens}});
    runTask(holder.settingsFlow());
    // The configuration is rewritten before the bot stops, so the restart picks up the new values.
    // The answer has no runner path or working directory; both are carried over from the
    // configuration.
    EXPECT_EQ(
        recorder.calls,
        (QStringList{QStringLiteral("detect"),
                     QStringLiteral("update runner=codex path=/opt/codex tokens=%1 clear=%2 model=glm-5 "
                                    "provider=zai workdir=/src/repo")
                         .arg(tokens.isEmpty() ? QStringLiteral("none") : tokens,
                              tokens.isEmpty() ? QStringLiteral("yes") : QStringLiteral("no")),
                     QStringLiteral("stopBot /a/b/config.json перезапуск: применились новые настройки"),
                     QStringLiteral("startAll"), QStringLiteral("fetch")}));
    EXPECT_EQ(recorder.feedback.shown, QStringList{QStringLiteral("notice Сохранено. Демоны перезапущены.")});
  }
  EXPECT_EQ(holder.state().value("tokens"), QStringLiteral("30000 · серверный дефолт"));

  // The configured runner, not found but with its path, is offered and selected; the provider
  // that has gone is offered under its id.
  const auto settings =
      std::find_if(recorder.dialogs.opened().cbegin(), recorder.dialogs.opened().cend(),
                   [](const auto &opened) { return opened.request.component == kBotSettingsDialog; });
  // Guards the dereference below, since find_if returns cend when no settings dialog was opened.
  ASSERT_NE(settings, recorder.dialogs.opened().cend());
  const QVariantMap properties = settings->request.properties;
  EXPECT_EQ(properties.value("selected"), QStringLiteral("codex"));
  // One detected runner plus the configured one, which is appended last with its stored path.
  ASSERT_EQ(properties.value("runners").toList().size(), 2);
  EXPECT_EQ(properties.value("runners").toList().last().toMap().value("path"), QStringLiteral("/opt/codex"));
  // The missing provider has no name to show, so its id stands in for it, and its kind falls back
  // to openai-compatible.
  EXPECT_EQ(recorder.pickerProvider, QStringLiteral("gone/gone/openai-compatible"));
  EXPECT_EQ(recorder.pickerRunner, QStringLiteral("codex"));
  // The busy state must end with the flow, or the page would stay blocked after saving.
  EXPECT_FALSE(holder.busy());
}

TEST(AgentDetails, WithoutAnyRunnerTheSettingsSayNoneWasFoundAndChangeNothing) {
  Recorder recorder;
  // This configuration names claude but has no runner path, and detection finds nothing, so unlike
  // codex above it cannot be offered.
  AgentDetailsHolder holder(recorder.parts(), agentNamed(QStringLiteral("Bob")),
                            configOf(QStringLiteral("/a/b")));
  recorder.answerDialogs(QVariant());
  runTask(holder.settingsFlow());
  EXPECT_EQ(recorder.calls, QStringList{QStringLiteral("detect")});
  // The last dialog opened is the plain message, and the single recorded call shows that nothing
  // was updated, stopped or restarted.
  EXPECT_EQ(recorder.dialogs.opened().back().request.component, bot_setup_dialog::kMessage);
}

} // namespace
} // namespace ostrel
