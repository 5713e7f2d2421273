/*
 * Exercises the board model's lookups, filters, edits, removals and JSON form with Google Test.
 * Small builders turn literals into users, roles and two kinds of card: light TaskThumbnailView
 * cards and full TaskView cards, the second built on top of the first. The fixture mixes both
 * kinds in one BoardState, and the expected lists depend on the order, ids, keys and statuses
 * given there. An edit puts another card object into the list, so a pointer fetched earlier keeps
 * its old values. Google Test builds a new fixture for each test, so edits made in one never reach
 * another.
 */
#include "shared/model/board_state.h"

#include "shared/utils/errors.h"
#include "test_printers.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

// Both instants are fixed and in UTC, so the deadline expected in the JSON test does not depend on
// the machine's clock or time zone.
const QDateTime kCreated(QDate(2024, 5, 1), QTime(10, 0), Qt::UTC);
const QDateTime kDeadline(QDate(2024, 6, 1), QTime(12, 0), Qt::UTC);

OstrelUser user(const char *id, const char *name) {
  return OstrelUser{.id = QString::fromLatin1(id),
                    .email = QString::fromLatin1(id) + QStringLiteral("@x.io"),
                    .name = QString::fromLatin1(name),
                    .registered = true};
}

// The employee default leaves only the viewer's lead role in p1 spelled out, which is the one
// findViewerRole is checked against.
UserRole role(const char *projectId, const OstrelUser &u, ProjectRoleType type = ProjectRoleType::employee) {
  return UserRole{QString::fromLatin1(projectId), u, type};
}

// A null pointer stands for an absent value, while "" would give a present but empty string. The
// lookup table below relies on this to say that no task is expected.
std::optional<QString> text(const char *value) {
  return value ? std::optional(QString::fromLatin1(value)) : std::nullopt;
}

TaskThumbnailView plain(const char *id, const char *projectId, const char *status, const char *performer,
                        const char *idempotencyKey) {
  TaskThumbnailView card(TaskData(QStringLiteral("plain"), QString(), text(performer), kDeadline, {"f1"}),
                         QString::fromLatin1(projectId), QString::fromLatin1(status), text(id),
                         text(idempotencyKey));
  card.unreadComments = 2;
  return card;
}

// Starts from a plain card without an idempotency key, then sets values that differ from that
// card's own. The plain card lists attachment f1 and the full task gets file a1, so tests can tell
// which of the two a TaskView reports.
TaskCard full(const char *id, const char *projectId, const char *status, const char *performer,
              std::optional<int> number) {
  TaskThumbnailView card = plain(id, projectId, status, performer, nullptr);
  card.title = QStringLiteral("full ") + QString::fromLatin1(id);
  card.unreadMention = true;
  const AttachmentView file{.id = QStringLiteral("a1"), .original_file_name = QStringLiteral("a.png")};
  return std::make_shared<TaskView>(card, number, user("v", "Zed"), true, 4, kCreated,
                                    QList<AttachmentView>{file});
}

// Members are initialised in the order they are declared, so the users and projects have to stay
// above board, whose initialiser uses them.
class BoardStateTest : public testing::Test {
protected:
  // The viewer "v" (named Zed, so last by name) performs in both projects.
  const OstrelUser viewer = user("v", "Zed");
  const OstrelUser bob = user("b", "Bob");
  const OstrelUser ann = user("a", "Ann");
  const OstrelUser carl = user("c", "Carl");
  const ProjectView ab{.id = QStringLiteral("p1"), .data = {QStringLiteral("AB"), QStringLiteral("Shop")}};
  const ProjectView cd{.id = QStringLiteral("p2"), .data = {QStringLiteral("CD"), QStringLiteral("Site")}};

  // The order here is part of the expected results: t1 is at index 0, t3 at 2 and t4 at 3. The
  // card t3 and the last one, which has no id, share the key k1, so a removal by that key must
  // take both. Number 12 exists only in p1. The only solved card is t3, which is also Ann's only
  // task. The viewer's role in p2 is listed before the one in p1, and the order of performers
  // follows from that.
  BoardState board{QStringLiteral("v"),
                   {ab, cd},
                   {
                       full("t1", "p1", "open", "b", 12),
                       full("t2", "p1", "in_progress", "v", std::nullopt),
                       std::make_shared<TaskThumbnailView>(plain("t3", "p1", "solved", "a", "k1")),
                       full("t4", "p2", "open", "v", 3),
                       full("t5", "p2", "need_info", "c", 4),
                       std::make_shared<TaskThumbnailView>(plain(nullptr, "p1", "open", nullptr, "k2")),
                       full("t7", "p1", "closed", "c", 7),
                       std::make_shared<TaskThumbnailView>(plain(nullptr, "p1", "open", nullptr, "k1")),
                   },
                   {role("p1", bob), role("p2", viewer), role("p1", ann),
                    role("p1", viewer, ProjectRoleType::lead), role("p2", carl), role("p1", carl)},
                   QStringLiteral("t1")};

