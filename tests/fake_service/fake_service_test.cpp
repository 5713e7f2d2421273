/*
 * Runs an in-process HTTP and WebSocket server on a local port, tells it what to answer, and
 * checks with real clients both what it recorded and what came back. A test usually scripts the
 * answers first, sends its requests, waits for a visible effect and only then looks at the
 * recorded requests or sockets. The fixtures share one server, one network client and the list of
 * replies they own. Where the exact bytes on a connection matter, as with waiting clients, large
 * bodies and several requests sent at once, tests speak HTTP by hand over a TCP socket. Checks
 * that something did not happen come after a wait for something that did, or after a short fixed
 * wait.
 */
#include "fake_service/fake_service.h"

#include "fake_service/large_body_front.h"

#include "support/wait_until.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QDirIterator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebSocket>

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>

namespace ostrel::test {
namespace {

using namespace std::chrono_literals;

// Long enough to see a request recorded while its answer is still due, and short enough not to
// slow the tests.
constexpr auto kShortDelay = 50ms;
// How long a test watches for an answer that must not come.
constexpr auto kClientWait = 100ms;

class FakeServiceTest : public ::testing::Test {
protected:
  QNetworkRequest request(const QString &pathAndQuery) const {
    return QNetworkRequest(QUrl(fake.baseUrl() + pathAndQuery));
  }

  // Waits for the whole answer; the reply is deleted with the test.
  QNetworkReply *finished(QNetworkReply *reply) {
    // The list takes ownership, so a reply may be passed here only once. Tests that put a reply
    // into the list themselves must not call this for it, or it would be deleted twice.
    replies.emplace_back(reply);
    EXPECT_TRUE(waitUntil([reply] { return reply->isFinished(); })) << "no answer";
    return reply;
  }

  // Gives 0 when no status line was received, because the attribute is then missing.
  static int status(const QNetworkReply *reply) {
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  }

