/*
 * Puts a scriptable layer between a board and a real local replica. A call from the board reaches
 * ScriptedApi, which may log it, fail it, hold it or delay it, and then goes on to the API that
 * local mode has at that moment. SetUp opens the replica, seeds it and completes the bootstrap
 * before a test body runs. Tests act on the board from outside with task(), which writes to the
 * replica, and `events`, which plays an in-app message. They read results from the recorded lists,
 * or with stored(), which bypasses the board's own state.
 */
#pragma once

// A signed-in account over a temporary replica, with the rows the board tests need, and a
// data API that forwards to the replica's but can be told to fail a call.

#include "app/local/local_mode.h"
#include "app/page/board/board_holder.h"
#include "app/page/projects/projects_seed.h"
#include "app/support/fake_dialog_seam.h"
#include "app/support/recording_feedback.h"
#include "app/support/scoped_language.h"
#include "platform/preferences.h"
#include "shared/local_ostrel.h"
#include "support/run_task.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <QCoro/QCoroTimer>

#include <QSet>
#include <QTemporaryDir>

#include <memory>

namespace ostrel::test {

inline const QString kBoardOwnerEmail = QStringLiteral("owner@example.com");
inline const QString kAbcId = QStringLiteral("P-abc");
inline const QString kXyzId = QStringLiteral("P-xyz");

// The replica's data API, whose named calls fail with a server error while listed, or wait
// for `release()` while held.
class ScriptedApi : public OstrelApi {
public:
  // Takes a function rather than a reference because the fixture builds this object before SetUp
  // opens local mode. The inner API is looked up again at each forwarded call.
  explicit ScriptedApi(std::function<OstrelApi &()> inner) : m_inner(std::move(inner)) {}

  // Holds method names without arguments, such as "newTask". A listed name fails at every call
  // until it is removed, so an automatic second attempt fails too. Methods that don't call check()
  // ignore it.
  QSet<QString> failing;
  // Looked up by getBoardByKey, getTaskComments, newTask and comment; another name in here has no
  // effect.
  QSet<QString> held;
  // Entries are a method name, mostly followed by arguments, as in "editTask T1". They are written
  // before the failure check, so failed attempts count as well. Methods that simply forward leave
  // no entry.
  QStringList calls;
  // How long a board takes to come.
  std::chrono::milliseconds boardDelay{0};

  // The held calls go on.
  void release() { held.clear(); }

