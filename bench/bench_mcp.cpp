// A bot's MCP server against a bare HTTP route: "ping" and get_task through LocalMcp on a
// generated workspace, each beside a loopback POST of the same size to a QHttpServer route that
// answers at once, from the same client in the same run. Prints ours / bare time and the
// median times.
#include "agent/local_mcp.h"
#include "shared/local_ostrel.h"
#include "shared/replica/ops.h"
#include "shared/replica/ulid.h"

#include "bench_support.h"
#include "paired_runs.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponse>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTemporaryDir>

#include <memory>
#include <optional>
#include <stdexcept>

namespace ostrel {
namespace {

using bench::tiny;

// Builds one in-process workspace with a filled replica, an MCP server on top of it and a plain
// HTTP route, then times POSTs to both through the same client. Servers and client share the main
// thread, so the event loop inside post() serves the request as well as waiting for its answer.
// checkSameResults() has to run before a bare benchmark means anything, since it measures the real
// answers and stores filler of equal length for the bare route.
const QString localDevice = QStringLiteral("0000000a");
const QString otherDevice = QStringLiteral("0000000b");
const QString owner = QStringLiteral("01HZOWNER00000000000000000");
const QString botId = QStringLiteral("01HZBOT0000000000000000000");
const QString projectId = QStringLiteral("01HZPROJECT000000000000000");

int taskCount() {
  return tiny() ? 50 : 2'000;
}

// Stamps a row as an op of the other device and the owner, so the replica takes it in through
// applyRemote() and not as a local edit.
template <typename Row> Op pulled(Row row, const char *opType, qint64 counter) {
  return bench::pulledOp(row, opType, counter, otherDevice, owner);
}

QByteArray rpcBody(const char *method, const Json &params, int id) {
  Json message = {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}};
  // A null params leaves the key out altogether, so ping is sent with just jsonrpc, id and method.
  if (!params.is_null())
    message["params"] = params;
  return QByteArray::fromStdString(message.dump());
}

// An owner, a bot and one project of numbered tasks, pulled as from another device.
struct Workspace {
  Workspace() {
    if (!dir.isValid())
      throw std::runtime_error("no temporary folder");
    replica = Replica::open(dir.filePath(QStringLiteral("replica.db")), localDevice);
    qint64 counter = 0;
    std::vector<Op> ops =
        bench::ownerBotProject(owner, botId, projectId, QStringLiteral("PRJ"), otherDevice, counter);
    for (int n = 1; n <= taskCount(); ++n) {
      // Only the payload of the generated op is kept: the task is moved into this project, given
      // the owner as author, and wrapped in a new op with the next counter value.
      Op op = bench::taskOp(n, otherDevice);
      TaskRow task = TaskRow::fromJson(op.payload);
      task.projectId = projectId;
      task.authorId = owner;
      task.projectOrder = n;
      ops.push_back(pulled(task, OpType::upsertTask, ++counter));
    }
    replica->applyRemote(ops);
    replica->setMeta(QStringLiteral("owner_member_id"), owner);

    api = std::make_unique<LocalOstrel>(*replica, botId);
    mcp = std::make_unique<LocalMcp>(
        *api, [] { return QStringLiteral("Устав"); }, [] { return std::optional<QString>(); });
    std::optional<LocalMcpAddress> started;
    // The coroutine runs eagerly up to its first real suspension. No event loop is turning here,
    // so a start() that had to wait would leave started empty and end in the throw below.
    auto start = [&]() -> QCoro::Task<> { started = co_await mcp->start(); };
    auto starting = start();
    if (!started)
      throw std::runtime_error("the MCP server did not start at once");
    address = *started;

    bare.route(QStringLiteral("/bare"), QHttpServerRequest::Method::Post,
               [this](const QHttpServerRequest &request) -> QHttpServerResponse {
                 // The body size is the lookup key, so the route does no parsing. A size that was
                 // never stored yields an empty body.
                 return QHttpServerResponse(QByteArrayLiteral("application/json; charset=utf-8"),
                                            bareAnswers.value(request.body().size()));
               });
    // Port 0 lets the system pick a free port; listen() returns the chosen one, or 0 on failure.
    barePort = bare.listen(QHostAddress::LocalHost, 0);
    if (barePort == 0)
      throw std::runtime_error("the bare server did not start");
  }

