// The board over the real pieces: the replica kept by the running sync against the fake
// service, and the REST client against the same fake.

#include "app/page/board/board_holder.h"
#include "app/session/session_fixture.h"
#include "app/support/fake_dialog_seam.h"
#include "shared/local_ostrel.h"
#include "shared/ostrel.h"
#include "shared/utils/run_detached.h"

#include <nlohmann/json.hpp>

namespace ostrel {
namespace {

using namespace std::chrono_literals;
using namespace ostrel::test;

// Answers without suspending and with the same string each time, so the REST client gets a token
// with no sign-in behind it.
class FixedToken final : public TokenProvider {
public:
  QCoro::Task<std::optional<QString>> getToken() override { co_return QStringLiteral("board-token"); }
};

// Adds to the session fixture what a board needs around it. The two tests differ in the data API
// they hand to parts(): the replica's own after a real sign-in, or a REST client.
class BoardEndToEnd : public SessionFixture {
protected:
  // The lambda keeps a reference to `api`, not a copy, so the API has to outlive the holder built
  // from these parts. In the REST test `rest` is declared before the holder and therefore
  // destroyed after it.
  BoardParts parts(OstrelApi &api) {
    return BoardParts{
        .localMode = localMode,
        .api = [&api]() -> OstrelApi & { return api; },
        .feedback = feedback,
        .dialogs = &dialogs,
        .navigate = [this](const QString &path, bool) { navigations << path; },
        .bindTask = [](const QList<AttachmentView> &, const QString &) {},
        .unlistFromTask = [](const QString &, const QSet<QString> &) {},
        .subscribeMessages =
            [](QStringList types, std::function<void(const NotificationMessageData &)> listener) {
              // The app's real subscription rather than a recorded one, so a message that the fake
              // service sends can travel the same way to the board as in the app.
              return subscribeToMessages(std::move(types), std::move(listener));
            },
        .idempotencyKey = [] { return QStringLiteral("abcdefghij"); },
        .console = [this](const QString &line) { console << line; },
        .reloadDelay = std::chrono::milliseconds(50),
    };
  }
  // Looks through all the push requests recorded since the test began, matching `text` as UTF-8
  // bytes anywhere in a body. It can't tell when a push was made, so a caller should ask for text
  // that no earlier push held.
  bool pushed(const QString &text) const {
    for (const RecordedRequest &request : fake.requestsTo(QStringLiteral("/api/sync-push"))) {
      if (request.body.contains(text.toUtf8()))
        return true;
    }
    return false;
  }