  // Destroyed in reverse order: the replies go first, then the client that made them, and the
  // server last. A reply deleted before its manager is not deleted by it again.
  FakeService fake;
  QNetworkAccessManager client;
  std::vector<std::unique_ptr<QNetworkReply>> replies;
};

TEST_F(FakeServiceTest, RecordsMethodPathQueryHeadersAndBody) {
  fake.script("POST", "/api/new-task", ScriptedAnswer{.body = R"({"id":"1"})"});
  fake.script("GET", "/api/board-by-key", ScriptedAnswer{.body = "{}"});

  QNetworkRequest post = request("/api/new-task?source=a%20b");
  post.setRawHeader("Authorization", "token-1");
  post.setRawHeader("Content-Type", "application/json");
  post.setRawHeader("X-Websocket-Connection-Id", "conn-7");
  finished(client.post(post, R"({"title":"Задача"})"));
  finished(client.get(request("/api/board-by-key?key=OST&archive=null")));

  // The second request was sent only after the first was answered, so the order of the records is
  // certain.
  ASSERT_EQ(fake.requests().size(), 2);
  const RecordedRequest &first = fake.requests().at(0);
  EXPECT_EQ(first.method, "POST");
  EXPECT_EQ(first.path, "/api/new-task");
  // Full decoding is needed to turn "a%20b" into "a b".
  EXPECT_EQ(first.query.queryItemValue("source", QUrl::FullyDecoded), "a b");
  EXPECT_EQ(first.header("authorization"), "token-1") << "header names compare case-insensitively";
  EXPECT_EQ(first.header("X-Websocket-Connection-Id"), "conn-7");
  EXPECT_EQ(first.body, R"({"title":"Задача"})");

  // Matched by the path alone, although the request also carried a query.
  const auto gets = fake.requestsTo("/api/board-by-key");
  ASSERT_EQ(gets.size(), 1);
  EXPECT_EQ(gets.at(0).method, "GET");
  EXPECT_EQ(gets.at(0).query.queryItemValue("key"), "OST");
  EXPECT_EQ(gets.at(0).query.queryItemValue("archive"), "null");
  EXPECT_FALSE(gets.at(0).hasHeader("Authorization"));
  EXPECT_TRUE(gets.at(0).body.isEmpty());
}

TEST_F(FakeServiceTest, AnswersScriptedStatusBodyAndHeaders) {
  // Statuses the clients tell apart, including ones outside the common set.
  for (const int code : {200, 201, 400, 403, 404, 418, 500, 502, 503}) {
    SCOPED_TRACE(code);
    // Each status gets a path of its own, such as /api/status-418, so no script left from an
    // earlier round can answer.
    const QString path = QStringLiteral("/api/status-%1").arg(code);
    fake.script("GET", path,
                ScriptedAnswer{.status = code,
                               .body = "<html>down</html>",
                               .contentType = "text/html",
                               .headers = {{"X-Scripted", "yes"}}});
    QNetworkReply *reply = finished(client.get(request(path)));
    EXPECT_EQ(status(reply), code);
    EXPECT_EQ(reply->header(QNetworkRequest::ContentTypeHeader).toString(), "text/html");
    EXPECT_EQ(reply->rawHeader("X-Scripted"), "yes");
    EXPECT_EQ(reply->readAll(), "<html>down</html>");
  }
  // An unsupported status is refused when it is scripted, so the mistake shows at that line and
  // not later as an odd answer.
  EXPECT_THROW(fake.script("GET", "/api/odd", ScriptedAnswer{.status = 299}), std::invalid_argument);
}

TEST_F(FakeServiceTest, AnswersQueuedScriptsInOrderAndRepeatsTheLast) {
  // Two scripts for the same method and path form a queue: the first request takes the 500, the
  // second the 200, and the third gets the 200 again because the last script stays.
  fake.script("POST", "/api/sync-push", ScriptedAnswer{.status = 500, .body = "{}"});
  fake.script("POST", "/api/sync-push", ScriptedAnswer{.status = 200, .body = R"({"accepted":1})"});

  QNetworkRequest push = request("/api/sync-push");
  push.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
  QList<int> statuses;
  for (int i = 0; i < 3; ++i)
    statuses.append(status(finished(client.post(push, "{}"))));
  EXPECT_EQ(statuses, QList<int>({500, 200, 200}));
  EXPECT_EQ(finished(client.get(request("/api/sync-push")))->error(), QNetworkReply::ContentNotFoundError)
      << "a script is for one method only";
}

TEST_F(FakeServiceTest, ServesARouteFromItsHandlerUnlessAScriptOverridesIt) {
  // The handler runs when a request comes and builds the answer from it: q=x gives {"q":"x"}. A
  // script answers with fixed content instead.
  fake.addRoute("GET", "/api/whoami", [](const RecordedRequest &request) {
    return ScriptedAnswer{.body = "{\"q\":\"" + request.query.queryItemValue("q").toUtf8() + "\"}"};
  });
  QNetworkReply *served = finished(client.get(request("/api/whoami?q=x")));
  EXPECT_EQ(status(served), 200);
  EXPECT_EQ(served->readAll(), R"({"q":"x"})");

  // Scripted after the route was added and already used, and it still takes over from the next
  // request on.
  fake.script("GET", "/api/whoami", ScriptedAnswer{.status = 503, .body = "{}"});
  EXPECT_EQ(status(finished(client.get(request("/api/whoami")))), 503);
}

TEST_F(FakeServiceTest, AnswersAnUnscriptedRouteWith404AndAJsonError) {
  QNetworkReply *reply = finished(client.get(request("/api/whoami?x=1")));
  EXPECT_EQ(status(reply), 404);
  const auto body = nlohmann::json::parse(reply->readAll().toStdString());
  // The message names the method and the path without the query "?x=1".
  EXPECT_EQ(body.at("error"), "no scripted answer for GET /api/whoami");
  EXPECT_EQ(fake.requests().size(), 1) << "an unscripted request is recorded too";
}

TEST_F(FakeServiceTest, AnswersADelayedScriptOnlyAfterTheDelay) {
  fake.script("GET", "/api/projects", ScriptedAnswer{.body = R"({"projects":[]})", .delay = kShortDelay});
  // Started before the request is sent, so the time measured covers at least the whole delay.
  QElapsedTimer elapsed;
  elapsed.start();
  QNetworkReply *reply = client.get(request("/api/projects"));
  replies.emplace_back(reply);

  // Waiting for the record first separates the arrival of the request from its answer. Without it
  // the next check would also pass if the request had never arrived.
  ASSERT_TRUE(waitUntil([&] { return !fake.requests().isEmpty(); }));
  EXPECT_FALSE(reply->isFinished()) << "the request is recorded before its answer is due";
  ASSERT_TRUE(waitUntil([&] { return reply->isFinished(); }));
  EXPECT_GE(elapsed.elapsed(), kShortDelay.count());
  EXPECT_EQ(status(reply), 200);
  EXPECT_EQ(reply->readAll(), R"({"projects":[]})");
}

TEST_F(FakeServiceTest, NeverAnsweringLeavesTheClientWaitingUntilItGivesUp) {
  fake.script("GET", "/api/sync-pull", ScriptedAnswer{.neverAnswer = true});
  QNetworkReply *reply = client.get(request("/api/sync-pull?since=0&limit=500"));
  replies.emplace_back(reply);
  ASSERT_TRUE(waitUntil([&] { return !fake.requests().isEmpty(); }));

  // Here the wait is expected to run out. Its own short limit keeps this from taking as long as a
  // failed wait elsewhere.
  EXPECT_FALSE(waitUntil([&] { return reply->isFinished(); }, kClientWait)) << "an answer arrived";
  // Aborting finishes the reply on the client's side, with an error that tells it apart from a
  // connection closed by the server.
  reply->abort();
  EXPECT_EQ(reply->error(), QNetworkReply::OperationCanceledError);
  EXPECT_EQ(status(reply), 0) << "no status line was ever sent";
  EXPECT_EQ(fake.requestsTo("/api/sync-pull").size(), 1);
}

TEST_F(FakeServiceTest, ClosesTheConnectionWithoutAnswer) {
  // The connection ends with no bytes sent, so the client sees a closed remote host and no HTTP
  // status.
  fake.script("GET", "/api/config", ScriptedAnswer{.closeConnection = true});
  QNetworkReply *reply = finished(client.get(request("/api/config")));
  EXPECT_EQ(reply->error(), QNetworkReply::RemoteHostClosedError);
  EXPECT_EQ(status(reply), 0);
}

TEST_F(FakeServiceTest, DelayedAnswerToAClientThatGaveUpIsDropped) {
  fake.script("GET", "/api/projects", ScriptedAnswer{.body = "{}", .delay = kShortDelay});
  QNetworkReply *abandoned = client.get(request("/api/projects"));
  replies.emplace_back(abandoned);
  ASSERT_TRUE(waitUntil([&] { return !fake.requests().isEmpty(); }));
  abandoned->abort();

  // The due timer finds no connection; the fake keeps serving others.
  fake.script("GET", "/api/whoami", ScriptedAnswer{.body = "{}", .delay = 2 * kShortDelay});
  // This answer is due after 100 ms and the abandoned one after 50 ms from an earlier start. The
  // abandoned timer therefore fires while this request is still waiting, and its answer has to be
  // dropped without harm.
  EXPECT_EQ(status(finished(client.get(request("/api/whoami")))), 200);
}

// The bytes run 0, 31, 62 and so on up to 248, then 28, and repeat after 251. That period does not
// line up with buffers whose size is a power of two, so a lost, doubled or swapped block changes
// the content.
QByteArray patterned(qint64 size) {
  QByteArray bytes(size, Qt::Uninitialized);
  for (qsizetype i = 0; i < bytes.size(); ++i)
    bytes[i] = char(i * 31 % 251);
  return bytes;
}

// A file that cannot be opened fails the test and gives an empty array.
QByteArray readAll(const QString &path) {
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
  return file.readAll();
}

TEST_F(FakeServiceTest, APutBodyAboveTheLimitIsStoredInAFileAndTheRestIsKeptWhole) {
  fake.script("PUT", "/files/a", ScriptedAnswer{.body = "{}"});
  // One byte above the limit, next to a body of exactly the limit: only the first may go to a
  // file.
  const QByteArray large = patterned(kLargeBodyBytes + 1);
  const QByteArray atLimit(kLargeBodyBytes, 'x');
  QNetworkRequest put = request("/files/a?signature=s");
  put.setRawHeader("Content-Type", "video/mp4");
  // One connection carries them in turn, the small ones after the stored one.
  EXPECT_EQ(status(finished(client.put(put, large))), 200);
  EXPECT_EQ(status(finished(client.put(put, atLimit))), 200);
  // The client sends the header the server uses internally for stored bodies. It must not be
  // believed, or a client could pass off another file as its body.
  put.setRawHeader(LargeBodyFront::kStoredBodyHeader, "1");
  EXPECT_EQ(status(finished(client.put(put, "small"))), 200);
  // The script is for PUT, so this POST gets a 404, but it is recorded with its whole body in
  // memory despite its size.
  EXPECT_EQ(status(finished(client.post(request("/files/a"), large))), 404) << "only PUTs are stored";

  const QList<RecordedRequest> puts = fake.requestsTo("/files/a");
  // Records are found by path whatever their method, so the three PUTs and the POST make four.
  ASSERT_EQ(puts.size(), 4);
  EXPECT_TRUE(puts[0].body.isEmpty());
  // The size is kept apart from the body because the body stays empty when the content is in a
  // file.
  EXPECT_EQ(puts[0].bodySize, large.size());
  EXPECT_EQ(readAll(puts[0].bodyFile), large);
  EXPECT_EQ(puts[0].header("Content-Length"), QByteArray::number(large.size())) << "as the client sent it";
  EXPECT_EQ(puts[0].header("Content-Type"), "video/mp4");
  EXPECT_EQ(puts[0].query.queryItemValue("signature"), "s");
  EXPECT_FALSE(puts[0].hasHeader(LargeBodyFront::kStoredBodyHeader));
  EXPECT_EQ(puts[1].body, atLimit);
  EXPECT_EQ(puts[1].bodySize, atLimit.size());
  EXPECT_TRUE(puts[1].bodyFile.isEmpty());
  EXPECT_EQ(puts[2].body, "small") << "a client cannot name a stored body";
  EXPECT_TRUE(puts[2].bodyFile.isEmpty());
  EXPECT_EQ(puts[3].body, large);
}

// A client speaking HTTP by hand on one connection.
class RawClient {
public:
  // Does not wait for the connection. What is sent before it is up stays in the socket's buffer
  // until then.
  explicit RawClient(quint16 port) { m_socket.connectToHost(QHostAddress::LocalHost, port); }

