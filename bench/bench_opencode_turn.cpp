// One real OpenCode turn through a bot's daemon against the loopback model endpoint of the
// tests, beside the same turn driven straight at the tool's own server. Prints the time from
// the owner's comment to the run's end, the tool's own time (from its server's "listening" line
// to that turn's session.idle), their difference and, inside it, the server's own boot to that
// line. It uses the tools that the CTest fixture coding_tools_install put into the build folder.
#include "agent/daemon.h"
#include "agent/local_mcp.h"
#include "agent/mcp_setup.h"
#include "shared/local_ostrel.h"
#include "shared/replica/ops.h"
#include "shared/replica/ulid.h"

#include "bench_support.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>

namespace ostrel {
namespace {

using namespace std::chrono_literals;

// The replica is opened under localDevice, while the seeded rows name otherDevice, so they come in
// as changes pulled from another device.
const QString localDevice = QStringLiteral("0000000a");
const QString otherDevice = QStringLiteral("0000000b");
const QString owner = QStringLiteral("01HZOWNER00000000000000000");
const QString botId = QStringLiteral("01HZBOT0000000000000000000");
const QString projectId = QStringLiteral("01HZPROJECT000000000000000");
const QString taskId = QStringLiteral("01HZTASK000000000000000000");
// Creation time of the seeded task and greeting, and the time part of the daemon's start
// watermark.
constexpr qint64 baseMs = 1'700'000'000'000;

// The path is joined at compile time from adjacent literals, so the tools folder macro must expand
// to a string literal. main checks that the file is executable before a benchmark starts.
QString openCode() {
  return QStringLiteral(OSTREL_CODING_TOOLS_DIR "/node_modules/.bin/opencode");
}

// Runs the event loop until `done` holds or `limit` has passed; tells which.
bool spinUntil(const std::function<bool()> &done, std::chrono::milliseconds limit) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    // The limit is looked at after done() has said no, so a condition that comes true late still
    // counts as success.
    if (clock.elapsed() > limit.count())
      return false;
    QEventLoop loop;
    // Events run for about 10 ms before done() is asked again, so a time measured around spinUntil
    // can come out late by about that much.
    QTimer::singleShot(10, &loop, &QEventLoop::quit);
    loop.exec();
  }
  return true;
}

// Lets synchronous bench code block on a coroutine while the event loop keeps turning. T cannot be
// void, since the result is held in std::optional<T>; that is why the daemon's start and stop are
// wrapped in a Task<bool> below.
template <typename T> T wait(QCoro::Task<T> task) {
  std::optional<T> value;
  std::exception_ptr failure;
  auto run = [&]() -> QCoro::Task<> {
    try {
      value = co_await std::move(task);
    } catch (...) {
      // Carries the exception out to the caller. Left inside the coroutine, it would leave both
      // variables empty and the wait would run its full 120 seconds.
      failure = std::current_exception();
    }
  };
  // A QCoro task starts at once, so a step that never suspends has set its value before spinUntil
  // first looks.
  auto running = run();
  spinUntil([&] { return value || failure; }, 120s);
  if (failure)
    std::rethrow_exception(failure);
  if (!value)
    throw std::runtime_error("a step did not end in two minutes");
  return *value;
}

// The model endpoint of the tests, on a port of its own.
class FakeModel {
public:
  // Returns after the script has printed its first line, a JSON object whose "port" says where it
  // listens; baseUrl() has no meaning before that.
  explicit FakeModel(const QString &folder) {
    m_process.setProgram(QStringLiteral("node"));
    // The task key is the one that daemonTurnSeconds waits on, so the two must change together.
    m_process.setArguments({QStringLiteral(OSTREL_FAKE_MODEL_SCRIPT), QStringLiteral("--log"),
                            folder + QStringLiteral("/model.jsonl"), QStringLiteral("--task-key"),
                            QStringLiteral("ABC-1")});
    m_process.start();
    // waitForStarted tells just that the process was launched; the readable line tells that the
    // port is known.
    if (!m_process.waitForStarted() || !spinUntil([&] { return m_process.canReadLine(); }, 30s))
      throw std::runtime_error("the fake model did not start: node >= 20 is needed on PATH");
    m_port = quint16(Json::parse(m_process.readLine().toStdString())["port"].get<int>());
  }
  // Waiting after the kill means the process is gone before the temporary folder with its log is
  // removed.
  ~FakeModel() {
    m_process.kill();
    m_process.waitForFinished();
  }
  QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1/v1").arg(m_port); }

private:
  QProcess m_process;
  quint16 m_port = 0;
};