  QCoro::Task<OstrelUser> whoami() override {
    // This override isn't a coroutine, so a listed failure is thrown by the call itself, before
    // there is a task to await. A caller has to have the call, not just the await, inside its try
    // block.
    check(QStringLiteral("whoami"));
    return m_inner().whoami();
  }
  QCoro::Task<QList<ProjectView>> getProjects() override { return m_inner().getProjects(); }
  QCoro::Task<Project> getProject(QString id) override { return m_inner().getProject(id); }
  QCoro::Task<BoardState> getBoardByKey(QString key, std::optional<QString> projectId,
                                        std::optional<bool> archive) override {
    calls << QStringLiteral("getBoardByKey ") + key;
    check(QStringLiteral("getBoardByKey"));
    // Failure has been decided above, before the wait: listing the name while the call is held no
    // longer fails it. Holding also wins over boardDelay, which a released call skips. The lambda
    // copies the arguments because it runs after this function has returned.
    if (held.contains(QStringLiteral("getBoardByKey")))
      return afterRelease(QStringLiteral("getBoardByKey"),
                          [=, this] { return m_inner().getBoardByKey(key, projectId, archive); });
    if (boardDelay.count() == 0)
      return m_inner().getBoardByKey(key, projectId, archive);
    // The inner call is made now, and a QCoro task starts at once, so the delay holds back the
    // answer and not the start of the read.
    return later(boardDelay, m_inner().getBoardByKey(key, projectId, archive));
  }
  QCoro::Task<BoardState> getPersonalBoard() override {
    calls << QStringLiteral("getPersonalBoard");
    return m_inner().getPersonalBoard();
  }
  QCoro::Task<QList<OstrelUser>> getPossibleParticipants() override {
    return m_inner().getPossibleParticipants();
  }
  QCoro::Task<QList<CommentView>> getTaskComments(QString id) override {
    calls << QStringLiteral("getTaskComments ") + id;
    check(QStringLiteral("getTaskComments"));
    if (held.contains(QStringLiteral("getTaskComments")))
      return afterRelease(QStringLiteral("getTaskComments"),
                          [=, this] { return m_inner().getTaskComments(id); });
    return m_inner().getTaskComments(id);
  }
  QCoro::Task<MyAgents> getMyAgents() override { return m_inner().getMyAgents(); }
  QCoro::Task<QString> createProject(ProjectData project) override {
    return m_inner().createProject(project);
  }
  QCoro::Task<> editProject(QString id, ProjectData project) override {
    return m_inner().editProject(id, project);
  }
  QCoro::Task<QString> newTask(QString projectId, QString key, TaskData task) override {
    calls << QStringLiteral("newTask ") + key;
    check(QStringLiteral("newTask"));
    if (held.contains(QStringLiteral("newTask")))
      return afterRelease(QStringLiteral("newTask"),
                          [=, this] { return m_inner().newTask(projectId, key, task); });
    return m_inner().newTask(projectId, key, task);
  }
  QCoro::Task<QString> editTask(QString id, TaskData task) override {
    calls << QStringLiteral("editTask ") + id;
    check(QStringLiteral("editTask"));
    return m_inner().editTask(id, task);
  }
  QCoro::Task<QString> updateStatus(QString id, QString status, std::optional<QString> performer) override {
    // A missing performer is logged as "-", so moving T1 to the backlog with nobody on it reads
    // "updateStatus T1 backlog -".
    calls << QStringLiteral("updateStatus %1 %2 %3").arg(id, status, performer.value_or(QStringLiteral("-")));
    check(QStringLiteral("updateStatus"));
    return m_inner().updateStatus(id, status, performer);
  }
  QCoro::Task<QString> comment(QString id, QString message) override {
    calls << QStringLiteral("comment ") + id;
    if (held.contains(QStringLiteral("comment")))
      return afterRelease(QStringLiteral("comment"), [=, this] {
        // Unlike the other held calls, this one checks for failure after the release, so a test
        // can decide the outcome while the comment is still on its way. The exception then comes
        // out of the awaited task.
        check(QStringLiteral("comment"));
        return m_inner().comment(id, message);
      });
    check(QStringLiteral("comment"));
    return m_inner().comment(id, message);
  }
  QCoro::Task<> editComment(QString id, QString message) override {
    calls << QStringLiteral("editComment ") + id;
    check(QStringLiteral("editComment"));
    return m_inner().editComment(id, message);
  }
  QCoro::Task<> deleteComment(QString id) override {
    calls << QStringLiteral("deleteComment ") + id;
    check(QStringLiteral("deleteComment"));
    return m_inner().deleteComment(id);
  }
  QCoro::Task<> setTaskLike(TaskLike like) override {
    calls << QStringLiteral("setTaskLike %1 %2").arg(like.task_id).arg(like.status);
    check(QStringLiteral("setTaskLike"));
    return m_inner().setTaskLike(like);
  }
  QCoro::Task<> moveSolvedToClosed(QString projectId) override {
    calls << QStringLiteral("moveSolvedToClosed");
    check(QStringLiteral("moveSolvedToClosed"));
    return m_inner().moveSolvedToClosed(projectId);
  }
  QCoro::Task<CreatedAgent> createAgent(QString name) override { return m_inner().createAgent(name); }
  QCoro::Task<> renameAgent(QString id, QString name) override { return m_inner().renameAgent(id, name); }
  QCoro::Task<> deleteAgent(QString id) override { return m_inner().deleteAgent(id); }

private:
  static QCoro::Task<BoardState> later(std::chrono::milliseconds delay, QCoro::Task<BoardState> board) {
    co_await QCoro::sleepFor(delay);
    co_return co_await std::move(board);
  }
  // Polls `held` every 10 ms and makes the call only after the name is gone, so it sees the data
  // as of the release. The coroutine keeps its own copies of the name and the callable, but reads
  // `held` through this object, which must stay alive while a call waits.
  template <typename Call> auto afterRelease(QString name, Call call) -> decltype(call()) {
    while (held.contains(name))
      co_await QCoro::sleepFor(std::chrono::milliseconds(10));
    auto calling = call();
    co_return co_await std::move(calling);
  }
  // The method name becomes part of the message, and tests find it again in what the board logs,
  // as in "newTask failed".
  void check(const QString &call) const {
    if (failing.contains(call))
      throw InternalServerError(call + QStringLiteral(" failed"));
  }
  std::function<OstrelApi &()> m_inner;
};

// Fields of a seeded task beyond its number and title.
struct SeedTask {
  QString status = QStringLiteral("open");
  std::optional<QString> performer;
  std::optional<qint64> deadlineMs;
  // Becomes the row's projectOrder, the number in the task's key: 7 in project ABC is opened as
  // ABC-7.
  std::optional<qint64> number;
};

class BoardFixture : public ::testing::Test {
protected:
  // The order matters: seed() dereferences the replica, so it has to be opened first, and the
  // members and both projects are in place before the bootstrap is completed.
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    runTask(localMode.openForBootstrap(kBoardOwnerEmail));
    seed().members(kBoardOwnerEmail);
    seed().project(kAbcId, QStringLiteral("ABC"), QStringLiteral("Альфа"));
    seed().project(kXyzId, QStringLiteral("XYZ"), QStringLiteral("Икс"));
    runTask(localMode.completeBootstrap(kBoardOwnerEmail));
  }

