/*
 * Runs AgentService over a real LocalMode and DeviceHub in a temporary folder, with a fake
 * executable as the bots' runner. A typical test signs in, creates a bot member in the replica,
 * writes a config that names it and calls startAll, which learns the paths through the configPaths
 * callback. Results are read from the lines startAll returns, from isBotRunning, and from two
 * logs: the agent.log beside the config and the app log collected in appLines. The order matters,
 * since creating a bot needs the open replica and its id goes into the config.
 */
#include "app/agent_host/agent_service.h"

#include "agent/runner/fake_runner.h"
#include "agent/temp_home.h"
#include "app/agent_host/device_hub.h"
#include "app/local/local_mode.h"
#include "platform/host_tools.h"
#include "platform/preferences.h"
#include "shared/ostrel.h"
#include "shared/replica/meta_keys.h"
#include "shared/replica/ulid.h"
#include "shared/sync/sync_test_support.h"
#include "shared/utils/errors.h"
#include "support/run_task.h"
#include "support/wait_until.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace ostrel {
namespace {

using namespace std::chrono_literals;

const QString kEmail = QStringLiteral("owner@example.org");
// A device id other than this device's own. The expected log lines spell it out, so they must
// change along with it.
const QString kElsewhere = QStringLiteral("0badf00d");

// An unreadable file gives empty bytes, so the log of a bot that has not logged yet counts zero
// matches instead of failing.
QByteArray readAll(const QString &path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeAll(const QString &path, const QByteArray &bytes) {
  QDir().mkpath(QFileInfo(path).path());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(bytes);
}

// The TCP ports this process listens on, from /proc.
QSet<int> ownListeningPorts() {
  // Works in two steps: collect the inode numbers of this process's sockets, then pick the
  // listening rows with those inodes from the kernel's tables, which also list sockets of other
  // processes.
  QSet<QString> inodes;
  const QDir fds(QStringLiteral("/proc/self/fd"));
  // QDir::System is needed because socket links point to no real file, and QDir leaves such links
  // out without it.
  for (const QString &fd : fds.entryList(QDir::System | QDir::NoDotAndDotDot)) {
    // Qt resolves the target against the folder, so the text may have a path in front of
    // "socket:["; hence contains and not startsWith below.
    const QString target = QFileInfo(fds.filePath(fd)).symLinkTarget();
    // Takes the number out of the brackets: "socket:[12345]" becomes "12345]" after the split and
    // "12345" after the chop.
    if (target.contains(QStringLiteral("socket:[")))
      inodes.insert(target.section(u'[', 1).chopped(1));
  }
  QSet<int> ports;
  for (const char *table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    const QStringList rows = QString::fromLatin1(readAll(QString::fromLatin1(table))).split(u'\n');
    // The first row holds the column titles.
    for (const QString &row : rows.mid(1)) {
      // The columns are padded with runs of spaces, which simplified() reduces to one, so that the
      // field indexes hold.
      const QStringList fields = row.simplified().split(u' ');
      // Field 3 is the state, where 0A means listening, and field 9 is the inode. Field 1 is the
      // local address and port in hexadecimal, so one ending in ":1F90" gives port 8080. The size
      // check drops the empty row after the last newline.
      if (fields.size() > 9 && fields[3] == QStringLiteral("0A") && inodes.contains(fields[9]))
        ports.insert(fields[1].section(u':', -1).toInt(nullptr, 16));
    }
  }
  return ports;
}

// Fills in only the id and the name; the other fields keep their defaults.
OstrelUser liveBot(const QString &id, const std::optional<QString> &name) {
  OstrelUser user;
  user.id = id;
  user.name = name;
  return user;
}

// Member order matters here: service refers to localMode, hub, rest and clock and its callbacks
// use configPaths and appLines, so it is declared last and destroyed first.
class AgentServiceTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    // Built as local time, and the log test expects the same digits, so the stamps in agent.log
    // are in local time.
    QDateTime at(QDate(2024, 12, 31), QTime(23, 59, 59));
    clock.set(at.toMSecsSinceEpoch());
    // With these values a start waits for a pending first fill at most 480 pauses of 5 ms, about
    // 2.4 seconds.
    service = std::make_unique<AgentService>(AgentServiceParts{
        .localMode = localMode,
        .deviceHub = hub,
        .appLog = [this](QString line) { appLines.append(line); },
        .attachmentStore = [] { return static_cast<AttachmentStore *>(nullptr); },
        .rest = rest,
        .configPaths = [this] { return configPaths; },
        .clock = &clock,
        .bootstrapPause = 5ms,
        .bootstrapChecks = 480,
        .daemonTimings = {},
    });
  }