// A HOME and XDG folders of the bench's own, and no fetch beyond 127.0.0.1.
void isolate(const QString &root) {
  for (const auto &[name, folder] :
       {std::pair{"XDG_CONFIG_HOME", "/config"}, std::pair{"XDG_DATA_HOME", "/data"},
        std::pair{"XDG_CACHE_HOME", "/cache"}, std::pair{"XDG_STATE_HOME", "/state"}}) {
    QDir().mkpath(root + QLatin1String(folder));
    // Changes the environment of this process, which the programs started later inherit. So
    // isolate() must run before the fake model and before toolTurnSeconds copies the system
    // environment.
    qputenv(name, (root + QLatin1String(folder)).toUtf8());
  }
  qputenv("HOME", root.toUtf8());
  for (const char *name :
       {"OPENCODE_DISABLE_AUTOUPDATE", "OPENCODE_DISABLE_MODELS_FETCH", "OPENCODE_DISABLE_DEFAULT_PLUGINS",
        "OPENCODE_DISABLE_LSP_DOWNLOAD", "OPENCODE_DISABLE_CLAUDE_CODE", "OPENCODE_DISABLE_EXTERNAL_SKILLS"})
    qputenv(name, "1");
}

// Stamps a seeded row as the owner's change from otherDevice, even the greeting that the bot
// wrote. Each op needs a higher counter than the one before.
template <typename Row> Op pulled(Row row, const char *opType, qint64 counter) {
  return bench::pulledOp(row, opType, counter, otherDevice, owner);
}

// An owner and a bot in project ABC, and task ABC-1 of the bot, which greeted already.
std::unique_ptr<Replica> workspace(const QString &path, qint64 *lastCounter) {
  std::unique_ptr<Replica> replica = Replica::open(path, localDevice);
  qint64 counter = 0;
  std::vector<Op> ops =
      bench::ownerBotProject(owner, botId, projectId, QStringLiteral("ABC"), otherDevice, counter);
  TaskRow task;
  task.id = taskId;
  task.projectId = projectId;
  task.projectOrder = 1;
  task.status = QStringLiteral("open");
  task.authorId = owner;
  task.performerId = botId;
  task.title = QStringLiteral("Вход");
  task.createdAt = baseMs;
  // The task takes the next counter and the greeting the one after it. The greeting's counter goes
  // out through lastCounter, as the daemon's watermark is built on it.
  ops.push_back(pulled(task, OpType::upsertTask, ++counter));
  CommentRow greeting;
  greeting.id = newUlid();
  greeting.taskId = taskId;
  greeting.authorId = botId;
  greeting.message = QStringLiteral("Привет");
  greeting.createdAt = baseMs;
  ops.push_back(pulled(greeting, OpType::upsertComment, ++counter));
  replica->applyRemote(ops);
  replica->setMeta(QStringLiteral("owner_member_id"), owner);
  *lastCounter = counter;
  return replica;
}