  ProjectsSeed seed() {
    // The number passed on grows by 1'000'000 at each call: 1'700'001'000'000, then
    // 1'700'002'000'000. Later seeds thus rank after earlier ones, and a task seeded twice under
    // one id ends up with the second row.
    return ProjectsSeed(*localMode.replica(), ++seedCalls * 1'000'000 + 1'700'000'000'000);
  }
  // A task another device made.
  void task(const QString &id, const QString &projectId, const QString &title, const SeedTask &fields = {}) {
    // Writes the complete row, so seeding an id again without a field clears it. That is how a
    // test takes a performer away.
    TaskRow row;
    row.id = id;
    row.projectId = projectId;
    row.projectOrder = fields.number;
    row.status = fields.status;
    row.authorId = kSeedAnnId;
    row.performerId = fields.performer;
    row.deadline = fields.deadlineMs;
    row.title = title;
    row.createdAt = 1'700'000'000'000;
    seed().apply(row, OpType::upsertTask);
  }
  // Reads the replica directly, which tells a change that was really saved from one the board only
  // shows ahead of its save.
  std::optional<TaskRow> stored(const QString &id) const { return localMode.replica()->task(id); }
  // The op types this device logged, in order.
  QStringList ownOps() const {
    QStringList types;
    for (const PendingOp &pending : localMode.replica()->opsSince(0))
      types << pending.op.opType;
    return types;
  }

  // Over the fixture's local mode, or over `mode`.
  BoardParts parts(LocalMode *mode = nullptr) {
    // `mode` replaces local mode alone; data calls still go through the fixture's ScriptedApi and
    // so to the fixture's own replica.
    return BoardParts{
        .localMode = mode ? *mode : localMode,
        .api = [this]() -> OstrelApi & { return api; },
        .feedback = feedback,
        .dialogs = &dialogs,
        .navigate =
            [this](const QString &path, bool replace) {
              navigations << path + (replace ? QStringLiteral(" replace") : QString());
            },
        .bindTask = [this](const QList<AttachmentView> &, const QString &taskId) { bound << taskId; },
        .unlistFromTask = [this](const QString &taskId, const QSet<QString> &) { unlisted << taskId; },
        .subscribeMessages =
            [this](QStringList types, std::function<void(const NotificationMessageData &)> listener) {
              // The board's own; a task view it opens subscribes to comments.
              if (types.contains(QStringLiteral("new_task"))) {
                // There is one slot, so after several boards have been opened `events` reaches the
                // latest. The subscription returned below is empty and doesn't clear the slot, so
                // `events` must not be called once that board is gone.
                eventTypes = types;
                events = std::move(listener);
              }
              return MessageSubscription();
            },
        .idempotencyKey = [this] { return QStringLiteral("Key%1abcdefghij").arg(++keys).left(10); },
        .console = [this](const QString &line) { console << line; },
        .reloadDelay = reloadDelay,
    };
  }
  // A holder of `key` (none: the personal board), started and loaded.
  std::unique_ptr<BoardHolder> open(const QString &key, bool archive = false) {
    // Returns once the state is no longer "loading", which may mean a board, the chooser or an
    // error, so callers check shown() when it matters. The key and archive flag are set before
    // start(), which begins the load.
    auto holder = std::make_unique<BoardHolder>(parts());
    holder->setKey(key);
    holder->setArchive(archive);
    holder->start();
    EXPECT_TRUE(waitUntil([&] { return holder->shown() != QStringLiteral("loading"); }));
    return holder;
  }
  QStringList cardTitles(const TaskCellModel *cell) const {
    QStringList titles;
    for (const CardFace &face : cell->cards())
      titles << face.title;
    return titles;
  }

  // The texts the tests read are the Russian ones.
  Language russian{true};
  // Declared before localMode, which takes its path when built; being destroyed in reverse order,
  // the directory is removed after local mode has let go of it.
  QTemporaryDir dir;
  MemoryPreferences preferences;
  LocalMode localMode{preferences, dir.path()};
  ScriptedApi api{[this]() -> OstrelApi & { return *localMode.api(); }};
  RecordingFeedback feedback;
  FakeDialogSeam dialogs;
  // Copied into the parts when a holder is made, so a test has to change it before calling open().
  std::chrono::milliseconds reloadDelay{60};
  QStringList navigations;
  QStringList bound;
  QStringList unlisted;
  QStringList console;
  QStringList eventTypes;
  std::function<void(const NotificationMessageData &)> events;
  // Numbers the idempotency keys, which are cut to ten characters: "Key1abcdef", then
  // "Key2abcdef". A second request for a key would therefore show as a different one.
  int keys = 0;
  int seedCalls = 0;
};

} // namespace ostrel::test
