/*
 * Drives the Ostrel client against a fake HTTP service and checks both ends: what a call returns
 * or throws, and which requests the service recorded. The fixture connects the two and supplies a
 * token and a connection id, which tests may change between calls, along with short time limits.
 * runTask waits for a coroutine's result; calls that should fail go through failureOf, which turns
 * the exception into a class name and a message first. Scripted answers have to be queued before
 * the calls that are to receive them.
 */
#include "shared/ostrel.h"

#include "fake_service/fake_rest_routes.h"
#include "fake_service/fake_service.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <functional>

namespace ostrel {
namespace {

using test::FakeRestState;
using test::FakeService;
using test::runTask;
using test::ScriptedAnswer;
using namespace std::chrono_literals;

class FixedTokens final : public TokenProvider {
public:
  // Read anew at each request, so a test can change or reset it between calls.
  std::optional<QString> token;
  // A copy: QCoro 0.8 moves from a member named in co_return.
  QCoro::Task<std::optional<QString>> getToken() override { co_return std::optional<QString>(token); }
};

// Collects the console lines written while it lives.
class ConsoleCapture {
public:
  // Qt takes a plain function as handler, which cannot know this object, so the lines go into a
  // static list that is emptied here. Two captures must not live at the same time, as they would
  // share that list.
  ConsoleCapture() { s_lines.clear(), m_previous = qInstallMessageHandler(&collect); }
  // Puts the former handler back; otherwise later tests would go on filling the list.
  ~ConsoleCapture() { qInstallMessageHandler(m_previous); }
  const QStringList &lines() const { return s_lines; }

private:
  // Takes messages of every level and only stores them, so they are not printed while the capture
  // lives.
  static void collect(QtMsgType, const QMessageLogContext &, const QString &text) { s_lines.append(text); }
  static inline QStringList s_lines;
  QtMessageHandler m_previous;
};

// The test framework creates a new object for each test, so neither recorded requests nor scripted
// answers carry over. Members are built in the order of declaration, so service and tokens must
// stay above the client that is built from them.
class OstrelTest : public ::testing::Test {
protected:
  OstrelTest() {
    test::installRestRoutes(service, state);
    tokens->token = QString::fromLatin1(state.token);
  }

  FakeService service;
  FakeRestState state;
  // The client shares this object, and the concrete type lets tests reach its token.
  std::shared_ptr<FixedTokens> tokens = std::make_shared<FixedTokens>();
  // The client's callback returns this value; while it is empty, no connection id header is sent.
  std::optional<QString> connectionId;
  // The slash added to the base address must not show up twice in the requests, which the console
  // test checks. The callback reads connectionId when it is called, so a later assignment takes
  // effect. The limits of 300 ms keep the cases without an answer short.
  Ostrel client{service.baseUrl() + QStringLiteral("/"), tokens, [this] { return connectionId; },
                OstrelLimits{.request = 300ms, .download = 300ms, .uploadInactivity = 300ms}};