// The turn through the daemon: the owner's comment until the run has ended.
double daemonTurnSeconds(const QString &root, const FakeModel &model) {
  qint64 counter = 0;
  std::unique_ptr<Replica> replica = workspace(root + QStringLiteral("/replica.db"), &counter);
  // Two identities over one replica: the daemon acts as the bot, and the owner's comment is
  // written through ownerApi into the same store, where the daemon's wake subscription sees it.
  LocalOstrel bot(*replica, botId);
  LocalOstrel ownerApi(*replica, owner);
  LocalMcp mcp(
      bot, [] { return QStringLiteral("Устав"); }, [] { return std::optional<QString>(); });
  const LocalMcpAddress address = wait(mcp.start());
  const ModelProvider provider{
      QStringLiteral("fake"), QStringLiteral("Fake"),    QStringLiteral("openai-compatible"),
      model.baseUrl(),        QStringLiteral("sk-fake"), {QStringLiteral("fake-model")}};
  const QString work = root + QStringLiteral("/work");
  QDir().mkpath(work + QStringLiteral("/bot"));
  const std::optional<QString> modelName = QStringLiteral("fake-model");
  // Written after mcp.start(), because the port and token that go into the config are known from
  // then on. The runner below gets the path of this file.
  const QString mcpPath = wait(writeBotMcpConfig(
      modelName, work + QStringLiteral("/bot/config.json"), provider, QStringLiteral("opencode"),
      QStringLiteral("http://127.0.0.1:%1").arg(address.port), address.token));
  DaemonParts parts;
  parts.config.server = QStringLiteral("local");
  parts.config.runner = QStringLiteral("opencode");
  parts.config.model = modelName;
  parts.config.workdir = work;
  parts.config.isLocal = true;
  parts.api = &bot;
  parts.runner = AgentRunner::byName(QStringLiteral("opencode"), mcpPath, modelName, openCode(), provider);
  parts.configPath = work + QStringLiteral("/bot/config.json");
  // With a last counter of 5 this reads hlc:1700000000000:5:0000000b. It places the daemon behind
  // the seeded ops, so the comment written later is the news it wakes for.
  parts.initialWatermark = QStringLiteral("hlc:%1:%2:%3").arg(baseMs).arg(counter).arg(otherDevice);
  parts.log = [](const QString &) {};
  parts.onFatal = [](QString text) -> QCoro::Task<> {
    std::cerr << "daemon: " << text.toStdString() << "\n";
    co_return;
  };
  parts.onWatermark = [](QString) {};
  parts.botRules = [] { return std::optional<QString>(); };
  // A plain pointer is enough for the subscription: the replica is declared before the daemon and
  // so is destroyed after it. What changed in a batch is dropped, and the daemon is just told that
  // something did.
  Replica *source = replica.get();
  parts.wake.push_back([source](QObject *context, std::function<void()> onEvent) {
    return source->subscribeBatches(context, [onEvent](const ReplicaChanges &) { onEvent(); });
  });
  Daemon daemon(std::move(parts));
  // The temporary lambda lives until the whole wait() expression ends, so its captured reference
  // to the daemon stays valid across the co_await.
  wait([&]() -> QCoro::Task<bool> {
    co_await daemon.start();
    co_return true;
  }());

  // The daemon's start stays out of the measured time, but writing the comment is inside it.
  QElapsedTimer clock;
  clock.start();
  wait(ownerApi.comment(taskId, QStringLiteral("Сделай вход")));
  const QString key = QStringLiteral("ABC-1");
  // The run must first be seen to begin. Without that step, isRunning() would still be false just
  // after the comment and the wait for the end would succeed at once.
  if (!spinUntil([&] { return daemon.isRunning(key); }, 30s) ||
      !spinUntil([&] { return !daemon.isRunning(key); }, 300s))
    throw std::runtime_error("the daemon's run did not end");
  // Read before the daemon is stopped, so that the shutdown does not count.
  const double seconds = clock.elapsed() / 1000.0;
  wait([&]() -> QCoro::Task<bool> {
    co_await daemon.stop();
    co_return true;
  }());
  return seconds;
}

// One request to the tool's own server; the answer's body.
QByteArray call(QNetworkAccessManager &client, quint16 port, const QByteArray &method, const QString &path,
                const QByteArray &body) {
  QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port) + path));
  request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
  const std::unique_ptr<QNetworkReply> reply(client.sendCustomRequest(request, method, body));
  // Spinning the event loop is what lets the reply make progress, as the network access manager
  // works through events.
  if (!spinUntil([&] { return reply->isFinished(); }, 60s))
    throw std::runtime_error("opencode did not answer " + path.toStdString());
  return reply->readAll();
}

// Both in seconds. The two spans follow one another and do not overlap.
struct ToolTimes {
  double boot = 0; // the start until the "listening" line
  double turn = 0; // the "listening" line until the turn's session.idle
};