  void send(const QByteArray &bytes) { m_socket.write(bytes); }
  // True once what came back holds `text`.
  bool receives(const QByteArray &text) {
    // What has been received is never cleared, so a text seen once is found again at once. Each
    // expected text must be one that has not come before.
    return waitUntil([&] {
      m_received += m_socket.readAll();
      return m_received.contains(text);
    });
  }
  // Closes at once, without sending what is still buffered.
  void drop() { m_socket.abort(); }

private:
  QTcpSocket m_socket;
  QByteArray m_received;
};

TEST(FakeServiceLargeBodies, AWaitingClientIsToldToGoOnAndABodyCutOffLeavesNoFile) {
  QTemporaryDir folder;
  // Stored bodies go into the given folder, which lets the test count them on disk. Port 0 lets
  // the system choose a free one, read back through port().
  FakeService fake(nullptr, 0, folder.path());
  fake.script("PUT", "/files/b", ScriptedAnswer{.body = "{}"});
  fake.script("GET", "/files/b", ScriptedAnswer{.body = "got"});
  const auto storedFiles = [&] {
    QStringList found;
    for (QDirIterator it(folder.path(), QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
      found.append(it.next());
    return found;
  };
  const QByteArray body = patterned(kLargeBodyBytes + 10);
  // Ends after one header line and without the empty line, so each use can add headers before
  // closing the head.
  const QByteArray head =
      "PUT /files/b HTTP/1.1\r\nHost: x\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n";

  RawClient waiting(fake.port());
  waiting.send(head + "Expect: 100-continue\r\n\r\n");
  // The client holds its body back until the interim answer has come. A server that waited for the
  // body first would leave both sides waiting.
  ASSERT_TRUE(waiting.receives("HTTP/1.1 100 Continue\r\n\r\n"));
  waiting.send(body);
  ASSERT_TRUE(waiting.receives("HTTP/1.1 200"));
  ASSERT_EQ(fake.requestsTo("/files/b").size(), 1);
  EXPECT_EQ(readAll(fake.requestsTo("/files/b")[0].bodyFile), body);
  // The header was settled between the client and the server's front, so it does not show in the
  // record.
  EXPECT_FALSE(fake.requestsTo("/files/b")[0].hasHeader("Expect"));
  // Bare line ends are read as well, and the connection goes on after the stored body.
  waiting.send("GET /files/b HTTP/1.1\nHost: x\n\n");
  EXPECT_TRUE(waiting.receives("got"));

  RawClient cut(fake.port());
  cut.send(head + "\r\n" + body.left(body.size() / 2));
  // The second file must be seen first. Otherwise a count of one would hold even before the
  // cut-off body had begun to be written, and its removal would prove nothing.
  ASSERT_TRUE(waitUntil([&] { return storedFiles().size() == 2; }));
  cut.drop();
  EXPECT_TRUE(waitUntil([&] { return storedFiles().size() == 1; })) << storedFiles().join(' ').toStdString();
  // These are the first PUT and the GET. The request that was cut off is never recorded.
  EXPECT_EQ(fake.requestsTo("/files/b").size(), 2);
}

// One answer cut from what came back on a connection.
struct RawAnswer {
  QByteArray statusLine;
  HeaderPairs headers;
  QByteArray body;

  // Compares names without regard to case and returns the first match. A missing header and an
  // empty one both give an empty value.
  QByteArray header(const QByteArray &name) const {
    for (const auto &[key, value] : headers) {
      if (key.compare(name, Qt::CaseInsensitive) == 0)
        return value;
    }
    return {};
  }
};

// The whole answers at the start of `bytes`, each body as long as its Content-Length says.
QList<RawAnswer> answersIn(const QByteArray &bytes) {
  QList<RawAnswer> answers;
  // Holds the start of the next answer. With the status line "HTTP/1.1 200 OK" and the single
  // header "Content-Length: 5", the head ends at 34, the body takes 38 to 42 and the next answer
  // starts at 43.
  for (qsizetype at = 0;;) {
    const qsizetype headEnd = bytes.indexOf("\r\n\r\n", at);
    if (headEnd < 0)
      return answers;
    // The lines are split at the line feed alone. The carriage return left at their ends goes with
    // trimmed().
    QList<QByteArray> lines = bytes.mid(at, headEnd - at).split('\n');
    RawAnswer answer{.statusLine = lines.takeFirst().trimmed()};
    for (const QByteArray &line : lines) {
      // Cuts at the first colon only, so a value that contains colons stays whole.
      const qsizetype colon = line.indexOf(':');
      answer.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    }
    // An answer without this header counts as having an empty body, since an empty text converts
    // to 0.
    const qsizetype length = answer.header("Content-Length").toLongLong();
    // An answer whose body has not come completely is left out, so the caller sees it as one
    // answer too few.
    if (bytes.size() < headEnd + 4 + length)
      return answers;
    answer.body = bytes.mid(headEnd + 4, length);
    answers.append(answer);
    at = headEnd + 4 + length;
  }
}

TEST(FakeServiceFileAnswers, AFileBodyComesFromDiskInItsPlaceAmongTheAnswers) {
  QTemporaryDir folder;
  // The file is closed when the lambda returns, so its content is on disk before the server is
  // asked for it. An empty array works too: zero bytes written equal its size.
  const auto fileOf = [&](const QString &name, const QByteArray &bytes) {
    QFile file(folder.filePath(name));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size()) << name.toStdString();
    return file.fileName();
  };
  // Larger than the pieces the front sends, and than the buffers between it and the client.
  const QByteArray large = patterned(3 * 1024 * 1024 + 5);
  FakeService fake;
  fake.script("GET", "/first", ScriptedAnswer{.body = "first"});
  fake.script("GET", "/large",
              ScriptedAnswer{.contentType = "application/octet-stream", .bodyFile = fileOf("large", large)});
  fake.script("GET", "/second", ScriptedAnswer{.status = 404, .body = "second"});
  fake.script("GET", "/empty", ScriptedAnswer{.contentType = "text/plain", .bodyFile = fileOf("empty", {})});
  // Nothing is created at this path. The server has to turn that into an ordinary 500 answer and
  // keep the connection going for the requests after it.
  fake.script("GET", "/missing", ScriptedAnswer{.bodyFile = folder.filePath("missing")});
  fake.script("GET", "/small",
              ScriptedAnswer{.contentType = "application/octet-stream",
                             .headers = {{"X-Kind", "small"}},
                             .bodyFile = fileOf("small", "small")});
  fake.script("GET", "/last", ScriptedAnswer{.body = "last"});

  // All requests go at once on one connection; the client takes what comes a little at a time.
  QTcpSocket client;
  // A small read buffer on the client makes the server wait for it. At 32 KiB a read, the large
  // file alone takes at least 97 reads.
  client.setReadBufferSize(64 * 1024);
  client.connectToHost(QHostAddress::LocalHost, fake.port());
  QByteArray requests;
  // HTTP/1.1 answers must come in the order of the requests. Answers from memory stand between
  // those from files, so one that overtook a file still being sent would be noticed.
  for (const char *path : {"/first", "/large", "/second", "/empty", "/missing", "/small", "/last"})
    requests += QByteArray("GET ") + path + " HTTP/1.1\r\nHost: x\r\n\r\n";
  client.write(requests);
  QByteArray received;
  ASSERT_TRUE(waitUntil([&] {
    received += client.read(32 * 1024);
    return received.endsWith("last");
  })) << received.size()
      << " bytes came";

  const QList<RawAnswer> answers = answersIn(received);
  ASSERT_EQ(answers.size(), 7);
  EXPECT_EQ(answers[0].body, "first");
  EXPECT_EQ(answers[1].statusLine, "HTTP/1.1 200 OK");
  EXPECT_EQ(answers[1].header("Content-Type"), "application/octet-stream");
  EXPECT_EQ(answers[1].header("Content-Length"), QByteArray::number(large.size()));
  // Compared inside EXPECT_TRUE so that a mismatch does not print more than three megabytes.
  EXPECT_TRUE(answers[1].body == large) << "the large file came changed";
  EXPECT_EQ(answers[2].statusLine, "HTTP/1.1 404 Not Found");
  EXPECT_EQ(answers[2].body, "second");
  EXPECT_EQ(answers[3].header("Content-Type"), "text/plain");
  EXPECT_EQ(answers[3].header("Content-Length"), "0");
  EXPECT_EQ(answers[4].statusLine, "HTTP/1.1 500 Internal Server Error");
  EXPECT_TRUE(answers[4].body.contains("cannot read")) << answers[4].body.toStdString();
  EXPECT_EQ(answers[5].body, "small");
  EXPECT_EQ(answers[5].header("X-Kind"), "small");
  EXPECT_EQ(answers[6].body, "last");
  for (const RawAnswer &answer : answers) {
    EXPECT_EQ(answer.statusLine.left(9), "HTTP/1.1 ");
    // The header that names the file is meant for the server's own front and must not reach the
    // client.
    EXPECT_EQ(answer.header(LargeBodyFront::kFileBodyHeader), "") << answer.statusLine.toStdString();
  }

  // A client that leaves in the middle of a file costs the others nothing.
  QTcpSocket leaving;
  leaving.connectToHost(QHostAddress::LocalHost, fake.port());
  leaving.write("GET /large HTTP/1.1\r\nHost: x\r\n\r\n");
  // Bytes must have arrived before the client leaves, so that the connection breaks with the file
  // under way and not before it.
  ASSERT_TRUE(waitUntil([&] { return leaving.bytesAvailable() > 0; }));
  leaving.abort();
  client.write("GET /small HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_TRUE(waitUntil([&] {
    received += client.readAll();
    // What was received so far ends with "last", so only the new answer can make this true.
    return received.endsWith("small");
  }));
}

class FakeServiceSocketTest : public FakeServiceTest {
protected:
  // A client socket that records what it receives from the moment it opens.
  struct Client {
    QWebSocket socket;
    QStringList received;
  };