  // POSTs and waits for the whole answer.
  QByteArray post(const QString &url, const QByteArray &body, bool withToken) {
    QNetworkRequest request{QUrl(url)};
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    if (withToken)
      request.setRawHeader("Authorization", "Bearer " + address.token.toUtf8());
    const std::unique_ptr<QNetworkReply> reply(client.post(request, body));
    QEventLoop loop;
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // Entering the loop after finished has already been emitted would wait forever, as nothing
    // would call quit.
    if (!reply->isFinished())
      loop.exec();
    if (reply->error() != QNetworkReply::NoError)
      throw std::runtime_error("POST failed: " + reply->errorString().toStdString());
    return reply->readAll();
  }
  QByteArray ours(const QByteArray &body) {
    return post(QStringLiteral("http://127.0.0.1:%1/mcp").arg(address.port), body, true);
  }
  // The token goes along here too, though the route ignores it, so that both requests carry the
  // same headers.
  QByteArray bareAnswer(const QByteArray &body) {
    return post(QStringLiteral("http://127.0.0.1:%1/bare").arg(barePort), body, true);
  }

  // Members are destroyed in reverse order, and this order relies on it: mcp refers to api, api to
  // the replica, and the replica's database file lies in dir.
  QTemporaryDir dir;
  std::unique_ptr<Replica> replica;
  std::unique_ptr<LocalOstrel> api;
  std::unique_ptr<LocalMcp> mcp;
  LocalMcpAddress address;
  QHttpServer bare;
  quint16 barePort = 0;
  // Request size -> the answer of the same size as ours.
  QHash<qsizetype, QByteArray> bareAnswers;
  QNetworkAccessManager client;
};

// Built on first use, which must come after main() has created the QCoreApplication that the
// network classes need.
Workspace &workspace() {
  static Workspace shared;
  return shared;
}

const QByteArray &pingBody() {
  static const QByteArray body = rpcBody("ping", nullptr, 1);
  return body;
}
// Asks for a task from the middle of the project: PRJ-1000 out of 2000, or PRJ-25 out of 50 in a
// tiny run.
const QByteArray &getTaskBody() {
  static const QByteArray body = rpcBody(
      "tools/call",
      {{"name", "get_task"}, {"arguments", {{"task_key", "PRJ-" + std::to_string(taskCount() / 2)}}}}, 2);
  return body;
}

void checkSameResults() {
  Workspace &w = workspace();
  for (const QByteArray *body : {&pingBody(), &getTaskBody()}) {
    const QByteArray answer = w.ours(*body);
    // The ping body is 40 bytes and its answer 36, so key 40 gets 36 filler bytes. The benchmarked
    // bodies must differ in length, or the later entry would replace the earlier one.
    w.bareAnswers.insert(body->size(), QByteArray(answer.size(), 'x'));
    if (w.bareAnswer(*body).size() != answer.size())
      throw std::runtime_error("the bare route answers another size");
  }
  // Equal sizes say nothing about content, so the answers themselves are checked too. This
  // comparison is byte for byte, key order included.
  if (w.ours(pingBody()) != R"({"jsonrpc":"2.0","id":1,"result":{}})")
    throw std::runtime_error("ping answered " + w.ours(pingBody()).toStdString());
  // Looks for text from the task's own data, because a tool error could also arrive as a
  // successful HTTP reply.
  if (!w.ours(getTaskBody()).contains("Задача номер"))
    throw std::runtime_error("get_task answered " + w.ours(getTaskBody()).toStdString());
}

void BM_McpPing(benchmark::State &state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(workspace().ours(pingBody()));
}
void BM_BarePingSize(benchmark::State &state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(workspace().bareAnswer(pingBody()));
}
void BM_McpGetTask(benchmark::State &state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(workspace().ours(getTaskBody()));
}
void BM_BareGetTaskSize(benchmark::State &state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(workspace().bareAnswer(getTaskBody()));
}

// Each row joins two benchmarks that send the same body, so a new row also needs its body added to
// the loop in checkSameResults().
const bench::PairedBenchmark pairs[] = {
    {"BM_McpPing", BM_McpPing, "BM_BarePingSize", BM_BarePingSize, 1.5},
    {"BM_McpGetTask", BM_McpGetTask, "BM_BareGetTaskSize", BM_BareGetTaskSize, 2.0},
};

} // namespace
} // namespace ostrel

int main(int argc, char **argv) {
  QCoreApplication application(argc, argv);
  return ostrel::bench::runPairedBenchmarks(argc, argv, "bench_mcp", ostrel::pairs, ostrel::checkSameResults);
}