// The same turn at the tool's own server.
ToolTimes toolTurnSeconds(const QString &root, const FakeModel &model) {
  // Port 0 lets the system pick a free port; the probe is closed again so that opencode can bind
  // that number.
  QTcpServer probe;
  probe.listen(QHostAddress::LocalHost, 0);
  const quint16 port = probe.serverPort();
  probe.close();
  const QString work = root + QStringLiteral("/direct");
  QDir().mkpath(work);
  Json config =
      mergeOpenCodeProvider(Json::object(), QStringLiteral("sk-fake"), model.baseUrl(),
                            QStringLiteral("fake"), {QStringLiteral("fake-model")}, QStringLiteral("Fake"));
  QProcess serve;
  // Taken after isolate() has run, so the server gets the bench's own HOME and XDG folders. The
  // provider goes in through a variable and needs no config file.
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("OPENCODE_CONFIG_CONTENT"), QString::fromStdString(config.dump()));
  serve.setProcessEnvironment(environment);
  serve.setWorkingDirectory(work);
  QElapsedTimer boot;
  boot.start();
  serve.start(openCode(), {QStringLiteral("serve"), QStringLiteral("--port"), QString::number(port)});
  QByteArray output;
  if (!spinUntil(
          [&] {
            // Output is gathered across reads, because the word can arrive split between two of
            // them.
            output += serve.readAllStandardOutput();
            return output.contains("listening");
          },
          90s))
    throw std::runtime_error("opencode serve did not say it listens");
  const double bootSeconds = boot.elapsed() / 1000.0;
  QElapsedTimer clock;
  clock.start();
  QNetworkAccessManager client;
  const Json session =
      Json::parse(call(client, port, "POST", QStringLiteral("/session"), "{}").toStdString());
  const QString id = QString::fromStdString(session["id"].get<std::string>());
  QNetworkRequest eventsRequest(QUrl(QStringLiteral("http://127.0.0.1:%1/event").arg(port)));
  // Zero switches the transfer timeout off: the event stream stays open for the whole turn and may
  // be quiet for long.
  eventsRequest.setTransferTimeout(0);
  // Opened before the prompt is posted, so that the events of the turn, its idle event among them,
  // have a reader from the start.
  const std::unique_ptr<QNetworkReply> events(client.get(eventsRequest));
  QByteArray stream;
  const Json prompt = {{"model", {{"providerID", "fake"}, {"modelID", "fake-model"}}},
                       {"parts", {{{"type", "text"}, {"text", "Сделай вход"}}}}};
  call(client, port, "POST", QStringLiteral("/session/") + id + QStringLiteral("/prompt_async"),
       QByteArray::fromStdString(prompt.dump()));
  // Matches the raw bytes of the event, so it relies on compact JSON with the keys in this order.
  // The session id keeps another session's idle event from ending the wait.
  const QByteArray idle = "\"type\":\"session.idle\",\"properties\":{\"sessionID\":\"" + id.toUtf8();
  if (!spinUntil(
          [&] {
            stream += events->readAll();
            return stream.contains(idle);
          },
          300s))
    throw std::runtime_error("opencode's turn did not go idle");
  const double seconds = clock.elapsed() / 1000.0;
  // The stream does not end by itself, so it is cut before the server is killed.
  events->abort();
  serve.kill();
  serve.waitForFinished();
  return ToolTimes{bootSeconds, seconds};
}

void BM_OpenCodeTurn(benchmark::State &state) {
  for (auto _ : state) {
    // Declared before the model, so the folder outlives the process that logs into it.
    QTemporaryDir root;
    isolate(root.path());
    const FakeModel model(root.path());
    const ToolTimes tool = toolTurnSeconds(root.path(), model);
    const double run = daemonTurnSeconds(root.path(), model);
    // With UseManualTime the library reports this value and not the loop's own time, which would
    // include the direct turn and the setup.
    state.SetIterationTime(run);
    state.counters["run_s"] = run;
    state.counters["tool_s"] = tool.turn;
    // For example, a run of 6.0 s and a tool turn of 2.5 s differ by 3.5 s; a server boot of 1.8 s
    // would be part of those 3.5 s.
    state.counters["difference_s"] = run - tool.turn;
    state.counters["server_boot_s"] = tool.boot;
    std::cout << "opencode turn: owner's comment to the run's end " << run << " s, the tool's own "
              << tool.turn << " s, difference " << run - tool.turn
              << " s (target: at most 3 s); the server's own boot to its "
              << "listening line, inside the difference: " << tool.boot << " s\n";
  }
}
BENCHMARK(BM_OpenCodeTurn)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
} // namespace ostrel

int main(int argc, char **argv) {
  // The event loops, processes and network replies used here need an application object, so it is
  // made first.
  QCoreApplication app(argc, argv);
  if (!QFileInfo(ostrel::openCode()).isExecutable()) {
    std::cerr << "bench_opencode_turn: opencode is not installed in " OSTREL_CODING_TOOLS_DIR
                 " — the CTest fixture installs it: ctest -R coding_tools_install\n";
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