  Client &open(const QString &pathAndQuery) {
    // Each client is held by pointer, because the returned reference and the handler below must
    // stay valid when the vector grows.
    auto &client = *clients.emplace_back(std::make_unique<Client>());
    // Connected before open(): the greeting arrives right after the handshake.
    QObject::connect(&client.socket, &QWebSocket::textMessageReceived,
                     [&client](const QString &text) { client.received.append(text); });
    client.socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1%2").arg(fake.port()).arg(pathAndQuery)));
    return client;
  }

  // As members of the derived fixture, the clients are destroyed before the server and the network
  // client of the base.
  std::vector<std::unique_ptr<Client>> clients;
};

TEST_F(FakeServiceSocketTest, GreetsRecordsAndSendsOnSlashWs) {
  // The token holds an encoded plus sign: "tok%2B1" must be read back as "tok+1".
  Client &client = open("/ws?token=tok%2B1&platform=windows");

  ASSERT_TRUE(waitUntil([&] { return !client.received.isEmpty(); }));
  EXPECT_EQ(client.received, QStringList{R"({"connection_id":"conn-1"})"});
  ASSERT_EQ(fake.sockets().size(), 1);
  const QUrl url = fake.sockets().at(0).url;
  EXPECT_EQ(url.path(), "/ws");
  EXPECT_EQ(QUrlQuery(url).queryItemValue("token", QUrl::FullyDecoded), "tok+1");
  EXPECT_EQ(QUrlQuery(url).queryItemValue("platform"), "windows");

  client.socket.sendTextMessage("ping");
  ASSERT_TRUE(waitUntil([&] { return !fake.sockets().at(0).received.isEmpty(); }));
  EXPECT_EQ(fake.sockets().at(0).received, QStringList{"ping"});

  fake.sendTextToAll(R"({"type":"sync_dirty"})");
  ASSERT_TRUE(waitUntil([&] { return client.received.size() == 2; }));
  EXPECT_EQ(client.received.at(1), R"({"type":"sync_dirty"})");

  fake.closeAllSockets();
  ASSERT_TRUE(waitUntil([&] { return client.socket.state() == QAbstractSocket::UnconnectedState; }));
  // A closed socket stays in the list of records and is only marked as not open.
  EXPECT_TRUE(waitUntil([&] { return !fake.sockets().at(0).open; }));
  EXPECT_TRUE(fake.requests().isEmpty()) << "an upgrade is not an HTTP request";
}

TEST_F(FakeServiceSocketTest, SendsToOneSocketAndClosesOne) {
  // Without a greeting no message tells that a socket is ready, so the test waits for the
  // connection state instead.
  fake.setGreeting(nullptr);
  Client &first = open("/ws?token=a");
  // The first socket must be connected before the second is opened. That makes it number 0 in the
  // server's list, and the calls below address sockets by number.
  ASSERT_TRUE(waitUntil([&] { return first.socket.state() == QAbstractSocket::ConnectedState; }));
  Client &second = open("/ws?token=b");
  ASSERT_TRUE(waitUntil([&] { return second.socket.state() == QAbstractSocket::ConnectedState; }));
  ASSERT_TRUE(waitUntil([&] { return fake.sockets().size() == 2; }));
  EXPECT_TRUE(first.received.isEmpty()) << "no greeting when none is set";

  fake.sendText(1, "only-second");
  ASSERT_TRUE(waitUntil([&] { return !second.received.isEmpty(); }));
  // Checked after the other socket has received its text, so a message sent to both would most
  // likely show here.
  EXPECT_TRUE(first.received.isEmpty());

  fake.closeSocket(0);
  ASSERT_TRUE(waitUntil([&] { return !fake.sockets().at(0).open; }));
  // The closed socket keeps its place in the list, so sending to all has to pass over it.
  fake.sendTextToAll("after-close");
  ASSERT_TRUE(waitUntil([&] { return second.received.size() == 2; }));
  EXPECT_EQ(second.received, QStringList({"only-second", "after-close"}));
  EXPECT_TRUE(first.received.isEmpty());
}

TEST_F(FakeServiceSocketTest, GivesEverySocketItsOwnIdAndSendsToAllButOne) {
  fake.setGreeting([](const QString &id) { return "hello " + id; });
  Client &first = open("/ws?token=a");
  Client &second = open("/ws?token=a");
  Client &third = open("/ws?token=a");
  ASSERT_TRUE(waitUntil([&] {
    return first.received.size() == 1 && second.received.size() == 1 && third.received.size() == 1;
  }));
  ASSERT_EQ(fake.sockets().size(), 3);
  // Three sockets opened together may finish their handshakes in any order, so the greetings are
  // sorted before they are compared.
  QStringList greetings{first.received.at(0), second.received.at(0), third.received.at(0)};
  greetings.sort();
  EXPECT_EQ(greetings, QStringList({"hello conn-1", "hello conn-2", "hello conn-3"}));

  const QString sender = fake.sockets().at(1).connectionId;
  fake.sendTextToAllExcept(sender, "dirty");
  // Which client got which id depends on the order of the handshakes: find them by greeting.
  std::vector<Client *> others;
  Client *senderClient = nullptr;
  for (Client *client : {&first, &second, &third}) {
    if (client->received.at(0) == "hello " + sender)
      senderClient = client;
    else
      others.push_back(client);
  }
  ASSERT_NE(senderClient, nullptr);
  ASSERT_TRUE(waitUntil([&] { return others[0]->received.size() == 2 && others[1]->received.size() == 2; }));
  EXPECT_EQ(others[0]->received.at(1), "dirty");
  EXPECT_EQ(others[1]->received.at(1), "dirty");
  // Its only message is the greeting. This is checked after both others have received the text.
  EXPECT_EQ(senderClient->received.size(), 1);
}

TEST_F(FakeServiceSocketTest, TreatsAnUpgradeElsewhereAsAnUnscriptedRequest) {
  fake.setGreeting([](const QString &) { return QStringLiteral("hello"); });
  bool failed = false;
  Client &client = open("/other?token=a");
  // Connecting after open() is early enough, since the handshake goes on only once the event loop
  // runs in the wait below.
  QObject::connect(&client.socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error),
                   [&] { failed = true; });
  ASSERT_TRUE(waitUntil([&] { return failed; }));
  EXPECT_TRUE(fake.sockets().isEmpty());
  // Refused as an upgrade, it is handled as a plain GET and recorded with the requests, not with
  // the sockets.
  ASSERT_EQ(fake.requestsTo("/other").size(), 1);
  EXPECT_EQ(fake.requestsTo("/other").at(0).method, "GET");
  EXPECT_TRUE(client.received.isEmpty());
}

