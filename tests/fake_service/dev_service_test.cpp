// The dev service as its own program: it says where it listens, prints each code it issues,
// answers for the account of the token and keeps its accounts in the folder it was given; people
// share projects through it, on as many devices each as they like.

#include "shared/live_socket.h"
#include "shared/local_ostrel.h"
#include "shared/replica/ops.h"
#include "shared/replica/replica.h"
#include "shared/replica/ulid.h"
#include "shared/sync/sync_engine.h"
#include "shared/sync/sync_transport.h"
#include "shared/utils/mentions.h"
#include "support/dev_service_process.h"
#include "support/run_task.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QWebSocket>

#include <map>
#include <memory>
#include <set>

namespace ostrel::test {
namespace {

using Json = nlohmann::ordered_json;

// A status of 0 means that no HTTP status line came back. The body is a discarded JSON value when
// the text was not valid JSON.
struct Answer {
  int status = 0;
  Json body;
};

// Takes ownership of the reply and spins the wait until it is finished. A timeout only marks the
// test as failed and goes on, so the caller still gets an Answer. The last argument of parse turns
// exceptions off: an empty or non-JSON body gives a discarded value instead of a throw.
Answer answerOf(QNetworkReply *sent) {
  const std::unique_ptr<QNetworkReply> reply(sent);
  EXPECT_TRUE(waitUntil([&] { return reply->isFinished(); }));
  const QByteArray text = reply->readAll();
  return Answer{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
                Json::parse(text.constBegin(), text.constEnd(), nullptr, false)};
}

// The token goes into the Authorization header exactly as given, so callers that need the "Bearer
// " form prepend it themselves. An empty token leaves the header out, which is how the sign-in
// requests are sent.
QNetworkRequest requestTo(const QString &url, const QByteArray &token) {
  QNetworkRequest request{QUrl(url)};
  request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
  if (!token.isEmpty())
    request.setRawHeader("Authorization", token);
  return request;
}

Answer post(QNetworkAccessManager &client, const QString &url, const Json &body,
            const QByteArray &token = {}) {
  return answerOf(client.post(requestTo(url, token), QByteArray::fromStdString(body.dump())));
}

Answer get(QNetworkAccessManager &client, const QString &url, const QByteArray &token) {
  return answerOf(client.get(requestTo(url, token)));
}

TEST(DevServiceProgram, PrintsItsAddressAndEachCodeAndKeepsItsAccounts) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  QNetworkAccessManager client;
  // Declared outside the block because it has to outlive the first process: the second one is
  // asked about the same token.
  QByteArray token;
  {
    // This object is gone at the end of the block, before another process is started on the same
    // folder. What the second one knows about the account can then only come from that folder.
    DevServiceProcess service(folder.path());
    const QString listening = service.nextLine();
    // The address must be the very first line. The port is not known in advance, so the base of
    // all later URLs is cut out of this match.
    const QRegularExpressionMatch address =
        QRegularExpression(QStringLiteral("^listening on (http://127\\.0\\.0\\.1:\\d+)$")).match(listening);
    ASSERT_TRUE(address.hasMatch()) << listening.toStdString();
    const QString base = address.captured(1);

    const Answer requested = post(client, base + "/api/request-otp", Json{{"email", "dev@example.com"}});
    ASSERT_EQ(requested.status, 200);
    // This takes the next printed line, so nothing else may be printed between the address and the
    // code. The code has exactly six digits and the pattern is anchored at both ends.
    const QRegularExpressionMatch code =
        QRegularExpression(QStringLiteral("^code for dev@example\\.com: (\\d{6})$"))
            .match(service.nextLine());
    ASSERT_TRUE(code.hasMatch());
    const Answer verified = post(client, base + "/api/verify-otp",
                                 Json{{"track_id", requested.body["track_id"]},
                                      {"code", code.captured(1).toStdString()},
                                      {"app_info", Json::object()}});
    ASSERT_EQ(verified.status, 200);
    EXPECT_EQ(verified.body["user"]["email"], "dev@example.com");
    token = QByteArray::fromStdString(verified.body["token"].get<std::string>());
    EXPECT_EQ(get(client, base + "/api/whoami", token).body["email"], "dev@example.com");
    EXPECT_EQ(post(client, base + "/api/update-settings", Json{{"name", "Разработчик"}}, token).status, 200);
  }