  FakeDialogSeam dialogs;
};

// Goes round the sync in both directions: a drop on the board has to leave in a push request, then
// a row put straight into the service's store has to come back and change a card's title.
TEST_F(BoardEndToEnd, WithTheSyncRunningADropIsPushedAndAnotherDevicesEditReachesTheBoard) {
  seedAccount();
  ProjectMemberRow membership;
  membership.projectId = QStringLiteral("P1");
  membership.memberId = kAccountOwnerId;
  membership.role = QStringLiteral("lead");
  // The membership goes into the service's store before the sign-in, so that it is already there
  // when the account's data is first fetched.
  seed(*accounts.account(kAccountEmail).store, membership, OpType::setProjectMember);
  auto login = makeHolder();
  signInThroughTheScreen(*login);
  // The API is tested first, so the replica is asked for T1 only once local mode is open. The wait
  // also guarantees the non-null API that parts() dereferences below.
  ASSERT_TRUE(
      waitUntil([&] { return localMode.api() && localMode.replica()->task(QStringLiteral("T1")); }, 10s));

  BoardHolder holder(parts(*localMode.api()));
  holder.setKey(QStringLiteral("ABC"));
  holder.start();
  ASSERT_TRUE(waitUntil([&] { return holder.shown() == QStringLiteral("board"); }));
  holder.dropOnCell(QStringLiteral("T1"), QStringLiteral("in_progress"), kAccountOwnerId);
  ASSERT_TRUE(waitUntil([&] { return pushed(QStringLiteral("in_progress")); }, 10s));

  // Another device renames task 2 and the service tells this one to pull.
  FakeSyncStore &store = *accounts.account(kAccountEmail).store;
  // The operation carries a whole row, not just the new title, so the project, number, status and
  // author are filled in too.
  TaskRow renamed;
  renamed.id = QStringLiteral("T2");
  renamed.projectId = QStringLiteral("P1");
  renamed.projectOrder = 2;
  renamed.status = QStringLiteral("open");
  renamed.authorId = kAccountOwnerId;
  renamed.title = QStringLiteral("Переименована");
  // The stamp lies 60'000 ms, one minute, ahead of the clock, which makes the rename newer than
  // anything this test has written to T2 before it.
  renamed.setVersion(HlcStamp{QDateTime::currentMSecsSinceEpoch() + 60'000, 0}, QStringLiteral("0000000c"));
  store.seed(
      OpFromRow::toOp(renamed, QLatin1String(OpType::upsertTask), kAccountOwnerId, newUlid()).toLogJson());
  // The message holds no task data, it only says that there is something to fetch. The row
  // therefore has to be in the store before this is sent, or the pull would find nothing new.
  fake.sendTextToAll(QStringLiteral(
      R"({"title":"ostrel","body":null,"data":{"click_action":"OSTREL_NOTIFICATION_CLICK","type":"sync_dirty","link":""}})"));
  ASSERT_TRUE(waitUntil(
      [&] {
        return holder.state().board->getTask(QStringLiteral("T2"))->title == QStringLiteral("Переименована");
      },
      10s));
}

// Nobody signs in here: the board comes from one scripted answer and each change is a scripted
// POST. The steps build on each other, a drop that succeeds, one that fails, then a new task that
// fails twice.
TEST_F(BoardEndToEnd, InRestModeTheBoardLoadsFromTheServiceAndADropPostsTheStatus) {
  const OstrelUser owner{.id = kAccountOwnerId, .email = kAccountEmail, .name = QStringLiteral("Owner")};
  TaskThumbnailView card(TaskData(QStringLiteral("Задача 1"), QString(), std::nullopt), QStringLiteral("P1"),
                         QStringLiteral("open"), QStringLiteral("T1"));
  // The answer is made by serializing a real BoardState, so it has the shape the client parses
  // without a hand-written JSON copy to keep in step. It holds one project, one open task T1 and
  // one member.
  const BoardState board(
      kAccountOwnerId,
      {ProjectView{.id = QStringLiteral("P1"), .data = {QStringLiteral("ABC"), QStringLiteral("Проект")}}},
      {std::make_shared<TaskView>(card, 1, owner, false, 0, QDateTime::currentDateTimeUtc(),
                                  QList<AttachmentView>{})},
      {UserRole{.project_id = QStringLiteral("P1"), .user = owner}}, std::nullopt);
  fake.script("GET", QStringLiteral("/api/board-by-key"),
              {.body = QByteArray::fromStdString(board.toJson().dump())});
  fake.script("POST", QStringLiteral("/api/update-status"), {.body = R"({"id":"T1"})"});
  Ostrel rest(fake.baseUrl(), std::make_shared<FixedToken>(), [] { return std::nullopt; });

  BoardHolder holder(parts(rest));
  holder.setKey(QStringLiteral("ABC"));
  holder.start();
  ASSERT_TRUE(waitUntil([&] { return holder.shown() == QStringLiteral("board"); }));
  // Exactly one request shows that starting the board loads it once, and the query below shows
  // that the key goes out as typed.
  ASSERT_EQ(fake.requestsTo(QStringLiteral("/api/board-by-key")).size(), 1);
  EXPECT_EQ(fake.requestsTo(QStringLiteral("/api/board-by-key"))
                .first()
                .query.queryItemValue(QStringLiteral("key")),
            QStringLiteral("ABC"));
  holder.dropOnCell(QStringLiteral("T1"), QStringLiteral("solved"), kAccountOwnerId);
  ASSERT_TRUE(waitUntil([&] { return !fake.requestsTo(QStringLiteral("/api/update-status")).isEmpty(); }));
  const QByteArray body = fake.requestsTo(QStringLiteral("/api/update-status")).first().body;
  EXPECT_TRUE(body.contains("\"solved\"")) << body.toStdString();
  EXPECT_TRUE(body.contains(kAccountOwnerId.toUtf8()));
  // An alert could still come while the save is running. Only when no detached task is left does
  // the empty feedback list prove that the drop succeeded quietly.
  ASSERT_TRUE(waitUntil([] { return runningDetached() == 0; }));
  ASSERT_TRUE(feedback.shown.isEmpty());

  // The service fails the next change: the alert names the task, and the card goes back.
  fake.unscript("POST", QStringLiteral("/api/update-status"));
  // The earlier success answer was taken away just above, so that the next status change meets
  // this 500 instead.
  fake.script("POST", QStringLiteral("/api/update-status"), {.status = 500, .body = R"({"error":"down"})"});
  holder.dropOnCell(QStringLiteral("T1"), QStringLiteral("in_progress"), kAccountOwnerId);
  ASSERT_TRUE(waitUntil([&] { return !feedback.shown.isEmpty(); }));
  EXPECT_TRUE(feedback.shown.last().endsWith(QStringLiteral("| Задача 1")))
      << feedback.shown.last().toStdString();
  // The scripted board still has T1 as "open", so "solved" can't come from a fresh load. It is the
  // status left by the first drop, which the holder has to put back.
  EXPECT_EQ(holder.state().board->getTask(QStringLiteral("T1"))->status, QStringLiteral("solved"));

  // Both attempts of a new task carry one idempotency key.
  for (int attempt = 0; attempt < 2; ++attempt)
    fake.script("POST", QStringLiteral("/api/new-task"), {.status = 500, .body = R"({"error":"down"})"});
  // Saving is one call for the test but two requests for the service: the holder tries again by
  // itself after the first 500, which is why two failures are scripted.
  holder.addTask();
  holder.editorSave({{QStringLiteral("title"), QStringLiteral("Новая")}});
  ASSERT_TRUE(waitUntil([&] { return fake.requestsTo(QStringLiteral("/api/new-task")).size() == 2; }));
  for (const RecordedRequest &request : fake.requestsTo(QStringLiteral("/api/new-task"))) {
    const auto json = nlohmann::json::parse(request.body.toStdString());
    // The key is the constant that parts() supplies, so this checks that it reaches both JSON
    // bodies. A missing field becomes an empty string and a failed comparison, not an exception.
    EXPECT_EQ(json.value("idempotency_key", std::string()), "abcdefghij") << request.body.toStdString();
  }
  ASSERT_TRUE(waitUntil([&] { return !dialogs.openNamed(QStringLiteral("TaskEditorDialog.qml")).empty(); }))
      << "the editor opens again with the typed task";
  // The save's and the editor's waits end before the service goes.
  dialogs.dismiss(dialogs.openNamed(QStringLiteral("TaskEditorDialog.qml")).front().id);
  // The holder, the REST client and the fake are about to be destroyed, and a detached task still
  // running could use them.
  EXPECT_TRUE(waitUntil([] { return runningDetached() == 0; }));
}

} // namespace
} // namespace ostrel