TEST(FakeServiceLifetime, StopsWithHeldAnswersAndOpenSocketsAndClientsSeeTheEnd) {
  // The clients are declared outside the block because they have to outlive the server to see how
  // their connections end.
  QNetworkAccessManager client;
  QWebSocket socket;
  std::unique_ptr<QNetworkReply> reply;
  {
    FakeService fake;
    fake.script("GET", "/api/whoami", ScriptedAnswer{.neverAnswer = true});
    fake.script("GET", "/api/projects", ScriptedAnswer{.delay = kWaitLimit});
    reply.reset(client.get(QNetworkRequest(QUrl(fake.baseUrl() + "/api/whoami"))));
    // Declared after the server, so it is destroyed before it. Only the reply kept outside the
    // block sees the shutdown.
    std::unique_ptr<QNetworkReply> delayed(
        client.get(QNetworkRequest(QUrl(fake.baseUrl() + "/api/projects"))));
    socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/ws").arg(fake.port())));
    // Both requests and the socket must have reached the server before it goes, or there would be
    // nothing held or open to shut down.
    ASSERT_TRUE(waitUntil(
        [&] { return fake.requests().size() == 2 && socket.state() == QAbstractSocket::ConnectedState; }));
  }
  EXPECT_TRUE(waitUntil([&] { return reply->isFinished(); }));
  // Any error will do. What matters is that the client is not left waiting for an answer that can
  // no longer come.
  EXPECT_NE(reply->error(), QNetworkReply::NoError);
  EXPECT_TRUE(waitUntil([&] { return socket.state() == QAbstractSocket::UnconnectedState; }));
}

} // namespace
} // namespace ostrel::test