  // Started again on the same folder, it still knows the token and the new name.
  DevServiceProcess again(folder.path());
  const QString base = again.nextLine().section(QLatin1Char(' '), 2);
  EXPECT_EQ(get(client, base + "/api/whoami", token).body["name"], "Разработчик");
  // The token is sent twice, as the one to end and as the one that authorizes the call. That is
  // why repeating the same request is refused with 403 and not answered with 200 again.
  EXPECT_EQ(post(client, base + "/api/sign-out", Json{{"token", token.toStdString()}}, token).status, 200);
  EXPECT_EQ(post(client, base + "/api/sign-out", Json{{"token", token.toStdString()}}, token).status, 403)
      << "the token died";
}

// A sign-in through the code the program printed; the new token.
QByteArray signIn(QNetworkAccessManager &client, DevServiceProcess &service, const QString &email) {
  const QString base = service.baseUrl();
  const Answer requested = post(client, base + "/api/request-otp", Json{{"email", email.toStdString()}});
  // The defaults of value() keep a refusal that is still a JSON object from throwing here. An
  // empty track id then shows up as a failed status below, with the email next to it.
  const Answer verified = post(client, base + "/api/verify-otp",
                               Json{{"track_id", requested.body.value("track_id", "")},
                                    {"code", service.codeFor(email).toStdString()},
                                    {"app_info", Json::object()}});
  EXPECT_EQ(verified.status, 200) << email.toStdString();
  return QByteArray::fromStdString(verified.body.value("token", ""));
}

// Hands out the same token on each call and never refreshes it, so a device whose token has ended
// stays signed out. The coroutine finishes without waiting for anything.
class GivenToken : public TokenProvider {
public:
  explicit GivenToken(QByteArray token) : m_token(QString::fromUtf8(token)) {}
  QCoro::Task<std::optional<QString>> getToken() override { co_return std::optional<QString>(m_token); }

private:
  QString m_token;
};

// Only the unit of the backoff is changed, to one millisecond, so a retry does not hold the test
// up. The other timings keep their defaults.
const SyncEngineTiming kShortTiming{.backoffSecond = std::chrono::milliseconds(1)};

// One device of a person as the app wires it: its replica, its data API, its sync engine and a
// live socket whose "sync_dirty" pokes the engine.
class Device {
public:
  // Builds the device in the order its parts depend on each other, and returns only when the first
  // pull is done and the live socket has its connection id.
  Device(const QString &path, const QString &baseUrl, QByteArray token)
      : tokens(std::make_shared<GivenToken>(token)),
        replica(Replica::open(path, newUlid().right(8).toLower())) {
    // The transport gets a function and not an id, because the socket connects only at the end of
    // this constructor and may get another id later.
    auto transport =
        std::make_unique<HttpSyncTransport>(baseUrl, *tokens, [this] { return socket.connectionId(); });
    engine = std::make_unique<SyncEngine>(*replica, std::move(transport), Clock::system(), kShortTiming);
    // The engine is the context object of both connections, so Qt drops them when the engine is
    // destroyed. The handlers use the engine and would otherwise be left with a dangling pointer.
    QObject::connect(&socket, &LiveSocket::messages, engine.get(), [this](const LiveEvent &event) {
      if (event.data.type == QLatin1String("sync_dirty"))
        engine->poke();
    });
    // A "sync_dirty" sent while there was no socket reached nobody here. Poking on each reported
    // connection picks up what changed in the meantime.
    QObject::connect(&socket, &LiveSocket::connections, engine.get(),
                     [this](const QString &) { engine->poke(); });
    // The bootstrap has to come before the owner is looked up in the journal: a second device of
    // an account must find the member the first one pushed. The other way round it would look into
    // a replica that has pulled nothing yet.
    runTask(engine->bootstrap());
    api = std::make_unique<LocalOstrel>(*replica, runTask(ensureOwnerFromJournal(*replica, std::nullopt)));
    // The inner coroutine lambda is called on the spot and captures nothing, so its frame needs
    // nothing from the lambda object, which is gone as soon as the call returns.
    runTask(socket.connect(baseUrl, tokens, [] {
      return []() -> QCoro::Task<std::optional<LiveSocketAppInfo>> { co_return std::nullopt; }();
    }));
    // EXPECT and not ASSERT, since the fatal macros return from the function and cannot be used in
    // a constructor.
    EXPECT_TRUE(waitUntil([&] { return socket.connectionId().has_value(); }));
  }
  // Both are shut down by hand while all members are still alive, because the handlers and the
  // transport's function reach them through `this`.
  ~Device() {
    engine->stop();
    socket.disconnect();
  }