  // Stops the bots while the replica and the hub are still alive. The service is null when SetUp
  // gave up at its first assertion.
  void TearDown() override {
    if (service)
      test::runTask(service->stopAll(QStringLiteral("конец теста")));
  }

  // The first call opens the replica with its first fill still pending, the second ends that
  // state. Tests of the waiting make the first call alone.
  void signIn() {
    test::runTask(localMode.openForBootstrap(kEmail));
    test::runTask(localMode.completeBootstrap(kEmail));
  }

  // Needs an open replica, so signIn or openForBootstrap has to come first. The returned id is
  // what a config stores as memberId.
  QString makeBot(const QString &name) {
    const CreatedAgent created = test::runTask(localMode.api()->createAgent(name));
    return created.agent.id;
  }

  // A local bot's folder under the test's bots folder, with its configuration.
  QString writeConfig(const QString &folder, const QString &memberId, const std::optional<QString> &name) {
    // The folder name matters to the checks: it starts the lines that startAll returns and appears
    // in the app log.
    const QString path = dir.filePath(QStringLiteral("agents/") + folder + QStringLiteral("/config.json"));
    Json config = {{"server", "local"},
                   {"runner", "claude"},
                   {"runnerPath", test::FakeRunner::executable("claude").toStdString()},
                   {"memberId", memberId.toStdString()},
                   {"workdir", dir.path().toStdString()}};
    // Without a name the key is left out entirely, which makes the service fill it in from the
    // replica at the start.
    if (name)
      config["name"] = name->toStdString();
    writeAll(path, QByteArray::fromStdString(config.dump(2)));
    // From here on the service's configPaths callback reports this bot, so the next startAll tries
    // it.
    configPaths.append(path);
    return path;
  }

  QString agentLog(const QString &configPath) const {
    return QString::fromUtf8(readAll(QFileInfo(configPath).path() + QStringLiteral("/agent.log")));
  }

  QTemporaryDir dir;
  ManualClock clock;
  MemoryPreferences preferences;
  LocalMode localMode{preferences, dir.filePath(QStringLiteral("support"))};
  FakeHostTools tools;
  DeviceHub hub{[this] { return localMode.api(); }, tools};
  Ostrel rest{QStringLiteral("http://127.0.0.1:9"), std::make_shared<test::FixedTokenProvider>(),
              [] { return std::optional<QString>(); }};
  test::FakeRunner fake;
  QStringList configPaths;
  QStringList appLines;
  std::unique_ptr<AgentService> service;
};

// Passing false keeps a line out of the app log but still writes it to the bot's file. The file
// gets a time stamp, while the app log gets the folder name as a prefix.
TEST_F(AgentServiceTest, LogLinesGoToTheBotsFileAndTheAppLog) {
  const QString path = dir.filePath(QStringLiteral("agents/helper/config.json"));
  QDir().mkpath(QFileInfo(path).path());
  service->log(path, QStringLiteral("text"));
  service->log(path, QStringLiteral("🩹 тихо"), false);
  EXPECT_EQ(agentLog(path),
            QStringLiteral("[2024-12-31T23:59:59] text\n[2024-12-31T23:59:59] 🩹 тихо\n"));
  EXPECT_EQ(appLines, QStringList{QStringLiteral("бот helper: text")});
}