  // Cards without an id show up as "~" plus their key, so "~k2" cannot be mistaken for a task id.
  // The inner value_or is needed because the argument is evaluated even when the card has an id,
  // and full cards have no key.
  QStringList ids() const {
    QStringList result;
    for (const TaskCard &card : board.tasks())
      result.append(card->id.value_or(QStringLiteral("~") + card->idempotency_key.value_or(QString())));
    return result;
  }
};

TEST_F(BoardStateTest, FindsCardsProjectsAndTasksByKey) {
  EXPECT_EQ(board.getTask(QStringLiteral("t3"))->title, QStringLiteral("plain"));
  EXPECT_EQ(board.getTask(QStringLiteral("zz")), nullptr);
  EXPECT_EQ(board._getTaskIndex(QStringLiteral("t4")), 3);
  EXPECT_EQ(board._getTaskIndex(QStringLiteral("zz")), std::nullopt);
  EXPECT_EQ(board.getShowTask()->id, QStringLiteral("t1"));
  EXPECT_EQ(board.findProjectByKey(QStringLiteral("CD")), cd);
  EXPECT_EQ(board.findProjectByKey(QStringLiteral("cd")), std::nullopt);

  // A key is a project key, a dash and a number. AB-12 finds t1, while CD-12 finds nothing because
  // number 12 belongs to the other project. The rest must give no task rather than an error: an
  // unknown project, no dash, no digits, and 99999999999, which does not fit in 32 bits.
  const std::pair<const char *, const char *> keys[] = {
      {"AB-12", "t1"},   {"CD-3", "t4"},   {"XY-12", nullptr},          {"AB", nullptr},
      {"AB-x", nullptr}, {"AB-", nullptr}, {"AB-99999999999", nullptr}, {"CD-12", nullptr},
  };
  for (const auto &[key, id] : keys) {
    const auto task = board.findTaskByKey(QString::fromLatin1(key));
    EXPECT_EQ(task ? task->id : std::nullopt, text(id)) << key;
  }
}

TEST(BoardStateShownTask, IsNoneForAPlainCardOrAnIdNoCardHas) {
  const TaskCard card = std::make_shared<TaskThumbnailView>(plain("t3", "p1", "open", nullptr, nullptr));
  // A card with this id exists, but it is a plain one, and only a full task can be shown.
  EXPECT_EQ(BoardState(QStringLiteral("v"), {}, {card}, {}, QStringLiteral("t3")).getShowTask(), nullptr);
  EXPECT_EQ(BoardState(QStringLiteral("v"), {}, {card}, {}, QStringLiteral("zz")).getShowTask(), nullptr);
  EXPECT_EQ(BoardState(QStringLiteral("v"), {}, {card}, {}, std::nullopt).getShowTask(), nullptr);
}

TEST_F(BoardStateTest, AnswersParticipantsAndFailsWithTheirTextsForUnknownIds) {
  EXPECT_EQ(board.getProject(QStringLiteral("p2")), cd);
  EXPECT_EQ(board.getUser(QStringLiteral("a")), ann);
  EXPECT_EQ(board.getViewer(), viewer);
  EXPECT_EQ(board.getParticipants(QStringLiteral("p2")),
            QList<UserRole>({role("p2", viewer), role("p2", carl)}));
  EXPECT_EQ(board.findViewerRole(QStringLiteral("p1")), ProjectRoleType::lead);
  // The find methods answer an unknown id with nullopt, while getUser and getProject throw a
  // StateError, as checked next.
  EXPECT_EQ(board.findViewerRole(QStringLiteral("p9")), std::nullopt);
  try {
    board.getUser(QStringLiteral("x"));
    FAIL();
  } catch (const StateError &failure) {
    EXPECT_EQ(failure.message(), QStringLiteral("user x is not in participants"));
  }
  try {
    // The id "p" is a prefix of both project ids, so this also shows that ids are compared whole.
    board.getProject(QStringLiteral("p"));
    FAIL();
  } catch (const StateError &failure) {
    EXPECT_EQ(failure.message(), QStringLiteral("there is no project p"));
  }
}

