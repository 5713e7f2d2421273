// The dev service at workspace size: its start, a sign-in's verify-otp, a push of 200 ops and a
// pull page of 500, each with stores seeded with 1k, 10k and 50k tasks, and its resident memory
// with the largest. The sizes run in alternating rounds, so that a change in the machine's load
// weighs on all alike; each line prints the largest against the smallest with its target.

#include "bench_support.h"

#include "shared/model/rows.h"
#include "shared/replica/ops.h"
#include "shared/replica/ulid.h"

#include <nlohmann/json.hpp>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <stdexcept>
#include <vector>

namespace {

using Json = nlohmann::ordered_json;
using ostrel::bench::median;
using ostrel::bench::tiny;

constexpr char kEmail[] = "bench@example.com";
// The targets are only printed beside the measurements; missing one does not change the exit
// status.
constexpr double kFlatTarget = 1.3;
constexpr qint64 kMemoryTargetMb = 300;

// Ends the whole run: the exception unwinds to main, which prints it and returns 1. On the way the
// destructors stop a running service and remove the temporary folder.
[[noreturn]] void fail(const QString &message) {
  throw std::runtime_error(message.toStdString());
}

// The path is relative to the benchmark's own binary, so the two must keep their places in the
// build tree. It needs the QCoreApplication that main creates first.
QString program() {
  return QCoreApplication::applicationDirPath() + QStringLiteral("/../dev_service/ostrel-dev-service");
}

// The program's resident memory in megabytes, from /proc/<pid>/status.
qint64 residentMb(qint64 pid) {
  QFile status(QStringLiteral("/proc/%1/status").arg(pid));
  if (!status.open(QIODevice::ReadOnly))
    fail(QStringLiteral("cannot read ") + status.fileName());
  // A line such as "VmRSS:   307200 kB" loses its six-character label, is trimmed and cut at the
  // first space; 307200 / 1024 gives 300. The integer division rounds down.
  for (const QByteArray &line : status.readAll().split('\n')) {
    if (line.startsWith("VmRSS:"))
      return line.mid(6).trimmed().split(' ').constFirst().toLongLong() / 1024;
  }
  fail(QStringLiteral("no VmRSS in ") + status.fileName());
}

// The program on a seeded folder, from its start to its "listening on".
class Service {
public:
  explicit Service(const QString &folder) {
    QElapsedTimer started;
    started.start();
    // The clock starts before the process does and is read once its first line has arrived, so
    // startMs covers both the launch and the service's own start.
    m_process.start(program(), {folder});
    // Takes everything from the third word on, the address in "listening on <address>". A shorter
    // line gives an empty string, which the check below turns into a failure.
    m_baseUrl = line().section(QLatin1Char(' '), 2);
    startMs = double(started.nsecsElapsed()) / 1e6;
    if (!m_baseUrl.startsWith(QStringLiteral("http://")))
      fail(QStringLiteral("the dev service did not start on ") + folder);
  }
  ~Service() {
    // Asks first, then kills after five seconds. The last wait matters because the next round
    // starts a new process on the same folder, and this one has to be gone by then.
    m_process.terminate();
    if (!m_process.waitForFinished(5'000))
      m_process.kill();
    m_process.waitForFinished(5'000);
  }

  // Returns the next unread line of standard output, blocking up to 60 seconds for each new chunk.
  // Output can arrive in pieces, so it loops until a whole line is there. Lines are consumed in
  // order: the constructor takes the first, and measure takes the sign-in code from the following
  // one.
  QString line() {
    while (!m_process.canReadLine()) {
      if (!m_process.waitForReadyRead(60'000))
        fail(QStringLiteral("%1 printed nothing: %2").arg(program(), m_process.errorString()));
    }
    return QString::fromUtf8(m_process.readLine()).trimmed();
  }
  const QString &baseUrl() const { return m_baseUrl; }
  qint64 pid() const { return m_process.processId(); }

  double startMs = 0;

private:
  QProcess m_process;
  QString m_baseUrl;
};

// send returns one only for status 200; other answers end the run.
struct Reply {
  int status = 0;
  Json body;
  double ms = 0;
};

// A null body makes a GET, any other a POST. The token is the complete header value, "Bearer "
// included; an empty one sends no Authorization header.
Reply send(QNetworkAccessManager &client, const QString &url, const QByteArray &token, const Json *body) {
  QNetworkRequest request{QUrl(url)};
  request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
  if (!token.isEmpty())
    request.setRawHeader("Authorization", token);
  QElapsedTimer timer;
  timer.start();
  // The timer is already running here, so a POST's time includes turning its body into text.
  const std::unique_ptr<QNetworkReply> reply(
      body ? client.post(request, QByteArray::fromStdString(body->dump())) : client.get(request));
  QEventLoop loop;
  QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
  // The loop is the timer's context object, so a pending timeout dies with it when send returns. A
  // request still without an answer after 60 seconds has no status, reads as 0 and fails below.
  QTimer::singleShot(60'000, &loop, &QEventLoop::quit);
  loop.exec();
  // Read before the body is parsed, so the client's JSON parsing of a 500-op page does not count.
  const double ms = double(timer.nsecsElapsed()) / 1e6;
  const QByteArray text = reply->readAll();
  const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  if (status != 200)
    fail(QStringLiteral("%1 answered %2: %3").arg(url).arg(status).arg(QString::fromUtf8(text.left(200))));
  return Reply{status, Json::parse(text.constBegin(), text.constEnd()), ms};
}

// 200 new comments on one of the seeded tasks, as a device pushes them.
Json commentOps(const QString &taskId, const QString &authorId, int round) {
  Json ops = Json::array();
  for (int i = 0; i < 200; ++i) {
    ostrel::CommentRow comment;
    // Fresh ids make each comment a new row, also when later rounds push to the same store.
    comment.id = ostrel::newUlid();
    comment.taskId = taskId;
    comment.authorId = authorId;
    comment.message = QStringLiteral("Замер %1, комментарий %2").arg(round).arg(i);
    // Rounds lie 1000 ms apart and i stays below 200, so times never repeat between rounds: round
    // 2, comment 5 gets 1800000002005.
    comment.createdAt = 1'800'000'000'000 + round * 1000 + i;
    comment.setVersion({comment.createdAt, 0}, QStringLiteral("0000000c"));
    ops.push_back(ostrel::OpFromRow::toOp(comment, QLatin1String(ostrel::OpType::upsertComment), authorId,
                                          ostrel::newUlid())
                      .toLogJson());
  }
  return Json{{"ops", ops}};
}

// One size's results over all rounds: a time per round for each step, and the highest resident
// memory seen.
struct Sample {
  std::vector<double> start, verify, push, pull;
  qint64 residentMb = 0;
};

// One round on one size: start, sign in, push, pull.
void measure(const QString &folder, int round, Sample &sample) {
  // Each round has its own process, stopped when this function returns.
  Service service(folder);
  sample.start.push_back(service.startMs);
  QNetworkAccessManager client;
  const Json asked{{"email", kEmail}};
  const Reply requested = send(client, service.baseUrl() + "/api/request-otp", {}, &asked);
  // The code is the fourth word of the line the service prints for the request. Another line
  // printed between its start and this one would be taken instead.
  const QString code = service.line().section(QLatin1Char(' '), 3);
  const Json verify{
      {"track_id", requested.body["track_id"]}, {"code", code.toStdString()}, {"app_info", Json::object()}};
  const Reply verified = send(client, service.baseUrl() + "/api/verify-otp", {}, &verify);
  sample.verify.push_back(verified.ms);
  const QByteArray bearer = "Bearer " + QByteArray::fromStdString(verified.body["token"].get<std::string>());

  // The account's first pages name its member and a task to comment on.
  QString member, task;
  // Follows the watermark from page to page until both ids are found or no more pages remain.
  // These pulls are not timed.
  for (qint64 since = 0; member.isEmpty() || task.isEmpty();) {
    const Reply page =
        send(client, service.baseUrl() + QStringLiteral("/api/sync-pull?since=%1&limit=500").arg(since),
             bearer, nullptr);
    for (const Json &op : page.body["ops"]) {
      if (op["op_type"] == "set_member" && op["payload"].value("is_owner", 0) == 1)
        member = QString::fromStdString(op["entity_id"].get<std::string>());
      if (op["op_type"] == "upsert_task" && task.isEmpty())
        task = QString::fromStdString(op["entity_id"].get<std::string>());
    }
    if (!page.body.value("has_more", false))
      break;
    since = page.body["watermark"].get<qint64>();
  }
  if (member.isEmpty() || task.isEmpty())
    fail(QStringLiteral("the seeded store of %1 has no owner or no task").arg(folder));
  const Json ops = commentOps(task, member, round);
  sample.push.push_back(send(client, service.baseUrl() + "/api/sync-push", bearer, &ops).ms);
  // A page from the middle of the account's pull.
  const Reply pulled =
      send(client, service.baseUrl() + "/api/sync-pull?since=1500&limit=500", bearer, nullptr);
  // A shorter page would be less work and make the sizes incomparable.
  if (pulled.body["ops"].size() != 500)
    fail(QStringLiteral("a pull page of %1 held %2 ops").arg(folder).arg(pulled.body["ops"].size()));
  sample.pull.push_back(pulled.ms);
  // Read while the service still runs, after its push and pulls.
  sample.residentMb = std::max(sample.residentMb, residentMb(service.pid()));
}

// Runs the same program in its seeding mode and waits up to 30 minutes. The account has the email
// that measure signs in with.
void seed(const QString &folder, int tasks) {
  QProcess seeding;
  seeding.setProcessChannelMode(QProcess::ForwardedChannels);
  seeding.start(program(),
                {folder, QStringLiteral("--seed"), QString::fromLatin1(kEmail), QString::number(tasks)});
  if (!seeding.waitForFinished(30 * 60'000) || seeding.exitCode() != 0)
    fail(QStringLiteral("seeding %1 tasks failed").arg(tasks));
}

} // namespace

int main(int argc, char *argv[]) {
  QCoreApplication app(argc, argv);
  try {
    // Kept in ascending order: the report takes the first as the smallest and the last as the
    // largest.
    const std::vector<int> sizes =
        tiny() ? std::vector<int>{200, 400} : std::vector<int>{1'000, 10'000, 50'000};
    const int rounds = tiny() ? 1 : 5;
    QTemporaryDir dir;
    if (!dir.isValid())
      fail(QStringLiteral("no temporary folder"));
    std::map<int, Sample> samples;
    for (const int size : sizes) {
      QElapsedTimer timer;
      timer.start();
      seed(dir.filePath(QString::number(size)), size);
      std::cout << "seeded " << size << " tasks in " << timer.elapsed() / 1000.0 << " s\n" << std::flush;
    }
    for (int round = 0; round < rounds; ++round) {
      for (const int size : sizes)
        measure(dir.filePath(QString::number(size)), round, samples[size]);
    }
    const Sample &small = samples[sizes.front()];
    const Sample &large = samples[sizes.back()];
    const auto line = [&](const char *what, const std::vector<double> &ofLarge,
                          const std::vector<double> &ofSmall) {
      // Medians keep one slow round from deciding the result: 26 ms against 20 ms prints 1.300. A
      // zero small median prints 0 rather than dividing by it.
      const double l = median(ofLarge), s = median(ofSmall);
      std::printf("%s, %d / %d tasks (time): %.3f (target <= %.1f); medians %.2f ms and %.2f ms\n", what,
                  sizes.back(), sizes.front(), s > 0 ? l / s : 0, kFlatTarget, l, s);
    };
    line("dev service start", large.start, small.start);
    line("verify-otp", large.verify, small.verify);
    line("push of 200 ops", large.push, small.push);
    line("pull page of 500", large.pull, small.pull);
    std::printf("dev service resident memory with %d tasks: %lld MB (target <= %lld MB)\n", sizes.back(),
                static_cast<long long>(large.residentMb), static_cast<long long>(kMemoryTargetMb));
    return 0;
  } catch (const std::exception &error) {
    std::cerr << "bench_dev_service: " << error.what() << std::endl;
    return 1;
  }
}
