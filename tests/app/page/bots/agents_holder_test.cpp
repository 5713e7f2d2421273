/*
 * Checks how the list of bots is grouped by device, kept up to date and acted upon. The first
 * tests call plain functions on a hand-built AgentsState with a fixed time. The rest drive an
 * AgentsHolder over a bootstrapped LocalMode in temporary folders, with a fake service answering
 * token requests and with dialogs and feedback recorded instead of shown. Service replies, dialog
 * answers and the failure switch have to be set before the action that meets them. Results are
 * then read from the holder's state, the recorded feedback, the replica or the fake service's
 * requests.
 */
#include "app/page/bots/agents_holder.h"

#include "agent/temp_home.h"
#include "app/agent_host/agent_service.h"
#include "app/agent_host/device_hub.h"
#include "app/local/local_mode.h"
#include "app/support/fake_dialog_seam.h"
#include "app/support/recording_feedback.h"
#include "app/support/scoped_language.h"
#include "fake_service/fake_service.h"
#include "platform/host_tools.h"
#include "platform/preferences.h"
#include "shared/local_ostrel.h"
#include "shared/ostrel.h"
#include "shared/replica/ops.h"
#include "shared/replica/ulid.h"
#include "shared/sync/sync_test_support.h"
#include "support/run_task.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace ostrel {
namespace {

using namespace std::chrono_literals;
using test::runTask;

const QString kEmail = QStringLiteral("owner@example.org");
// A fixed present for the grouping tests. Heartbeats are given as offsets from it, so the online
// limit can be tested to the millisecond.
constexpr qint64 kNow = 1'800'000'000'000;

// A host of nullopt makes a bot without a device. The email matters only where a configuration is
// matched by it.
AgentView agentOn(const char *id, std::optional<QString> host, const char *email = "") {
  AgentView agent;
  agent.user.id = QString::fromLatin1(id);
  agent.user.name = QStringLiteral("Бот ") + QString::fromLatin1(id);
  agent.user.email = QString::fromLatin1(email);
  agent.user.owner_id = QStringLiteral("M-owner");
  agent.host = std::move(host);
  return agent;
}

// The heartbeat goes into hlcMs, the time from which the grouping judges whether the device is
// online.
DeviceRow device(const char *id, const char *platform, qint64 heartbeatMs,
                 std::optional<qint64> battery = std::nullopt, bool caffeine = false) {
  DeviceRow row;
  row.id = QString::fromLatin1(id);
  row.platform = QString::fromLatin1(platform);
  row.name = QStringLiteral("Комп ") + row.id;
  row.battery = battery;
  row.caffeine = caffeine;
  row.hlcMs = heartbeatMs;
  return row;
}

TEST(BatteryBars, FollowTheLevels) {
  // The cases sit on both sides of each step. Levels up to 5 give no bar, 6 to 25 give one, and
  // after that each further bar covers 15 levels, so 41 to 55 give three and 86 to 100 give six.
  const std::pair<int, int> cases[] = {{0, 0},  {5, 0},  {6, 1},  {25, 1}, {26, 2}, {40, 2}, {41, 3},
                                       {55, 3}, {56, 4}, {70, 4}, {71, 5}, {85, 5}, {86, 6}, {100, 6}};
  for (const auto &[level, bars] : cases)
    EXPECT_EQ(batteryBars(level), bars) << level;
}

TEST(GroupedAgentEntries, GroupsByHostThenTheBotsWithoutOne) {
  test::Language language(false);
  AgentsState state;
  // The bots are deliberately out of order and dev-b's two are apart, so the expected groups
  // cannot come from the input order. The host agent-x gets no device row below, which is what
  // makes its header a virtual machine's.
  state.agents =
      QList<AgentView>{agentOn("b1", QStringLiteral("dev-b")), agentOn("n1", std::nullopt),
                       agentOn("a1", QStringLiteral("dev-a")), agentOn("b2", QStringLiteral("dev-b")),
                       agentOn("v1", QStringLiteral("agent-x"))};
  state.devices.insert(QStringLiteral("dev-a"), device("dev-a", "windows", kNow - 1000, 50));
  state.devices.insert(QStringLiteral("dev-b"), device("dev-b", "mac", kNow - 240'000, 90, true));
  state.thisDeviceId = QStringLiteral("dev-a");
  const QList<AgentEntry> entries = groupedAgentEntries(state, kNow);

  // Flattens the entries for one comparison: a header becomes its text, a bot its id, and "|"
  // marks a divider. Only b2 has one, as the second bot of its group.
  QStringList shape;
  for (const AgentEntry &entry : entries)
    shape.append(entry.header ? entry.line
                              : entry.agentId + (entry.divider ? QStringLiteral("|") : QString()));
  EXPECT_EQ(shape, (QStringList{QStringLiteral("🖥 VM agent-x"), QStringLiteral("v1"),
                                QStringLiteral("🖥 Комп dev-a · this Mac"), QStringLiteral("a1"),
                                QStringLiteral("💻 Комп dev-b"), QStringLiteral("b1"), QStringLiteral("b2|"),
                                QStringLiteral("No device"), QStringLiteral("n1")}));
  // Indexes count headers and bots alike: 0 is the VM header, 1 is v1, 2 is this device's header,
  // 4 is dev-b's and 7 is the one for bots without a device.
  const AgentEntry &own = entries[2];
  EXPECT_TRUE(own.online);
  EXPECT_EQ(own.presence, QStringLiteral("online"));
  EXPECT_EQ(own.battery, 50);
  EXPECT_FALSE(own.coffee) << "no keep-awake switch for this device";
  const AgentEntry &sleepingMac = entries[4];
  EXPECT_FALSE(sleepingMac.online) << "a heartbeat 4 minutes old";
  // The row says 90, but the level of an offline device is withheld, with -1 standing for no
  // battery shown. The keep-awake switch stays, because commands can be sent to a sleeping Mac.
  EXPECT_EQ(sleepingMac.battery, -1);
  EXPECT_TRUE(sleepingMac.coffee);
  EXPECT_EQ(sleepingMac.coffeeText, QStringLiteral("awake ☕ — control from your phone"));
  EXPECT_EQ(sleepingMac.coffeeButton, QStringLiteral("Put to sleep"));
  // The command is the opposite of the current state: dev-b is being kept awake, so the button
  // offers to end that.
  EXPECT_EQ(sleepingMac.coffeeCommand, QStringLiteral("caffeine_off"));
  EXPECT_TRUE(entries[7].noDevice);

  test::Language russian(true);
  // The texts are written into the entries when they are built, so the new language needs a new
  // grouping of the same state.
  const QList<AgentEntry> ru = groupedAgentEntries(state, kNow);
  EXPECT_EQ(ru[2].line, QStringLiteral("🖥 Комп dev-a · этот Mac"));
  EXPECT_EQ(ru[0].line, QStringLiteral("🖥 виртуалка agent-x"));
  EXPECT_EQ(ru[7].line, QStringLiteral("Без устройства"));
}

TEST(GroupedAgentEntries, PresenceBatteryAndCoffeeOfAnotherMac) {
  // The rows probe the limits. A heartbeat 179,999 ms old is still online and one of 180,000 ms is
  // not; a level of 20 is low and 21 is not, though both show one bar. The offline row expects no
  // battery and no bars despite its level of 80, while its coffee command still follows the
  // caffeine flag.
  const struct {
    qint64 age;
    qint64 battery;
    bool caffeine;
    bool online;
    int bars;
    bool low;
    const char *command;
  } cases[] = {
      {179'999, 20, false, true, 1, true, "caffeine_on"},
      {1000, 21, true, true, 1, false, "caffeine_off"},
      {180'000, 80, false, false, 0, false, "caffeine_on"},
  };
  for (const auto &c : cases) {
    AgentsState state;
    state.agents = QList<AgentView>{agentOn("m1", QStringLiteral("mac-1"))};
    state.devices.insert(QStringLiteral("mac-1"),
                         device("mac-1", "mac", kNow - c.age, c.battery, c.caffeine));
    // With a single host the first entry is its header. It is copied, since the list it comes from
    // is a temporary.
    const AgentEntry header = groupedAgentEntries(state, kNow).front();
    EXPECT_EQ(header.online, c.online) << c.age;
    EXPECT_EQ(header.battery, c.online ? int(c.battery) : -1) << c.age;
    EXPECT_EQ(header.batteryBars, c.bars) << c.age;
    EXPECT_EQ(header.batteryLow, c.low) << c.age;
    EXPECT_EQ(header.coffeeCommand, QString::fromLatin1(c.command)) << c.age;
  }
}

TEST(AgentsStateConfigOf, MatchesALocalConfigByMemberIdAndAnyOtherByEmail) {
  test::TempHome home;
  AgentsState state;
  MacBot local;
  local.name = QStringLiteral("local-1");
  local.local = true;
  local.memberId = QStringLiteral("M1");
  MacBot remote;
  remote.name = QStringLiteral("helper");
  state.bots = {local, remote};
  EXPECT_EQ(state.configOf(agentOn("M1", std::nullopt, "local-1@agents.ostrel.app")), local);
  // The part of the address before the @ is compared with the configuration's name, here "helper".
  // M3 below has the address of local-1, but that configuration is local, so the address does not
  // count.
  EXPECT_EQ(state.configOf(agentOn("M2", std::nullopt, "helper@agents.ostrel.app")), remote);
  EXPECT_EQ(state.configOf(agentOn("M3", std::nullopt, "local-1@agents.ostrel.app")), std::nullopt)
      << "a local configuration counts only by its member id";
}

TEST(VmBotConfig, KeepsItsKeysInOrderWithTwoSpaces) {
  // The text is compared exactly, so the order of the keys matters: sorting them by name would put
  // memberId first. The name is trimmed, and a blank one drops its key together with the comma
  // before it.
  EXPECT_EQ(vmBotConfig(QStringLiteral("https://s"), QStringLiteral("t"), QStringLiteral("M1"),
                        QStringLiteral(" VM ")),
            QStringLiteral("{\n  \"server\": \"https://s\",\n  \"token\": \"t\",\n  \"memberId\": \"M1\",\n  "
                           "\"name\": \"VM\"\n}"));
  EXPECT_EQ(
      vmBotConfig(QStringLiteral("https://s"), QStringLiteral("t"), QStringLiteral("M1"),
                  QStringLiteral(" ")),
      QStringLiteral("{\n  \"server\": \"https://s\",\n  \"token\": \"t\",\n  \"memberId\": \"M1\"\n}"));
}

// Holders belong to the test bodies, so they are gone before TearDown stops the service and before
// the members they refer to are destroyed.
class AgentsHolderTest : public ::testing::Test {
protected:
  // Bootstrap has to be complete before a holder is made, because the tests and the holder's api
  // part work through localMode.api(). The device id is created here so that the state can name
  // this device.
  void SetUp() override {
    runTask(localMode.openForBootstrap(kEmail));
    runTask(localMode.completeBootstrap(kEmail));
    localMode.ensureDeviceId();
  }
  // Waits for the agent service to stop while localMode, hub and rest, which it refers to, still
  // exist.
  void TearDown() override { runTask(service.stopAll(QStringLiteral("конец теста"))); }

  // The api part counts each request for the API before it may throw, so a failed fetch is counted
  // too. Its return type is written out because a deduced one would drop the reference. The delay
  // is the time the holder waits before refetching after a change.
  std::unique_ptr<AgentsHolder> makeHolder(std::chrono::milliseconds delay = 300ms) {
    return std::make_unique<AgentsHolder>(AgentsParts{
        .localMode = localMode,
        .api = [this]() -> OstrelApi & {
          ++fetches;
          if (failFetch)
            throw OstrelError(QStringLiteral("нет связи"));
          return *localMode.api();
        },
        .rest = rest,
        .baseUrl = [this] { return fake.baseUrl(); },
        .agentService = service,
        .macBots = [] { return localMacBots(); },
        .feedback = feedback,
        .dialogs = &dialogs,
        .nowMs = [] { return QDateTime::currentMSecsSinceEpoch(); },
        .refetchDelay = delay,
    });
  }
  // Goes directly to localMode's API, past the counting api part, so making a bot does not itself
  // add to fetches.
  QString makeBot(const QString &name) { return runTask(localMode.api()->createAgent(name)).agent.id; }

  // Members are built from top to bottom and destroyed in reverse, and later ones refer to earlier
  // ones: localMode to preferences, hub to localMode and tools, service to localMode, hub and
  // rest. Keep that order when adding one.
  test::TempHome home;
  QTemporaryDir support;
  MemoryPreferences preferences;
  LocalMode localMode{preferences, support.path()};
  FakeHostTools tools;
  DeviceHub hub{[this] { return localMode.api(); }, tools};
  test::FakeService fake;
  Ostrel rest{fake.baseUrl(), std::make_shared<test::FixedTokenProvider>(),
              [] { return std::optional<QString>(); }};
  // The service reads this through a lambda, so a path appended after the service is built is
  // still seen.
  QStringList configPaths;
  AgentService service{
      AgentServiceParts{.localMode = localMode,
                        .deviceHub = hub,
                        .appLog = [](QString) {},
                        .attachmentStore = [] { return static_cast<AttachmentStore *>(nullptr); },
                        .rest = rest,
                        .configPaths = [this] { return configPaths; }}};
  test::RecordingFeedback feedback;
  test::FakeDialogSeam dialogs;
  int fetches = 0;
  bool failFetch = false;
};

TEST_F(AgentsHolderTest, ABurstOfChangesFetchesOnceAndALaterFailureKeepsTheBots) {
  const QString bot = makeBot(QStringLiteral("Первый"));
  auto holder = makeHolder();
  holder->start();
  ASSERT_TRUE(test::waitUntil([&] { return holder->loaded(); }));
  ASSERT_EQ(holder->state().agents->size(), 1);
  EXPECT_EQ(holder->state().thisDeviceId, localMode.deviceId());
  // Drops the count from the initial load, so only fetches caused by the changes below are
  // counted.
  fetches = 0;
  for (int i = 0; i < 10; ++i)
    localMode.api()->setMemberRules(bot, QStringLiteral("правило %1").arg(i));
  ASSERT_TRUE(test::waitUntil([&] { return fetches > 0; }, 2s));
  // Longer than the 300 ms refetch delay, so a second fetch left over from the burst would have
  // happened by the time of the check.
  QTest::qWait(400);
  EXPECT_EQ(fetches, 1);

  failFetch = true;
  // The holder has loaded once, so this failure is swallowed and the old list stays. Before the
  // first load the same error would reach the caller.
  runTask(holder->fetch());
  EXPECT_EQ(holder->state().agents->size(), 1);
  holder->close();
  localMode.api()->setMemberRules(bot, QStringLiteral("после закрытия"));
  QTest::qWait(400);
  // One fetch came from the burst and one was the failed call. The change after close() must add
  // none, even once the delay has passed.
  EXPECT_EQ(fetches, 2) << "no fetch after the holder is closed";
}

TEST_F(AgentsHolderTest, TheFirstFetchFailingGoesToTheCaller) {
  failFetch = true;
  auto holder = makeHolder();
  // With nothing loaded there is no older list to keep, so the error passes through the coroutine
  // to whoever awaits it.
  EXPECT_THROW(runTask(holder->fetch()), OstrelError);
  EXPECT_FALSE(holder->loaded());
}

TEST_F(AgentsHolderTest, StartingTheBotsReportsDaemonsStartedOrTheLines) {
  auto holder = makeHolder();
  runTask(holder->fetch());
  test::Language language(true);
  // No configuration paths exist yet, so there is nothing to report and the page shows the plain
  // success notice.
  holder->startDaemonsFromPage();
  ASSERT_TRUE(test::waitUntil([&] { return !feedback.shown.isEmpty(); }));
  EXPECT_EQ(feedback.shown.last(), QStringLiteral("notice Демоны запущены"));

  const QString path = home.path() + QStringLiteral("/.ostrel/agents/broken/config.json");
  QDir().mkpath(QFileInfo(path).path());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(R"({"server":"local","runner":"claude"})");
  // The file object stays in scope, so it is closed by hand to get its buffered text onto the disk
  // before the service reads it.
  file.close();
  configPaths.append(path);
  // This configuration names no member. startDaemons() returns what went wrong as lines, one here,
  // instead of throwing, and nothing is left running.
  EXPECT_EQ(runTask(holder->startDaemons()).size(), 1);
  EXPECT_FALSE(holder->running());
}

TEST_F(AgentsHolderTest, TheCoffeeButtonSendsOneCommandToThatMac) {
  test::Language language(true);
  auto holder = makeHolder();
  holder->sendCoffee(QStringLiteral("mac-1"), QStringLiteral("caffeine_on"));
  // Read back with no wait in between, so the command must be in the replica by the time
  // sendCoffee() returns.
  const std::vector<DeviceCmdRow> commands =
      localMode.replica()->deviceCmdsFor(QStringLiteral("mac-1"), QString());
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0].kind, QStringLiteral("caffeine_on"));
  // Only switching on adds the remark that it takes effect once the Mac wakes up; the notice for
  // switching off further down ends without it.
  EXPECT_EQ(
      feedback.shown.last(),
      QStringLiteral("notice Команда ушла — мак подтвердит, когда услышит (включится, когда мак проснётся)"));
  holder->sendCoffee(QStringLiteral("mac-1"), QStringLiteral("caffeine_off"));
  EXPECT_EQ(feedback.shown.last(), QStringLiteral("notice Команда ушла — мак подтвердит, когда услышит"));
}

TEST_F(AgentsHolderTest, ABotOnAVmGetsItsTokenFromTheServiceAlsoInLocalMode) {
  fake.script("POST", QStringLiteral("/api/sync-agent-token"), {.body = R"({"token":"sync-token-1"})"});
  // The answer has two levels: an empty outer optional leaves the dialog open, and a filled one
  // answers it at once. The name question is therefore answered here, while the configuration
  // dialog stays open to be inspected.
  dialogs.onOpen = [](const test::FakeDialogSeam::Opened &opened) -> std::optional<std::optional<QVariant>> {
    if (opened.request.component == kVmBotDialog)
      return std::optional<QVariant>(QStringLiteral("  Сервер  "));
    return std::nullopt;
  };
  auto holder = makeHolder();
  runTask(holder->fetch());
  holder->openVmBotWizard();
  ASSERT_TRUE(
      test::waitUntil([&] { return !dialogs.openNamed(QStringLiteral("VmConfigDialog.qml")).empty(); }));
  const auto shown = dialogs.openNamed(QStringLiteral("VmConfigDialog.qml")).front();
  const test::RecordedRequest claim = fake.requests().last();
  EXPECT_EQ(claim.path, QStringLiteral("/api/sync-agent-token"));
  const Json body = Json::parse(claim.body.toStdString());
  // The wizard creates the bot itself, so its id is taken from the token request and then expected
  // again in the configuration shown.
  const QString botId = QString::fromStdString(body["member_id"].get<std::string>());
  // The typed name had two spaces on each side, and the service must receive it trimmed.
  EXPECT_EQ(body["name"], "Сервер");
  EXPECT_EQ(shown.request.properties.value(QStringLiteral("config")).toString(),
            vmBotConfig(fake.baseUrl(), QStringLiteral("sync-token-1"), botId, QStringLiteral("Сервер")));
  // Closes the dialog that onOpen left open. The bot made by the wizard is then the only one in
  // the list.
  dialogs.dismiss(shown.id);
  ASSERT_TRUE(test::waitUntil([&] { return holder->state().agents->size() == 1; }));
}

TEST_F(AgentsHolderTest, AFailedTokenShowsTheAlertAndTheBotStays) {
  test::Language language(true);
  fake.script("POST", QStringLiteral("/api/sync-agent-token"),
              {.status = 500, .body = R"({"error":"boom"})"});
  // Every dialog gets an answer here, an empty one unless it asks for the name, so none can stay
  // open and hold up the awaited wizard.
  dialogs.onOpen = [](const test::FakeDialogSeam::Opened &opened) -> std::optional<std::optional<QVariant>> {
    return std::optional<QVariant>(opened.request.component == kVmBotDialog ? QVariant(QStringLiteral("VM"))
                                                                            : QVariant());
  };
  auto holder = makeHolder();
  runTask(holder->fetch());
  runTask(holder->vmBotWizard());
  ASSERT_FALSE(feedback.shown.isEmpty());
  EXPECT_TRUE(feedback.shown.last().startsWith(QStringLiteral("alert Не удалось! | ")))
      << feedback.shown.last().toStdString();
  // The bot is created before its token is requested, so the failed request leaves it in the list,
  // and no configuration is shown without a token.
  EXPECT_EQ(holder->state().agents->size(), 1);
  EXPECT_TRUE(dialogs.openNamed(QStringLiteral("VmConfigDialog.qml")).empty());
}

TEST_F(AgentsHolderTest, TheHooksOpenTheWizardAndABotsDetailsWithItsConfiguration) {
  const QString bot = makeBot(QStringLiteral("Локальный"));
  const QString path = home.path() + QStringLiteral("/.ostrel/agents/local-x/config.json");
  QDir().mkpath(QFileInfo(path).path());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  // The member id is that of the bot just made, which is how a local configuration is matched to
  // its bot.
  file.write(QByteArray(R"({"server":"local","memberId":")") + bot.toUtf8() + R"("})");
  file.close();
  int wizards = 0;
  std::optional<MacBot> opened;
  // Built by hand because makeHolder() sets no hooks. The hooks capture the two locals above by
  // reference, so those are declared before the holder and outlive it.
  AgentsParts parts{
      .localMode = localMode,
      .api = [this]() -> OstrelApi & { return *localMode.api(); },
      .rest = rest,
      .baseUrl = [this] { return fake.baseUrl(); },
      .agentService = service,
      .macBots = [] { return localMacBots(); },
      .feedback = feedback,
      .dialogs = &dialogs,
      .hooks = {.openSetupWizard = [&](AgentsHolder &) { ++wizards; },
                .openBotDetails =
                    [&](AgentsHolder &, const AgentView &agent, const std::optional<MacBot> &config) {
                      EXPECT_EQ(agent.user.id, bot);
                      opened = config;
                    }},
      .nowMs = [] { return QDateTime::currentMSecsSinceEpoch(); }};
  AgentsHolder holder(std::move(parts));
  runTask(holder.fetch());
  holder.openSetupWizard();
  holder.openBotDetails(bot);
  // Checked without waiting, since both hooks are called before the holder's methods return.
  EXPECT_EQ(wizards, 1);
  ASSERT_TRUE(opened);
  // The file contains no name, so the bot's configuration takes that of its folder.
  EXPECT_EQ(opened->name, QStringLiteral("local-x"));
  // Entry 0 is the group's header, so the bot itself is entry 1.
  EXPECT_TRUE(holder.entries().at(1).onThisMachine);
}

} // namespace
} // namespace ostrel