TEST_F(BoardStateTest, FiltersCardsByStatusAndPerformer) {
  const auto idsOf = [](const QList<TaskCard> &cards) {
    QStringList result;
    for (const TaskCard &card : cards)
      result.append(card->id.value_or(*card->idempotency_key));
    return result;
  };
  EXPECT_EQ(idsOf(board.getFilterTasks(QStringLiteral("open"))), QStringList({"t1", "t4", "k2", "k1"}));
  // A nullopt performer selects cards that have no performer; it does not mean any performer. That
  // is why t1, open in p1 but assigned to Bob, is left out.
  EXPECT_EQ(idsOf(board.getUserTasks(QStringLiteral("p1"), std::nullopt, QStringLiteral("open"))),
            QStringList({"k2", "k1"}));
  EXPECT_EQ(idsOf(board.getUserTasks(QStringLiteral("p1"), QStringLiteral("b"), QStringLiteral("open"))),
            QStringList({"t1"}));
}

TEST_F(BoardStateTest, ListsPerformersViewerFirstInEachOfItsProjectsThenByName) {
  // Carl only has tasks in the lower pane and the archive.
  const QList<ProjectPerformer> expected = {{QStringLiteral("p2"), viewer},
                                            {QStringLiteral("p1"), viewer},
                                            {QStringLiteral("p1"), ann},
                                            {QStringLiteral("p1"), bob}};
  // The viewer's p2 entry leads although p1 is first in the project list and t2 precedes t4 among
  // the tasks, so the order comes from the participants. Ann is listed through t3, which shows
  // that a solved task still counts.
  EXPECT_EQ(board.getPerformers(), expected);
}

TEST_F(BoardStateTest, UpdateStatusPutsANewCardOfTheSameKindInPlace) {
  const TaskCard oldPlain = board.getTask(QStringLiteral("t3"));
  // The performer is replaced together with the status, so passing nullopt here takes the card
  // away from Ann.
  board.updateStatus(QStringLiteral("t3"), QStringLiteral("closed"), std::nullopt);
  board.updateStatus(QStringLiteral("t1"), QStringLiteral("in_progress"), QStringLiteral("v"));
  // No card has this id, so the call must change nothing and must not throw.
  board.updateStatus(QStringLiteral("zz"), QStringLiteral("closed"), std::nullopt);

  const TaskCard plainCard = board.tasks()[2];
  EXPECT_EQ(dynamic_cast<const TaskView *>(plainCard.get()), nullptr);
  EXPECT_EQ(plainCard->status, QStringLiteral("closed"));
  EXPECT_EQ(plainCard->performer_id, std::nullopt);
  EXPECT_EQ(plainCard->deadline, kDeadline);
  EXPECT_EQ(plainCard->unreadComments, 2);
  EXPECT_EQ(oldPlain->status, QStringLiteral("solved")) << "a card is never changed in place";

  const auto task = std::dynamic_pointer_cast<const TaskView>(board.tasks()[0]);
  ASSERT_NE(task, nullptr);
  EXPECT_EQ(task->status, QStringLiteral("in_progress"));
  EXPECT_EQ(task->performer_id, QStringLiteral("v"));
  EXPECT_EQ(task->project_order, 12);
  EXPECT_TRUE(task->viewer_liked);
  EXPECT_EQ(task->total_likes, 4);
  // A full task reports the ids of its attachment views, not the f1 of the card it was built from.
  EXPECT_EQ(task->attachment_file_ids, QStringList({"a1"}));
  EXPECT_TRUE(task->unreadMention);
  EXPECT_EQ(ids(), QStringList({"t1", "t2", "t3", "t4", "t5", "~k2", "t7", "~k1"}));
}