  // Idle with every op of its own pushed.
  bool settled() const {
    // Idle alone is not enough: an op may have been written that the engine has not started to
    // push. The second half counts the device's own ops beyond the last pushed one. Neither half
    // says that another device's changes have arrived, so tests wait for those separately.
    return engine->state().phase == SyncPhase::idle && replica->ownOpsAfter(engine->pushSeq()) == 0;
  }
  QString owner() const { return api->actorId(); }

  // The order of the members matters. They are destroyed from the last to the first, so the API
  // and the engine go before the socket, the replica and the token provider they work with.
  std::shared_ptr<TokenProvider> tokens;
  std::unique_ptr<Replica> replica;
  LiveSocket socket;
  std::unique_ptr<SyncEngine> engine;
  std::unique_ptr<LocalOstrel> api;
};

QString taskIn(Device &device, const QString &projectId, const QString &title) {
  return runTask(device.api->newTask(projectId, newUlid(), TaskData(title, QString(), std::nullopt)));
}

// The friend is invited while it already has an account, or before it signs up.
class TwoPeopleTest : public ::testing::TestWithParam<bool> {
protected:
  bool friendSignsUpLater() const { return GetParam(); }

  // Declared before the service so that the folder is removed after the service object is gone.
  // The service keeps its data in a subfolder, and the devices' databases lie beside it.
  QTemporaryDir dir;
  DevServiceProcess service{dir.filePath(QStringLiteral("service"))};
  QNetworkAccessManager client;
};

TEST_P(TwoPeopleTest, AnInvitedFriendSharesTheBoardAndLosesItWithItsRole) {
  const QString base = service.baseUrl();
  // The owner signs in on two devices: the first sign-in's token lives on.
  const QByteArray laptopToken = signIn(client, service, QStringLiteral("owner@example.com"));
  Device laptop(dir.filePath(QStringLiteral("laptop.db")), base, laptopToken);
  const QByteArray desktopToken = signIn(client, service, QStringLiteral("owner@example.com"));
  ASSERT_NE(laptopToken, desktopToken);
  // The laptop's member has to be on the service before the desktop bootstraps. Otherwise the
  // desktop finds no member to take over, and the owners compared below differ.
  ASSERT_TRUE(waitUntil([&] { return laptop.settled(); }));
  Device desktop(dir.filePath(QStringLiteral("desktop.db")), base, desktopToken);
  EXPECT_EQ(desktop.owner(), laptop.owner()) << "the second device takes the account's member";

  const QString projectId = runTask(laptop.api->createProject(
      ProjectData{.data = {.key = QStringLiteral("ABC"), .name = QStringLiteral("Доска")}}));
  const QString taskId = taskIn(laptop, projectId, QStringLiteral("Первая"));
  runTask(laptop.api->comment(taskId, QStringLiteral("Начало")));
  // The first count fixes the account's unread epoch, as the app's badge does at its start.
  EXPECT_EQ(laptop.api->unreadTotal(), 0);
  // The desktop must have received the read state fixed on the laptop before the friend writes
  // anything, because both devices are later expected to count exactly one unread comment.
  ASSERT_TRUE(waitUntil([&] { return laptop.settled() && desktop.replica->taskReadVersion().has_value(); }));

  std::unique_ptr<Device> friendDevice;
  QByteArray friendToken;
  // A lambda because the same sign-in happens at one of two places, before or after the
  // invitation, depending on the test's parameter.
  const auto friendSignsIn = [&] {
    friendToken = signIn(client, service, QStringLiteral("friend@example.com"));
    friendDevice = std::make_unique<Device>(dir.filePath(QStringLiteral("friend.db")), base, friendToken);
  };
  if (!friendSignsUpLater()) {
    friendSignsIn();
    EXPECT_EQ(
        post(client, base + "/api/check-user", Json{{"possible_email", " Friend@Example.com "}}, laptopToken)
            .body["email"],
        "friend@example.com");
  } else {
    // Before the sign-up there is no such account to find, yet the invitation below must be
    // accepted all the same.
    EXPECT_EQ(
        post(client, base + "/api/check-user", Json{{"possible_email", "friend@example.com"}}, laptopToken)
            .status,
        404);
  }
  EXPECT_EQ(post(client, base + "/api/invite-member",
                 Json{{"project_id", projectId.toStdString()},
                      {"email", "friend@example.com"},
                      {"role", "employee"}},
                 laptopToken)
                .status,
            200);
  if (friendSignsUpLater())
    friendSignsIn();
  // Set in either branch by now. Taken any earlier, it would dereference a null pointer in the run
  // where the friend signs up later.
  Device &pal = *friendDevice;
  ASSERT_TRUE(
      waitUntil([&] { return pal.replica->task(taskId).has_value() && pal.replica->project(projectId); }));
  // This comment was written before the invitation, so its arrival shows that a new member gets
  // the project's history and not only what comes after joining.
  ASSERT_TRUE(waitUntil([&] { return runTask(pal.api->getTaskComments(taskId)).size() == 1; }));
  EXPECT_FALSE(pal.replica->projectMember(projectId, laptop.owner())->deleted);
  EXPECT_NE(pal.owner(), laptop.owner()) << "the owner's member is not the friend's own";

  // A file of the task: its members may download it.
  const QString fileId = QStringLiteral("file-1");
  // An upload takes three steps: ask for a place, PUT the bytes to the returned address, then
  // report the file as uploaded. Only after that is it attached to the task.
  const Answer place = post(client, base + "/api/create-file-uploading",
                            Json{{"file_id", "file-1"}, {"name", "a.txt"}}, laptopToken);
  // The request is built from the returned address alone and carries no token. The download below
  // works the same way.
  const std::unique_ptr<QNetworkReply> put(
      client.put(QNetworkRequest(QUrl(QString::fromStdString(place.body["upload_url"].get<std::string>()))),
                 QByteArray("bytes")));
  ASSERT_TRUE(waitUntil([&] { return put->isFinished(); }));
  ASSERT_EQ(post(client, base + "/api/file-uploaded", Json{{"file_id", "file-1"}}, laptopToken).status, 200);
  // The 5 is the length of "bytes", the body that was just uploaded.
  laptop.api->attachUploaded(fileId, taskId, std::nullopt, QStringLiteral("a.txt"), std::nullopt, 5,
                             std::nullopt);
  // Once the friend has the attachment, the service must have received the op that ties the file
  // to the task. Asking for the file earlier would race with that push.
  ASSERT_TRUE(waitUntil([&] { return pal.replica->attachment(fileId).has_value(); }));
  const Answer address = get(client, base + "/api/file/file-1", friendToken);
  ASSERT_EQ(address.status, 200);
  const std::unique_ptr<QNetworkReply> download(
      client.get(QNetworkRequest(QUrl(QString::fromStdString(address.body["url"].get<std::string>())))));
  ASSERT_TRUE(waitUntil([&] { return download->isFinished(); }));
  EXPECT_EQ(download->readAll(), "bytes");

  // The friend mentions the owner: both of the owner's devices count it until one reads it.
  const QString ownerName =
      QString::fromStdString(get(client, base + "/api/whoami", laptopToken).body["name"].get<std::string>());
  // One comment that is also a mention, so each device should count one unread mention and one
  // unread comment for it.
  runTask(pal.api->comment(taskId, mentionLink(laptop.owner(), ownerName) + QStringLiteral(" глянь")));
  for (Device *device : {&laptop, &desktop}) {
    ASSERT_TRUE(waitUntil([&] { return device->api->unreadMentionCount(projectId) == 1; }));
    EXPECT_EQ(device->api->unreadCommentsOf(projectId, taskId), 1);
  }
  // Marked on the laptop only. The desktop can get to zero in no way other than through the sync.
  laptop.api->markTaskCommentsRead(projectId, taskId);
  laptop.api->markTaskRead(projectId, taskId);
  for (Device *device : {&laptop, &desktop}) {
    ASSERT_TRUE(waitUntil([&] { return device->api->unreadMentionCount(projectId) == 0; }));
    EXPECT_EQ(device->api->unreadCommentsOf(projectId, taskId), 0);
  }

  // Removed, the friend gets nothing of the project any more, and what it pushes there is dropped.
  runTask(laptop.api->editProject(
      projectId, ProjectData{.data = {.key = QStringLiteral("ABC"), .name = QStringLiteral("Доска")},
                             .deleted_participants = {pal.owner()}}));
  // The friend does learn of its own removal. Waiting for it ensures that the service knows of the
  // removal before the two tasks below are written.
  ASSERT_TRUE(waitUntil([&] { return pal.replica->projectMember(projectId, pal.owner())->deleted; }));
  const QString later = taskIn(laptop, projectId, QStringLiteral("После"));
  // The friend's local replica still takes the task. Its push is what the service has to drop.
  const QString sneaked = taskIn(pal, projectId, QStringLiteral("Тайком"));
  // That the friend settles at all shows that dropped ops count as pushed. Its engine does not
  // keep retrying them.
  ASSERT_TRUE(waitUntil(
      [&] { return desktop.replica->task(later).has_value() && pal.settled() && laptop.settled(); }));
  // One more round on both devices before checking that something is absent. Without it a missing
  // task could simply be one that has not been pulled yet.
  runTask(pal.engine->idle());
  pal.engine->poke();
  ASSERT_TRUE(waitUntil([&] { return pal.settled(); }));
  runTask(desktop.engine->idle());
  desktop.engine->poke();
  ASSERT_TRUE(waitUntil([&] { return desktop.settled(); }));
  EXPECT_FALSE(pal.replica->task(later)) << "nothing after the removal";
  EXPECT_FALSE(desktop.replica->task(sneaked)) << "a push into a project without a role is dropped";
  // The same request with the same token was answered with 200 while the friend had its role.
  EXPECT_EQ(get(client, base + "/api/file/file-1", friendToken).status, 404);
  EXPECT_TRUE(laptop.settled() && desktop.settled()) << "both of the owner's devices still sync";
}

// Bool() gives false and then true, so the whole scenario runs once with an existing account and
// once with a later sign-up.
INSTANTIATE_TEST_SUITE_P(ExistingOrLater, TwoPeopleTest, ::testing::Bool());

// An op as a device of the account writes it.
Json opOf(VersionedRow &row, const char *type, const QString &actor) {
  // Shared by all calls in the process: the time part stays fixed and the counter runs 1, 2, 3.
  // Each op is therefore newer than those made before it, and Bob's writes cannot lose to Ann's
  // rows merely by being older.
  static qint64 counter = 0;
  row.setVersion(HlcStamp{1'700'000'000'000, ++counter}, QStringLiteral("0000000a"));
  return OpFromRow::toOp(row, QLatin1String(type), actor, newUlid()).toLogJson();
}

// The ops of the account's pull from the start, by op id.
std::map<std::string, Json> pulledBy(QNetworkAccessManager &client, const QString &base,
                                     const QByteArray &token) {
  // Reads a single page and does not follow up on further ones, so it holds the whole pull only
  // while the account has no more than 1000 ops.
  const Answer page = get(client, base + "/api/sync-pull?since=0&limit=1000", "Bearer " + token);
  EXPECT_EQ(page.status, 200);
  std::map<std::string, Json> ops;
  for (const Json &op : page.body["ops"])
    ops[op["op_id"].get<std::string>()] = op;
  return ops;
}

TEST(DevServiceProgram, PushesCountOnlyWhereThePusherHasARoleAndOwnMembersReachOthersAsPeople) {
  QTemporaryDir folder;
  QNetworkAccessManager client;
  DevServiceProcess service(folder.path());
  const QString base = service.baseUrl();
  const QByteArray ann = signIn(client, service, QStringLiteral("ann@example.com"));
  const QByteArray bob = signIn(client, service, QStringLiteral("bob@example.com"));
  // Expects 200 even when ops in the batch get dropped: the service does not report a missing role
  // through the status.
  const auto push = [&](const QByteArray &token, const Json &ops) {
    EXPECT_EQ(post(client, base + "/api/sync-push", Json{{"ops", ops}}, "Bearer " + token).status, 200);
  };

  // Ann's own member row, a shared project with a task and a project of her own.
  MemberRow annMember;
  annMember.id = QStringLiteral("M-ann");
  annMember.kind = QStringLiteral("human");
  annMember.name = QStringLiteral("Ann on her device");
  annMember.isOwner = true;
  const Json annOwn = opOf(annMember, OpType::setMember, annMember.id);
  Json ops = Json::array({annOwn});
  // Keeps Ann's task rows by project, so that Bob can later write to the same task ids.
  std::map<QString, Json> tasks;
  for (const QString &projectId : {QStringLiteral("P-shared"), QStringLiteral("P-ann")}) {
    ProjectRow project;
    project.id = projectId;
    // "P-shared" gets the key "RED" and "P-ann" gets "ANN". Their tasks are called "T-P-shared"
    // and "T-P-ann".
    project.key = projectId.right(3).toUpper();
    project.name = projectId;
    ops.push_back(opOf(project, OpType::upsertProject, annMember.id));
    ProjectMemberRow role;
    role.projectId = projectId;
    role.memberId = annMember.id;
    role.role = QStringLiteral("lead");
    ops.push_back(opOf(role, OpType::setProjectMember, annMember.id));
    TaskRow task;
    task.id = QStringLiteral("T-") + projectId;
    task.projectId = projectId;
    task.status = QStringLiteral("open");
    task.authorId = annMember.id;
    task.title = projectId;
    ops.push_back(opOf(task, OpType::upsertTask, annMember.id));
    tasks[projectId] = task.toJson();
  }
  push(ann, ops);
  // Bob is invited to one of Ann's two projects only. The other one serves to show what he must
  // neither see nor change.
  ASSERT_EQ(post(client, base + "/api/invite-member",
                 Json{{"project_id", "P-shared"}, {"email", "bob@example.com"}, {"role", "employee"}}, ann)
                .status,
            200);

  // Bob sees Ann as a person, not as his owner, named as her account is.
  std::map<std::string, Json> pulled = pulledBy(client, base, bob);
  // The op keeps its id on the way to Bob although its payload is changed for him, so it can be
  // looked up by the id Ann pushed.
  ASSERT_TRUE(pulled.count(annOwn["op_id"].get<std::string>()));
  const Json &annSeen = pulled[annOwn["op_id"].get<std::string>()]["payload"];
  EXPECT_EQ(annSeen["is_owner"], 0);
  // Not "Ann on her device", the name in the row she pushed: other people get the name and email
  // of her account.
  EXPECT_EQ(annSeen["name"], "ann");
  EXPECT_EQ(annSeen["email"], "ann@example.com");
  EXPECT_EQ(pulledBy(client, base, ann)[annOwn["op_id"].get<std::string>()]["payload"]["is_owner"], 1)
      << "Ann's own devices keep it as their owner";
  std::set<std::string> bobsEntities;
  for (const auto &[id, op] : pulled)
    bobsEntities.insert(op["entity_id"].get<std::string>());
  EXPECT_TRUE(bobsEntities.count("T-P-shared"));
  EXPECT_FALSE(bobsEntities.count("T-P-ann")) << "nothing of a project without his role";
  // Ann's member reaches Bob with is_owner 0, so the only member op with a 1 in his pull is his
  // own. He has pushed nothing yet, so the service itself must have made it.
  const std::optional<Json> bobOwn = [&]() -> std::optional<Json> {
    for (const auto &[id, op] : pulled)
      if (op["op_type"] == OpType::setMember && op["payload"]["is_owner"] == 1)
        return op;
    return std::nullopt;
  }();
  ASSERT_TRUE(bobOwn) << "the invitation made Bob's member";
  const QString bobMember = QString::fromStdString(bobOwn->at("entity_id").get<std::string>());

  // Bob writes where he has a role, and tries where he has none and Ann's own member row.
  CommentRow comment;
  comment.id = QStringLiteral("C-bob");
  comment.taskId = QStringLiteral("T-P-shared");
  comment.authorId = bobMember;
  comment.message = QStringLiteral("привет");
  const Json kept = opOf(comment, OpType::upsertComment, bobMember);
  CommentRow sneaked = comment;
  sneaked.id = QStringLiteral("C-sneaked");
  sneaked.taskId = QStringLiteral("T-P-ann");
  // The same task id as Ann's with another title, so this is an attempt to overwrite and not to
  // add.
  TaskRow moved = TaskRow::fromJson(tasks[QStringLiteral("P-ann")]);
  moved.title = QStringLiteral("renamed by Bob");
  ProjectRow project;
  project.id = QStringLiteral("P-ann");
  project.key = QStringLiteral("BOB");
  project.name = QStringLiteral("Bob's now");
  // If this were accepted, Bob would gain a role in Ann's project by his own word, and his other
  // writes there could pass after it.
  ProjectMemberRow selfInvited;
  selfInvited.projectId = QStringLiteral("P-ann");
  selfInvited.memberId = bobMember;
  selfInvited.role = QStringLiteral("lead");
  // Names the project where Bob does have a role, but for a task that lies in Ann's own one.
  // Checking only the project written in the op would let it through.
  TaskRow intoShared = TaskRow::fromJson(tasks[QStringLiteral("P-ann")]);
  intoShared.projectId = QStringLiteral("P-shared");
  MemberRow renamedAnn = annMember;
  renamedAnn.name = QStringLiteral("Bob was here");
  // The order matters to the last check of this test, which takes the role row by its index 3.
  const Json dropped = Json::array(
      {opOf(sneaked, OpType::upsertComment, bobMember), opOf(moved, OpType::upsertTask, bobMember),
       opOf(project, OpType::upsertProject, bobMember),
       opOf(selfInvited, OpType::setProjectMember, bobMember),
       opOf(intoShared, OpType::upsertTask, bobMember), opOf(renamedAnn, OpType::setMember, bobMember)});
  Json bobsOps = dropped;
  // The permitted comment travels in the same batch as the six forbidden ops, so the service has
  // to decide op by op and not for the push as a whole.
  bobsOps.insert(bobsOps.begin(), kept);
  push(bob, bobsOps);
  EXPECT_EQ(service.lineAfter(QStringLiteral("dropped ")),
            QStringLiteral("6 ops of bob@example.com for projects it has no role in"));

  const std::map<std::string, Json> annPulls = pulledBy(client, base, ann);
  EXPECT_TRUE(annPulls.count(kept["op_id"].get<std::string>()));
  for (const Json &op : dropped)
    EXPECT_FALSE(annPulls.count(op["op_id"].get<std::string>())) << op.dump();
  // Looked up from Bob's side as well: the refused role is not handed back even to the one who
  // pushed it.
  EXPECT_FALSE(pulledBy(client, base, bob).count(dropped[3]["op_id"].get<std::string>()))
      << "no role came of it";
}

TEST(DevServiceProgram, RevokeEndsEverySignInOfTheAccount) {
  QTemporaryDir folder;
  QNetworkAccessManager client;
  QByteArray first;
  QByteArray second;
  {
    DevServiceProcess service(folder.path());
    first = signIn(client, service, QStringLiteral("dev@example.com"));
    second = signIn(client, service, QStringLiteral("dev@example.com"));
    const QByteArray other = signIn(client, service, QStringLiteral("other@example.com"));
    // The live sockets of the apps signed in with them.
    const auto socketFor = [&](const QByteArray &token) {
      // Opens a live socket as an app would: the http base becomes a ws address with the path /ws,
      // and the token travels in the query, not in a header.
      auto socket = std::make_unique<QWebSocket>();
      QUrl url(service.baseUrl() + QStringLiteral("/ws"));
      url.setScheme(QStringLiteral("ws"));
      url.setQuery(QStringLiteral("token=") + QString::fromUtf8(token));
      socket->open(url);
      EXPECT_TRUE(waitUntil([&] { return socket->state() == QAbstractSocket::ConnectedState; }));
      return socket;
    };
    const std::unique_ptr<QWebSocket> revokedSocket = socketFor(first);
    const std::unique_ptr<QWebSocket> otherSocket = socketFor(other);
    // A second process on the folder the running service uses. The email is written partly in
    // capitals and still has to match the account.
    DevServiceProcess revoke(folder.path(), {QStringLiteral("--revoke"), QStringLiteral("DEV@example.com")});
    EXPECT_TRUE(revoke.nextLine().startsWith(QStringLiteral("ended 2 sign-ins")));
    ASSERT_TRUE(revoke.waitForExit());
    // The running service refuses them at once, and closes their sockets so that their apps
    // find out without waiting for a change of their own.
    for (const QByteArray &token : {first, second})
      EXPECT_EQ(get(client, service.baseUrl() + "/api/whoami", token).status, 403);
    EXPECT_EQ(get(client, service.baseUrl() + "/api/whoami", other).status, 200);
    EXPECT_TRUE(waitUntil([&] { return revokedSocket->state() == QAbstractSocket::UnconnectedState; }));
    // Checked only after the revoked socket has closed, so a service that closed all of its
    // sockets would be noticed here.
    EXPECT_EQ(otherSocket->state(), QAbstractSocket::ConnectedState);
  }
}

TEST(DevServiceProgram, DeletingTheAccountEndsEveryOneOfItsSignIns) {
  QTemporaryDir folder;
  QNetworkAccessManager client;
  DevServiceProcess service(folder.path());
  const QString base = service.baseUrl();
  const QByteArray first = signIn(client, service, QStringLiteral("dev@example.com"));
  const QByteArray second = signIn(client, service, QStringLiteral("dev@example.com"));
  const QByteArray other = signIn(client, service, QStringLiteral("other@example.com"));

  // The request is made with the second token, and the first one has to end with it.
  const Answer deleted = post(client, base + "/api/delete-account", Json::object(), second);
  EXPECT_EQ(deleted.status, 200);
  EXPECT_EQ(deleted.body, Json::object());
  // This route is given the token in the "Bearer " form while whoami gets it bare, so both ways of
  // signing a request are checked.
  const auto pull = [&](const QByteArray &token) {
    return get(client, base + "/api/sync-pull?since=0&limit=10", "Bearer " + token).status;
  };
  for (const QByteArray &token : {first, second}) {
    EXPECT_EQ(get(client, base + "/api/whoami", token).status, 403);
    EXPECT_EQ(pull(token), 403);
  }
  EXPECT_EQ(get(client, base + "/api/whoami", other).status, 200);
  EXPECT_EQ(pull(other), 200);
}

} // namespace
} // namespace ostrel::test