  // A file that holds "bytes", to upload.
  QString bytesFile() {
    const QString path = folder.filePath(QStringLiteral("bytes.txt"));
    // Closed when the function returns, so the bytes are written out before an upload opens the
    // path.
    QFile file(path);
    // The fatal ASSERT form cannot be used in a function that returns a value.
    EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.write("bytes") == 5) << path.toStdString();
    return path;
  }
  QTemporaryDir folder;
};

// A board has no empty state for the nested loop to start from.
BoardState boardOf(QCoro::Task<BoardState> &&task) {
  // The inner coroutine wraps the board in an optional, which can be empty while the loop waits;
  // the star then takes the board out. The task is passed as a parameter, so it is kept in the
  // coroutine's frame. Exceptions are not caught here, so this suits only calls that should
  // succeed.
  return *runTask([](QCoro::Task<BoardState> board) -> QCoro::Task<std::optional<BoardState>> {
    co_return co_await std::move(board);
  }(std::move(task)));
}

using Failure = std::pair<QString, QString>;

// Awaits the call and gives the failure's class and message. The failure is caught inside the
// coroutine: a nested loop waiting for a result does not end on an exception.
template <typename T> QCoro::Task<Failure> failureTask(QCoro::Task<T> task) {
  // Handlers are tried from the top, and the first that fits gives the name. An exception of any
  // other type leaves the coroutine, so a new failure class needs its own handler here.
  try {
    co_await std::move(task);
  } catch (const BadRequestException &e) {
    co_return Failure{QStringLiteral("BadRequest"), e.message()};
  } catch (const ForbiddenException &e) {
    co_return Failure{QStringLiteral("Forbidden"), e.message()};
  } catch (const NotFoundException &e) {
    co_return Failure{QStringLiteral("NotFound"), e.message()};
  } catch (const InternalServerError &e) {
    co_return Failure{QStringLiteral("Internal"), e.message()};
  } catch (const TypeFailure &) {
    // From here on the message is dropped, so tests expect an empty one for these classes.
    co_return Failure{QStringLiteral("TypeFailure"), {}};
  } catch (const HttpTimeoutError &) {
    co_return Failure{QStringLiteral("Timeout"), {}};
  } catch (const HttpTransportError &) {
    co_return Failure{QStringLiteral("Transport"), {}};
  }
  // The call succeeded. "none" equals no expected class, so a missing failure shows up in the
  // comparison.
  co_return Failure{QStringLiteral("none"), {}};
}

// The file's bytes as the download writes them.
QCoro::Task<QByteArray> downloaded(Ostrel &client, QString fileId) {
  // Lives in the coroutine's frame and so outlasts each suspension while the client writes into
  // it. The client is only referred to and must outlive the task.
  QBuffer buffer;
  buffer.open(QIODevice::WriteOnly);
  // Keeping the task in a variable keeps the temporaries of this call out of the co_await
  // expression.
  QCoro::Task<> downloading = client.downloadFile(std::move(fileId), buffer);
  co_await std::move(downloading);
  co_return buffer.data();
}

// The result of a successful call is thrown away, so use this only where the failure matters.
template <typename T> Failure failureOf(QCoro::Task<T> &&task) {
  return runTask(failureTask(std::move(task)));
}

TEST_F(OstrelTest, StatusAndBodyGiveTheFailureOfTheTable) {
  struct Case {
    // Fields left unset keep their defaults; other tests here set only a body and get a successful
    // answer.
    ScriptedAnswer answer;
    QString kind;
    QString message;
  };
  const QString unavailable = QStringLiteral("Сервер недоступен, попробуйте позже");
  // "error" wins over "errorMessage", and with neither the message is "unknown error". HTML gives
  // the fixed text on unavailability even with status 200, and 201 counts as a failure despite its
  // proper JSON. With status 200, valid JSON of the wrong shape is a TypeFailure.
  const QList<Case> cases = {
      {{.status = 400, .body = R"({"error":"bad key","errorMessage":"x"})"}, "BadRequest", "bad key"},
      {{.status = 400, .body = R"({"errorMessage":"only this"})"}, "BadRequest", "only this"},
      {{.status = 403, .body = R"({"error":"no"})"}, "Forbidden", "no"},
      {{.status = 404, .body = R"({})"}, "NotFound", "unknown error"},
      {{.status = 500, .body = "<html>oops</html>", .contentType = "text/html"}, "Internal", unavailable},
      {{.status = 200, .body = "<html>ok</html>", .contentType = "text/html"}, "Internal", unavailable},
      {{.status = 503, .body = "{}"}, "Internal", "unknown error"},
      {{.status = 201, .body = R"({"id":1})"}, "Internal", "unknown error"},
      {{.status = 200, .body = "[1,2]"}, "TypeFailure", {}},
      {{.status = 400, .body = R"({"error":7})"}, "TypeFailure", {}},
      {{.status = 200, .body = R"({"id":1})"}, "TypeFailure", {}}, // not a user
      {{.neverAnswer = true}, "Timeout", {}},
  };
  // The queue answers in order and repeats its last answer.
  for (const Case &c : cases)
    service.script("GET", "/api/whoami", c.answer);
  // Each call must use up exactly one answer; a hidden retry would shift all the rows after it.
  for (const Case &c : cases)
    EXPECT_EQ(failureOf(client.whoami()), std::pair(c.kind, c.message)) << c.answer.body.toStdString();
}

// Makes five calls and changes the token and the connection id between them, then checks the
// recorded requests by position. Inserting a call means renumbering the checks below.
TEST_F(OstrelTest, TokenAndConnectionIdHeaders) {
  runTask(client.whoami());
  connectionId = QStringLiteral("conn-7");
  runTask(client.getProjects());
  runTask(client.deleteAccount());
  connectionId.reset();
  runTask(client.deleteAccount());
  tokens->token.reset();
  // Without a token the service may refuse, and the wait in runTask would not end on an exception,
  // so the call goes through failureOf. Its result does not matter here.
  failureOf(client.whoami());

  const auto &requests = service.requests();
  // Stops the test on a wrong count, as the checks below index into the list.
  ASSERT_EQ(requests.size(), 5);
  EXPECT_EQ(requests[0].header("Authorization"), state.token); // bare, no scheme word
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  EXPECT_FALSE(requests[1].hasHeader("X-Websocket-Connection-Id")); // a GET never
  EXPECT_EQ(requests[2].header("X-Websocket-Connection-Id"), "conn-7");
  // A call without arguments still sends an empty JSON object.
  EXPECT_EQ(requests[2].body, "{}");
  EXPECT_FALSE(requests[3].hasHeader("X-Websocket-Connection-Id")); // none while unknown
  EXPECT_FALSE(requests[4].hasHeader("Authorization"));
  EXPECT_FALSE(requests[4].hasHeader("Content-Type"));
}

TEST_F(OstrelTest, QueryValuesAndPathIdsAreEncodedAndTheConsoleShowsNoQuery) {
  service.script("GET", "/api/board-by-key", {.status = 404, .body = "{}"});
  service.script("GET", "/api/get-task-comments", {.body = R"({"comments":[]})"});
  // The route is given in decoded form: the question mark is part of the file id, not the start of
  // a query.
  service.script("GET", "/api/file/a?b=c", {.body = R"({"url":"https://files.example.com/x"})"});
  const ConsoleCapture console;
  failureOf(client.getBoardByKey(QStringLiteral("ABC&id=1#x"), QStringLiteral("p1"), std::nullopt));
  runTask(client.getTaskComments(QStringLiteral("ABC-12")));
  EXPECT_EQ(runTask(client.attachmentDownloadUrl(QStringLiteral("a?b=c"))),
            QUrl(QStringLiteral("https://files.example.com/x")));

  const auto &requests = service.requests();
  ASSERT_EQ(requests.size(), 3);
  // Sent unencoded, the & would have started a separate parameter "id" and the # would have cut
  // off the rest of the address.
  EXPECT_EQ(requests[0].query.queryItemValue("key", QUrl::FullyDecoded), "ABC&id=1#x");
  EXPECT_FALSE(requests[0].query.hasQueryItem("id"));
  // The unset third argument is sent as the word null, not left out.
  EXPECT_EQ(requests[0].query.queryItemValue("archive"), "null");
  EXPECT_EQ(requests[1].query.query(), "task_id=ABC-12"); // ordinary values unchanged
  // The id was sent as a%3Fb%3Dc, so the service sees it whole in the path and finds no query.
  EXPECT_EQ(requests[2].path, "/api/file/a?b=c");
  EXPECT_TRUE(requests[2].query.isEmpty());

  // Captures everything up to the end of the line, so a query left in the address would break the
  // comparison below.
  const QRegularExpression requesting(QStringLiteral(R"(^\[\d\d:\d\d:\d\d\] Requesting (.*)$)"));
  QStringList urls;
  for (const QString &line : console.lines()) {
    if (const auto match = requesting.match(line); match.hasMatch())
      urls.append(match.captured(1));
  }
  EXPECT_EQ(urls, QStringList({service.baseUrl() + "/api/board-by-key",
                               service.baseUrl() + "/api/get-task-comments",
                               service.baseUrl() + "/api/file/a%3Fb%3Dc"}));
  EXPECT_TRUE(console.lines().contains(
      QRegularExpression(R"(^\[\d\d:\d\d:\d\d\] Received response with status 404$)")));
}

// Later steps build on earlier ones: the project holds the task, which is then solved and moved.
TEST_F(OstrelTest, DataCallsRoundTripOnTheFakeService) {
  ProjectData project{.data = {.key = QStringLiteral("ABC"), .name = QStringLiteral("Alpha")}};
  const QString projectId = runTask(client.createProject(project));
  EXPECT_EQ(projectId, "100"); // a number on the wire becomes text
  const TaskData task(QStringLiteral("Fix"), QStringLiteral("it"), QStringLiteral("1"));
  const QString taskId = runTask(client.newTask(projectId, QStringLiteral("idem"), task));
  // Repeating the call with the same idempotency key returns the first task again, so the board
  // below holds one task and not two.
  EXPECT_EQ(runTask(client.newTask(projectId, QStringLiteral("idem"), task)), taskId);

  const auto body =
      nlohmann::ordered_json::parse(service.requestsTo("/api/new-task").front().body.toStdString());
  // The text "100" goes out as a number, the reverse of what happened when the project was
  // created.
  EXPECT_EQ(body["project_id"], 100);
  EXPECT_EQ(body["idempotency_key"], "idem");

  const BoardState board = boardOf(client.getBoardByKey(QStringLiteral("ABC-1"), std::nullopt, false));
  ASSERT_EQ(board.tasks().size(), 1);
  // The key "ABC-1" names a task within the project, and the board reports which one it is.
  EXPECT_EQ(board.shown_task_id(), taskId);
  EXPECT_EQ(runTask(client.getProjects()).size(), 1);
  EXPECT_EQ(runTask(client.updateStatus(taskId, QStringLiteral("solved"), std::nullopt)), taskId);
  // Acts on the task that was set to solved just above; the board asked for next, with true as its
  // last argument, still contains it.
  runTask(client.moveSolvedToClosed(projectId));
  EXPECT_EQ(boardOf(client.getBoardByKey(QStringLiteral("ABC"), std::nullopt, true)).tasks().size(), 1);
  EXPECT_EQ(runTask(client.getMyAgents()).initialProjectContextTokens, 8000);
  EXPECT_EQ(runTask(client.createAgent(QStringLiteral("Bot"))).agent.owner_id, "1");
}

TEST_F(OstrelTest, ServerOnlyCalls) {
  EXPECT_EQ(runTask(client.getConfig()), state.config);
  // A scripted answer takes precedence over the installed route, so the same call now gives an
  // empty object.
  service.script("GET", "/api/config", {.body = "{}"});
  EXPECT_EQ(runTask(client.getConfig()), Json::object());

  EXPECT_EQ(runTask(client.checkUser(QStringLiteral("owner@example.com")))->id, "1");
  // An unknown address is an ordinary empty result, whereas the 403 below is a failure.
  EXPECT_EQ(runTask(client.checkUser(QStringLiteral("nobody@example.com"))), std::nullopt);
  service.script("POST", "/api/check-user", {.status = 403, .body = R"({"error":"no"})"});
  EXPECT_EQ(failureOf(client.checkUser(QStringLiteral("x@example.com"))).first, "Forbidden");
}

// Heap strings, unlike literals, show a temporary destroyed twice inside an awaited call.
TEST_F(OstrelTest, CallsWithHeapStringsFreeNothingTwice) {
  // The conversion happens at run time and allocates, while QStringLiteral would refer to static
  // data.
  const auto heap = [](const char *text) { return QString::fromStdString(std::string(text)); };
  EXPECT_EQ(runTask(client.checkUser(heap("owner@example.com")))->id, "1");
  EXPECT_EQ(runTask(client.checkUser(heap("nobody@example.com"))), std::nullopt);
  service.script("POST", "/api/check-user", {.status = 403, .body = R"({"error":"no"})"});
  // Unwinding after an exception destroys the argument as well, so this path needs its own check.
  EXPECT_EQ(failureOf(client.checkUser(heap("x@example.com"))).first, "Forbidden");

  const QString projectId =
      runTask(client.createProject(ProjectData{.data = {.key = heap("HEA"), .name = heap("Heap")}}));
  // Several temporaries meet in one argument list here, three of them inside another temporary.
  const QString taskId =
      runTask(client.newTask(projectId, heap("idem-heap"), TaskData(heap("Fix"), heap("it"), heap("1"))));
  EXPECT_EQ(runTask(client.updateStatus(taskId, heap("solved"), heap("1"))), taskId);
  EXPECT_EQ(runTask(client.getTaskComments(taskId)).size(), 0);
  EXPECT_EQ(boardOf(client.getBoardByKey(heap("HEA"), std::nullopt, false)).tasks().size(), 1);
}

// As path segments these ids would change the address: "/api/file/.." resolves to "/api/", and an
// empty id leaves no file at all.
TEST_F(OstrelTest, DottedFileIdsAreRefusedBeforeAnyRequest) {
  for (const char *id : {"", ".", ".."}) {
    EXPECT_EQ(failureOf(client.attachmentDownloadUrl(QString::fromLatin1(id))).first, "NotFound") << id;
    EXPECT_EQ(failureOf(downloaded(client, QString::fromLatin1(id))).first, "NotFound") << id;
  }
  // The service could answer "not found" too; only the empty list shows that the client refused by
  // itself.
  EXPECT_TRUE(service.requests().isEmpty());
}

// Follows a file through its four steps: ask for a place, send the bytes there, report the upload,
// fetch the file back.
TEST_F(OstrelTest, UploadAndDownloadOneFile) {
  const UploadFilePlace place =
      runTask(client.getUploadFileUrl(QStringLiteral("a.txt"), QStringLiteral("f1")));
  EXPECT_EQ(place.id, "f1");
  const ConsoleCapture console;
  runTask(client.upload(place, bytesFile(), QStringLiteral("text/plain")));
  const auto put = service.requestsTo("/files/f1").front();
  EXPECT_EQ(put.method, "PUT");
  EXPECT_EQ(put.header("Content-Type"), "text/plain");
  // The API token does not go along with the bytes, neither here nor in the download below.
  EXPECT_FALSE(put.hasHeader("Authorization"));
  for (const QString &line : console.lines())
    EXPECT_FALSE(line.contains("signature")) << line.toStdString();

  EXPECT_EQ(runTask(client.fileUploaded(QStringLiteral("f1"))).id, "f1");
  EXPECT_EQ(runTask(downloaded(client, QStringLiteral("f1"))), "bytes");
  // The last request is the one for the bytes, made after the client had asked for the file's
  // address.
  EXPECT_FALSE(service.requests().back().hasHeader("Authorization"));
}

TEST_F(OstrelTest, AFileTooLargeForTheServiceToHoldInMemoryGoesUpAndComesBackWhole) {
  // One and a half times the threshold, so the file surely exceeds it, and 3 bytes more, so it
  // does not end on a round size. The loop below sets each byte, so the uninitialized memory is
  // not read.
  QByteArray bytes(test::kLargeBodyBytes * 3 / 2 + 3, Qt::Uninitialized);
  // The pattern repeats only after 253 bytes, because 7 and 253 have no common factor. A lost or
  // swapped block whose size is a power of two would therefore change the content.
  for (qsizetype i = 0; i < bytes.size(); ++i)
    bytes[i] = char(i * 7 % 253);
  const QString path = folder.filePath(QStringLiteral("video.mp4"));
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
  // The upload opens the file by its path, so bytes still in this object's buffer would be missing
  // from it.
  file.close();
  // The standard limits: the fixture's short ones are for small answers, not for megabytes on a
  // busy machine.
  Ostrel patient(service.baseUrl() + QStringLiteral("/"), tokens, [] { return std::optional<QString>(); });

  const UploadFilePlace place =
      runTask(patient.getUploadFileUrl(QStringLiteral("video.mp4"), QStringLiteral("f4")));
  runTask(patient.upload(place, path, QStringLiteral("video/mp4")));
  // Shows that the service really handled the file as a large one; otherwise the test would prove
  // nothing new.
  EXPECT_TRUE(state.largeFiles.contains(QStringLiteral("f4")));
  EXPECT_EQ(runTask(patient.fileUploaded(QStringLiteral("f4"))).id, "f4");
  EXPECT_EQ(runTask(downloaded(patient, QStringLiteral("f4"))), bytes);
}

TEST_F(OstrelTest, FileTransfersFailSoundly) {
  const UploadFilePlace place =
      runTask(client.getUploadFileUrl(QStringLiteral("a.txt"), QStringLiteral("f2")));
  struct Case {
    ScriptedAnswer answer;
    QString kind;
    QString message;
  };
  // Any refusal by the storage is an internal error with the status in its message. Even 403 gives
  // "Internal", while the same status from an API call gives "Forbidden".
  const QList<Case> uploads = {
      {{.status = 500, .body = "{}"}, "Internal", "Хранилище не приняло файл (500)"},
      {{.status = 403, .body = ""}, "Internal", "Хранилище не приняло файл (403)"},
      {{.neverAnswer = true}, "Timeout", {}},
  };
  for (const Case &c : uploads)
    service.script("PUT", "/files/f2", c.answer);
  for (const Case &c : uploads)
    EXPECT_EQ(failureOf(client.upload(place, bytesFile())), std::pair(c.kind, c.message));
  // A place with a local file address ends as an internal error.
  const UploadFilePlace local{.id = "f2", .upload_url = QUrl::fromLocalFile(QStringLiteral("/tmp/x"))};
  EXPECT_EQ(failureOf(client.upload(local, bytesFile())).first, "Internal");

  service.script("GET", "/files/f2", {.status = 403, .body = "denied"});
  // Second in the queue for this path, so it is kept for the last download of the test. The one
  // for "f3" in between does not use it up.
  service.script("GET", "/files/f2", {.neverAnswer = true});
  EXPECT_EQ(failureOf(downloaded(client, QStringLiteral("f2"))),
            std::pair(QStringLiteral("Internal"), QStringLiteral("Файл недоступен (403)")));
  // The address comes from the service's answer, and one that points to a local file ends as an
  // internal error.
  service.script("GET", "/api/file/f3", {.body = R"({"url":"file:///etc/passwd"})"});
  EXPECT_EQ(failureOf(downloaded(client, QStringLiteral("f3"))).first, "Internal");
  EXPECT_EQ(failureOf(downloaded(client, QStringLiteral("f2"))).first, "Timeout");
}

} // namespace
} // namespace ostrel