TEST_F(BoardStateTest, EditTaskGivesPlainCardsTheNewAttachmentIdsAndFullTasksKeepTheirs) {
  const TaskData data(QStringLiteral("New"), QStringLiteral("D"), QStringLiteral("a"), std::nullopt,
                      {"n1", "n2"});
  board.editTask(QStringLiteral("t3"), data);
  board.editTask(QStringLiteral("t1"), data);
  // This copy is taken after the two real edits, so the comparison at the end covers only the edit
  // with the unknown id.
  const BoardState before = board;
  board.editTask(QStringLiteral("zz"), data);

  const TaskCard plainCard = board.getTask(QStringLiteral("t3"));
  EXPECT_EQ(plainCard->title, QStringLiteral("New"));
  EXPECT_EQ(plainCard->deadline, std::nullopt);
  EXPECT_EQ(plainCard->attachment_file_ids, QStringList({"n1", "n2"}));
  EXPECT_EQ(plainCard->status, QStringLiteral("solved"));

  const TaskCard task = board.getTask(QStringLiteral("t1"));
  EXPECT_EQ(task->title, QStringLiteral("New"));
  EXPECT_EQ(task->performer_id, QStringLiteral("a"));
  // The new ids n1 and n2 are not applied to a full task, although title and performer are.
  EXPECT_EQ(task->attachment_file_ids, QStringList({"a1"}));
  EXPECT_NE(dynamic_cast<const TaskView *>(task.get()), nullptr);
  EXPECT_EQ(board.toJson(), before.toJson());
}

TEST_F(BoardStateTest, RemovesCardsByIdempotencyKeyAndSolvedCards) {
  // Two cards carry k1, and t3 goes too even though it has an id of its own.
  board.removeTask(QStringLiteral("k1"));
  EXPECT_EQ(ids(), QStringList({"t1", "t2", "t4", "t5", "~k2", "t7"}));
  // With t3 gone no card is solved, so this call has nothing to drop. The second one drops t4,
  // which has just become solved, and t7 stays because it is closed already.
  board.moveSolvedToClosed();
  board.updateStatus(QStringLiteral("t4"), QStringLiteral("solved"), std::nullopt);
  board.moveSolvedToClosed();
  EXPECT_EQ(ids(), QStringList({"t1", "t2", "t5", "~k2", "t7"}));
}

TEST(BoardStateJson, WritesPlainCardsAsTaskDataAndReadsEveryCardAsAFullTask) {
  const ProjectView project{.id = QStringLiteral("7"), .data = {QStringLiteral("AB"), QStringLiteral("S")}};
  // Ids that look like integers are used so that the viewer id is written as the number 42 and
  // still reads back as text.
  BoardState board(QStringLiteral("42"), {project}, {full("100", "7", "open", nullptr, 1)}, {}, std::nullopt);
  board.appendTask(std::make_shared<TaskThumbnailView>(plain(nullptr, "7", "open", nullptr, "k")));
  const Json written = board.toJson();

  std::vector<std::string> keys;
  for (const auto &[key, value] : written.items())
    keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"viewer_id", "project", "projects", "tasks", "participants",
                                            "shown_task_id"}));
  EXPECT_EQ(written.at("viewer_id"), Json(42));
  EXPECT_EQ(written.at("project"), project.toJson());
  EXPECT_EQ(written.at("shown_task_id"), Json(nullptr));
  EXPECT_EQ(written.at("tasks").at(1).dump(),
            R"({"title":"plain","description":"","performer_id":null,"deadline":"2024-06-01T12:00:00.000Z",)"
            R"("attachment_file_ids":["f1"]})");
  EXPECT_EQ(BoardState(QStringLiteral("v"), {}, {}, {}, std::nullopt).toJson().at("project"), Json(nullptr));

  Json readable = written;
  // A plain card is written without id, status or project, so it cannot be read back. It is
  // removed here to leave JSON that fromJson accepts.
  readable.at("tasks").erase(1);
  readable["shown_task_id"] = 100;
  const BoardState read = BoardState::fromJson(readable);
  EXPECT_EQ(read.viewer_id(), QStringLiteral("42"));
  EXPECT_EQ(read.getShowTask()->id, QStringLiteral("100"));
  EXPECT_EQ(read.toJson().at("tasks"), readable.at("tasks"));

  for (const char *key : {"viewer_id", "projects", "tasks", "participants"}) {
    Json missing = readable;
    missing.erase(key);
    EXPECT_THROW(BoardState::fromJson(missing), TypeFailure) << key;
  }
  EXPECT_THROW(BoardState::fromJson(written), TypeFailure) << "a plain card has no id";
}

} // namespace
} // namespace ostrel