// There is no sign-in, so no replica is open. The second config names a remote server and yields
// neither a line nor a runner, so only the local bot is reported.
TEST_F(AgentServiceTest, WithoutAReplicaEachLocalBotFailsWithOneLine) {
  writeConfig(QStringLiteral("a"), QStringLiteral("M1"), QStringLiteral("Бот"));
  writeAll(dir.filePath(QStringLiteral("agents/svc/config.json")),
           R"({"server": "https://example.org", "token": "t", "runner": "claude"})");
  configPaths.append(dir.filePath(QStringLiteral("agents/svc/config.json")));
  EXPECT_EQ(test::runTask(service->startAll()),
            QStringList{QStringLiteral("a: Бот — над репликой приложения: войдите в аккаунт")});
  EXPECT_FALSE(service->isRunning());
}

TEST_F(AgentServiceTest, RebindRules) {
  // The two twins share a name so that a search by name can be ambiguous.
  const QList<OstrelUser> bots{liveBot(QStringLiteral("M-new"), QStringLiteral("Помощник")),
                               liveBot(QStringLiteral("M-twin1"), QStringLiteral("Близнец")),
                               liveBot(QStringLiteral("M-twin2"), QStringLiteral("Близнец"))};
  struct Write {
    QString memberId;
    std::optional<QString> name;
    bool operator==(const Write &) const = default;
  };
  // A member id that is still live wins, even if the config holds another name, and only a missing
  // name is then written. A stale id falls back to the name, which must match exactly one live
  // bot. "помощник" differs from the live "Помощник" only in its first letter's case and is not
  // found.
  const struct {
    const char *name;
    std::optional<QString> memberId;
    std::optional<QString> configName;
    std::optional<QString> result; // member id, or the error text
    bool fails;
    std::vector<Write> writes;
  } cases[] = {
      {"member found, name missing",
       QStringLiteral("M-new"),
       std::nullopt,
       QStringLiteral("M-new"),
       false,
       {{QStringLiteral("M-new"), QStringLiteral("Помощник")}}},
      {"member found", QStringLiteral("M-new"), QStringLiteral("Другое"), QStringLiteral("M-new"), false, {}},
      {"rebound by name",
       QStringLiteral("M-old"),
       QStringLiteral("Помощник"),
       QStringLiteral("M-new"),
       false,
       {{QStringLiteral("M-new"), QStringLiteral("Помощник")}}},
      {"no member, no name",
       QStringLiteral("M-old"),
       std::nullopt,
       QStringLiteral(
           "Члена M-old нет в реплике, имени бота в конфиге тоже — пересоздайте бота на экране «Агенты»"),
       true,
       {}},
      {"no such name",
       QStringLiteral("M-old"),
       QStringLiteral("помощник"),
       QStringLiteral("Бота «помощник» нет в реплике — пересоздайте его на экране «Агенты»"),
       true,
       {}},
      {"duplicate name",
       QStringLiteral("M-old"),
       QStringLiteral("Близнец"),
       QStringLiteral("В реплике несколько ботов «Близнец» — удалите дубликат или переименуйте, потом "
                      "перезапустите ботов"),
       true,
       {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    AgentConfig config;
    config.server = QStringLiteral("local");
    config.memberId = c.memberId;
    config.name = c.configName;
    config.rules = QStringLiteral("правила");
    std::vector<Write> writes;
    QStringList lines;
    try {
      // Runs on values alone: the live bots are passed in, and the callbacks record the log lines
      // and config writes that would otherwise reach files.
      const AgentConfig result = test::runTask(AgentService::rebindStaleMember(
          config, [&](QString line) { lines.append(line); },
          [&](QString memberId, std::optional<QString> name) {
            writes.push_back({memberId, name});
          },
          bots));
      // A case meant to fail that returns normally is caught here; the opposite mix-up is caught
      // in the handler below.
      EXPECT_FALSE(c.fails);
      EXPECT_EQ(result.memberId, c.result);
      // The rules are set in every case to show that rebinding changes the member and leaves the
      // rest of the config alone.
      EXPECT_EQ(result.rules, QStringLiteral("правила"));
    } catch (const OstrelError &error) {
      EXPECT_TRUE(c.fails);
      EXPECT_EQ(error.message(), c.result);
    }
    // Checked after failures as well: a bot that cannot be rebound must leave its config
    // untouched.
    EXPECT_TRUE(writes == c.writes);
    if (std::string_view(c.name) == "rebound by name") {
      EXPECT_EQ(
          lines,
          QStringList{QStringLiteral(
              "🩹 Перепривязал бота к пересобранной реплике: M-old "
              "→ "
              "M-new")});
    }
  }
}

// The member id is replaced where it stands, the unknown "extra" key survives, and the name goes
// to the end because the file had none. writeAll sets no permissions, so closing the file to group
// and others is the writer's work.
TEST_F(AgentServiceTest, ConfigWriterKeepsTheKeyOrderAndTheFileOwnerOnly) {
  const QString path = dir.filePath(QStringLiteral("config.json"));
  writeAll(path, R"({"server": "local", "memberId": "M-old", "runner": "codex", "extra": [1]})");
  AgentService::writeConfigMember(path, QStringLiteral("M-new"), QStringLiteral("Бот"));
  EXPECT_EQ(readAll(path),
            QByteArray("{\n  \"server\": \"local\",\n  \"memberId\": \"M-new\",\n  \"runner\": \"codex\",\n"
                       "  \"extra\": [\n    1\n  ],\n  \"name\": \"Бот\"\n}"));
  EXPECT_EQ(QFile(path).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
}

TEST_F(AgentServiceTest, StartsOncePerPathRecordsTheHostAndStopsWhenTheBotMoves) {
  signIn();
  const QString botId = makeBot(QStringLiteral("Помощник"));
  const QString path = writeConfig(QStringLiteral("helper"), botId, std::nullopt);

  // Three overlapping calls: one runner.
  QStringList first, second, third;
  int done = 0;
  // The coroutines reach their captures through this closure, so it has to outlive them; as a
  // local of the test it does.
  auto call = [&](QStringList &into) -> QCoro::Task<> {
    into = co_await service->startAll();
    ++done;
  };
  // A QCoro task runs at once up to its first suspension, so the later calls can arrive while the
  // first is still starting the bot. The tasks are kept in variables until all three have
  // finished.
  auto a = call(first);
  auto b = call(second);
  auto c = call(third);
  ASSERT_TRUE(test::waitUntil([&] { return done == 3; }, 10s));
  EXPECT_TRUE(first.isEmpty() && second.isEmpty() && third.isEmpty()) << first.join(u'\n').toStdString();
  EXPECT_TRUE(service->isBotRunning(path));
  // A single start line proves that the overlapping calls shared one start, which three empty
  // results alone would not.
  EXPECT_EQ(agentLog(path).count(QStringLiteral("▲ Поднимаю бота в приложении (локальный)")), 1);
  // Starting a bot claims it: the replica now names this device as its host, and a later change of
  // that value is what stops the bot.
  EXPECT_EQ(localMode.replica()->member(botId)->host, localMode.replica()->deviceId());
  EXPECT_TRUE(agentLog(path).contains(QStringLiteral("🩹 Дописал имя бота в конфиг")));
  EXPECT_TRUE(readAll(path).contains("\"name\": \"Помощник\""));
  EXPECT_TRUE(std::any_of(appLines.begin(), appLines.end(), [](const QString &line) {
    return line.startsWith(QStringLiteral("бот helper: Агент Помощник слушает local"));
  }));
  // The line about the added name was checked in the bot's own log above; such repair lines must
  // stay out of the app log.
  EXPECT_FALSE(appLines.join(u'\n').contains(QStringLiteral("🩹")));

  // The bot moves to another device: one stop over two change events.
  localMode.api()->setMemberHost(botId, kElsewhere);
  // A second change to the same member right after the move. It may arrive while the bot is being
  // stopped and must not start another stop.
  localMode.api()->setMemberRules(botId, QStringLiteral("новые правила"));
  const QString moved = QStringLiteral(
      "⏹ бот переехал на 0badf00d — останавливаю embed-раннер");
  ASSERT_TRUE(test::waitUntil([&] { return !service->isRunning(); }));
  // The condition is never true, so this just runs the event loop for 100 ms and gives a second
  // stop the time to show itself.
  test::waitUntil([] { return false; }, 100ms);
  EXPECT_EQ(agentLog(path).count(moved), 1);

  // Hosted elsewhere now: skipped at every start with its line.
  EXPECT_TRUE(test::runTask(service->startAll()).isEmpty());
  // A bot hosted elsewhere is not an error, so its line goes to the log and the list returned by
  // startAll stays empty.
  EXPECT_TRUE(agentLog(path).contains(
      QStringLiteral("⏸ Бот работает на 0badf00d — embed не поднимаю")));
  EXPECT_FALSE(service->isRunning());
}

// The bot's move arrives from another device in the middle of a pulled page of 500 member rows:
// the page reaches the move watch as one change, and the bot stops once.
TEST_F(AgentServiceTest, AMoveInAPulledPageOfManyOpsStopsTheBotOnce) {
  signIn();
  const QString botId = makeBot(QStringLiteral("Помощник"));
  const QString path = writeConfig(QStringLiteral("helper"), botId, std::nullopt);
  ASSERT_TRUE(test::runTask(service->startAll()).isEmpty());
  ASSERT_TRUE(service->isBotRunning(path));

  Replica &replica = *localMode.replica();
  const QString owner = replica.getMeta(MetaKey::ownerMemberId).value();
  // The stamps of the whole page build on this one, so they are later than what the replica holds
  // so far.
  const HlcStamp base = replica.clock().tick();
  std::vector<Op> page;
  for (int i = 0; i < 500; ++i) {
    std::optional<MemberRow> member;
    if (i == 250) {
      // Starts from the stored row, so that the host is the only field that changes for the bot.
      member = replica.member(botId);
      ASSERT_TRUE(member);
      member->host = kElsewhere;
    } else {
      member.emplace();
      member->id = QStringLiteral("M-%1").arg(i);
      member->kind = QStringLiteral("human");
      member->name = member->id;
    }
    // One millisecond after the base, with i as the counter: the versions are distinct, increase
    // along the page and win over the local rows.
    member->setVersion({base.ms + 1, i}, kElsewhere);
    page.push_back(OpFromRow::toOp(*member, QString::fromLatin1(OpType::setMember), owner, newUlid()));
  }
  // The full count shows that no row was turned down as outdated; if the bot's row were, the wait
  // below would run out for a reason that has nothing to do with the watch.
  ASSERT_EQ(replica.applyRemote(std::move(page)).size(), 500u);
  ASSERT_TRUE(test::waitUntil([&] { return !service->isRunning(); }));
  test::waitUntil([] { return false; }, 100ms);
  EXPECT_EQ(agentLog(path).count(QStringLiteral(
                "⏹ бот переехал на 0badf00d — останавливаю embed-раннер")),
            1);
}

TEST_F(AgentServiceTest, WaitsForAPendingFirstFill) {
  test::runTask(localMode.openForBootstrap(kEmail));
  ASSERT_TRUE(localMode.bootstrapPending());
  bool done = false;
  QStringList lines;
  auto call = [&]() -> QCoro::Task<> {
    lines = co_await service->startAll();
    done = true;
  };
  auto running = call();
  // At a pause of 5 ms this is time for several checks, and the start must still be waiting after
  // them.
  test::waitUntil([] { return false; }, 50ms);
  EXPECT_FALSE(done);
  test::runTask(localMode.completeBootstrap(kEmail));
  // The bot and its config appear only after startAll was called. It can run the bot only if it
  // reads the config paths after the wait and not at the call.
  const QString botId = makeBot(QStringLiteral("Помощник"));
  const QString path = writeConfig(QStringLiteral("helper"), botId, QStringLiteral("Помощник"));
  ASSERT_TRUE(test::waitUntil([&] { return done; }, 10s));
  EXPECT_TRUE(lines.isEmpty()) << lines.join(u'\n').toStdString();
  EXPECT_TRUE(service->isBotRunning(path));
}

// A first fill that never comes holds the start for 480 waits, then the bots start all the same.
TEST_F(AgentServiceTest, GivesUpWaitingForTheFirstFillAfter480Waits) {
  test::runTask(localMode.openForBootstrap(kEmail));
  ASSERT_TRUE(localMode.bootstrapPending());
  // No member with this id was created, so the start may end in a message instead of a running
  // bot; the check at the end accepts both.
  writeConfig(QStringLiteral("helper"), QStringLiteral("01JD8Y3ZQXKM4T7VWRN2PAB5CE"), std::nullopt);
  // A separate service with a pause of 1 ms brings the full wait down to about half a second,
  // against 2.4 seconds with the fixture's own.
  AgentService waiting(AgentServiceParts{
      .localMode = localMode,
      .deviceHub = hub,
      .appLog = [](QString) {},
      .attachmentStore = [] { return static_cast<AttachmentStore *>(nullptr); },
      .rest = rest,
      .configPaths = [this] { return configPaths; },
      .clock = &clock,
      .bootstrapPause = 1ms,
      .bootstrapChecks = 480,
      .daemonTimings = {},
  });
  // The nominal wait is 480 ms; the floor of 400 below leaves room for timers that fire slightly
  // early.
  QElapsedTimer elapsed;
  elapsed.start();
  const QStringList lines = test::runTask(waiting.startAll());
  // 480 pauses of a millisecond each, and not one more wait for a fill that never comes.
  EXPECT_GE(elapsed.elapsed(), 400);
  // Giving up must not mark the fill as done: it is still pending and can complete later.
  EXPECT_TRUE(localMode.bootstrapPending());
  // The bot was tried after the waits: it runs or says why not.
  EXPECT_TRUE(waiting.isBotRunning(configPaths.front()) ||
              (lines.size() == 1 && lines.front().startsWith(QStringLiteral("helper: "))))
      << lines.join(u'\n').toStdString();
  // TearDown stops only the fixture's service, so this one is stopped here, before it goes out of
  // scope.
  test::runTask(waiting.stopAll(QStringLiteral("конец теста")));
}

// A daemon's fatal error stops its bot with the reason in its log; the next start starts it again.
TEST_F(AgentServiceTest, AFatalErrorStopsTheBotUntilTheNextStart) {
  signIn();
  const QString botId = makeBot(QStringLiteral("Помощник"));
  const QString path = writeConfig(QStringLiteral("helper"), botId, std::nullopt);
  ASSERT_TRUE(test::runTask(service->startAll()).isEmpty());
  ASSERT_TRUE(service->isBotRunning(path));
  // Calls the handler directly with the path and the reason, so no daemon has to be brought to a
  // real failure.
  test::runTask(AgentService::fatalStop(service.get(), path,
                                        QStringLiteral("Сервер отклонил токен агента: нет доступа")));
  EXPECT_FALSE(service->isBotRunning(path));
  const QString fatal = QStringLiteral("⏹ фатальная ошибка: "
                                       "Сервер отклонил токен агента: нет доступа");
  EXPECT_EQ(agentLog(path).count(fatal), 1);
  // The stop leaves no lasting mark: the same config starts again without any change to it.
  ASSERT_TRUE(test::runTask(service->startAll()).isEmpty());
  EXPECT_TRUE(service->isBotRunning(path));
}

// The move watch follows the replica of the latest sign-in, not the one closed at sign-out.
TEST_F(AgentServiceTest, AfterASignOutAndANewSignInAMoveStillStopsTheBot) {
  // The first round lets the service attach its watch to a replica that is then closed. A watch
  // set up only once would miss the move in the second round.
  signIn();
  const QString firstId = makeBot(QStringLiteral("Помощник"));
  writeConfig(QStringLiteral("helper"), firstId, std::nullopt);
  ASSERT_TRUE(test::runTask(service->startAll()).isEmpty());
  // The sign-out's order: the bots stop, then the replica goes.
  test::runTask(service->stopAll(QStringLiteral("выход из аккаунта")));
  localMode.deactivate();
  ASSERT_EQ(localMode.replica(), nullptr);
  // The second start should see the new bot alone. The old config would be tried as well and could
  // add a line to a result that has to be empty.
  configPaths.clear();

  signIn();
  const QString botId = makeBot(QStringLiteral("Ревьюер"));
  const QString path = writeConfig(QStringLiteral("reviewer"), botId, std::nullopt);
  ASSERT_TRUE(test::runTask(service->startAll()).isEmpty());
  ASSERT_TRUE(service->isBotRunning(path));
  localMode.api()->setMemberHost(botId, kElsewhere);
  ASSERT_TRUE(test::waitUntil([&] { return !service->isRunning(); }));
  EXPECT_EQ(agentLog(path).count(QStringLiteral(
                "⏹ бот переехал на 0badf00d — останавливаю embed-раннер")),
            1);
}

TEST_F(AgentServiceTest, AStartFailingAfterItsServerStartedLeavesNoServerListening) {
  test::TempHome home; // no providers file
  signIn();
  const QString botId = makeBot(QStringLiteral("Помощник"));
  const QString path = writeConfig(QStringLiteral("helper"), botId, QStringLiteral("Помощник"));
  // writeConfig has no parameter for a provider, so the file is read back and extended.
  Json config = Json::parse(readAll(path).toStdString());
  config["provider"] = "missing";
  writeAll(path, QByteArray::fromStdString(config.dump(2)));
  // Taken after the sign-in and just before the start, so ports opened earlier belong to the
  // baseline and only those of the failed start could make a difference.
  const QSet<int> before = ownListeningPorts();
  const QStringList lines = test::runTask(service->startAll());
  // With the home empty the provider cannot be found. The error comes back as one line that begins
  // with the folder name.
  ASSERT_EQ(lines.size(), 1);
  EXPECT_TRUE(lines[0].startsWith(QStringLiteral("helper: Провайдер «missing» не найден")))
      << lines[0].toStdString();
  EXPECT_FALSE(service->isRunning());
  // isRunning alone would miss a server left behind by the failed start, so the open ports are
  // compared as well.
  EXPECT_EQ(ownListeningPorts(), before);
}

TEST_F(AgentServiceTest, StopRunReachesEveryDaemon) {
  signIn();
  const QString one = makeBot(QStringLiteral("Один"));
  const QString two = makeBot(QStringLiteral("Два"));
  const QString pathOne = writeConfig(QStringLiteral("one"), one, QStringLiteral("Один"));
  const QString pathTwo = writeConfig(QStringLiteral("two"), two, QStringLiteral("Два"));
  EXPECT_TRUE(test::runTask(service->startAll()).isEmpty());
  EXPECT_TRUE(service->isBotRunning(pathOne) && service->isBotRunning(pathTwo));
  service->stopRun(QStringLiteral("ABC-1")); // neither runs it: nothing happens
  EXPECT_FALSE(agentLog(pathOne).contains(QStringLiteral("run_stop")));
  test::runTask(service->stopBot(pathOne, QStringLiteral("удаление бота")));
  // Stopping a bot that is already stopped does nothing and logs nothing, as the missing second
  // reason shows. The other bot must keep running through both calls.
  test::runTask(service->stopBot(pathOne, QStringLiteral("ещё раз")));
  EXPECT_TRUE(agentLog(pathOne).contains(QStringLiteral("⏹ удаление бота")));
  EXPECT_FALSE(agentLog(pathOne).contains(QStringLiteral("ещё раз")));
  EXPECT_TRUE(service->isBotRunning(pathTwo));
}

} // namespace
} // namespace ostrel
