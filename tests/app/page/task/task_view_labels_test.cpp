/*
 * Checks the texts, counts and menu of the task view straight on the holder and its helper
 * functions, with no window. Tasks are stored through the fixture, view() wraps one in a holder,
 * and choose() runs a menu item by its value. Copies end up in clipboard and host actions in
 * hostCalls, both compared in the order they were made. Expected texts are Russian unless a
 * Language object in scope switches to English.
 */
#include "app/page/task/task_dialog_fixture.h"

namespace ostrel::test {
namespace {

class TaskViewLabelsTest : public TaskDialogFixture {};

// Joins icon and label into one string, so a single comparison covers both as well as the order of
// the items.
QStringList labelsOf(const QList<TaskMenuItem> &items) {
  QStringList labels;
  for (const TaskMenuItem &item : items)
    labels << item.icon + QStringLiteral(" ") + item.label;
  return labels;
}

// Goes through the statuses: open and in_progress allow archive and decline, solved allows archive
// alone, and closed and declined offer the return to the board. The number adds or removes the
// link and nothing else, as the two "open" cases show.
TEST_F(TaskViewLabelsTest, TheMenuFollowsTheNumberAndTheStatus) {
  const QString link = QStringLiteral("link Копировать ссылку на задачу");
  const QString title = QStringLiteral("copy Копировать название задачи");
  const QString archive = QStringLiteral("archive Архивировать");
  const QString bringBack = QStringLiteral("unarchive Вернуть задачу на доску");
  const QString decline = QStringLiteral("noEntry Отклонить задачу");
  const struct {
    bool numbered;
    const char *status;
    QStringList labels;
  } cases[] = {
      {true, "open", {link, title, archive, decline}},
      {false, "open", {title, archive, decline}},
      {true, "in_progress", {link, title, archive, decline}},
      {true, "solved", {link, title, archive}},
      {true, "closed", {link, title, bringBack}},
      {true, "declined", {link, title, bringBack}},
  };
  for (const auto &c : cases)
    EXPECT_EQ(labelsOf(taskMenuItems(c.numbered, QLatin1String(c.status))), c.labels) << c.status;

  // English stays on until the end of the test, so the Russian cases have to run before this line.
  const Language english(false);
  EXPECT_EQ(labelsOf(taskMenuItems(true, QStringLiteral("closed"))),
            (QStringList{QStringLiteral("link Copy task link"), QStringLiteral("copy Copy task title"),
                         QStringLiteral("unarchive Bring back to board")}));
  EXPECT_EQ(labelsOf(taskMenuItems(false, QStringLiteral("open"))).last(),
            QStringLiteral("noEntry Decline task"));
}

TEST_F(TaskViewLabelsTest, TheHeaderAndTheCopiesOfANumberedAndAnUnnumberedTask) {
  // The title holds markup on purpose: the rich header must escape it to &lt;b&gt;, while the
  // copied title keeps it as typed.
  task(QStringLiteral("T7"), kAbcId, QStringLiteral("T <b>"), {.number = 7});
  task(QStringLiteral("TN"), kAbcId, QStringLiteral("T"));
  auto numbered = view(taskView(QStringLiteral("T7")));
  EXPECT_EQ(numbered->keyText(), QStringLiteral("ABC-7: "));
  EXPECT_EQ(numbered->headerRich(),
            QStringLiteral("<span style=\"color:#ff005c\">ABC-7: </span>T &lt;b&gt;"));
  numbered->choose(QStringLiteral("title"));
  numbered->choose(QStringLiteral("link"));
  auto unnumbered = view(taskView(QStringLiteral("TN")));
  EXPECT_EQ(unnumbered->headerRich(), QStringLiteral("T"));
  unnumbered->choose(QStringLiteral("title"));
  EXPECT_EQ(clipboard, (QStringList{QStringLiteral("ABC-7: T <b>"),
                                    QStringLiteral("https://web.example/ABC-7"), QStringLiteral("T")}));
  EXPECT_EQ(feedback.shown.count(QStringLiteral("notice Скопировано в буфер")), 3);
  // Title, archive and decline; the link is missing as there is no key to build it from.
  EXPECT_EQ(unnumbered->menu().size(), 3);
}

TEST_F(TaskViewLabelsTest, ArchiveAndDeclineGoToTheHostsCallbacks) {
  task(QStringLiteral("T1"), kAbcId, QStringLiteral("Открытая"), {.number = 1});
  task(QStringLiteral("T2"), kAbcId, QStringLiteral("Закрытая"),
       {.status = QStringLiteral("closed"), .number = 2});
  auto open = view(taskView(QStringLiteral("T1")));
  open->choose(QStringLiteral("archive"));
  open->choose(QStringLiteral("decline"));
  auto closed = view(taskView(QStringLiteral("T2"), QStringLiteral("ABC")));
  // On a closed task the value "archive" leads to the "bring back" callback, so the third entry
  // differs from the first though the value is the same.
  closed->choose(QStringLiteral("archive"));
  EXPECT_TRUE(waitUntil([&] { return hostCalls.size() == 3; }));
  EXPECT_EQ(hostCalls, (QStringList{QStringLiteral("archive"), QStringLiteral("decline"),
                                    QStringLiteral("bring back")}));
}

TEST_F(TaskViewLabelsTest, TheRowsCountsAndBadges) {
  task(QStringLiteral("T1"), kAbcId, QStringLiteral("Без сроков"), {.number = 1});
  task(QStringLiteral("T2"), kAbcId, QStringLiteral("Со сроком"),
       {.performer = kSeedAnnId,
        .deadlineMs = QDateTime(QDate(2026, 5, 4), QTime(0, 0)).toMSecsSinceEpoch(),
        .number = 2});
  auto bare = view(taskView(QStringLiteral("T1")));
  EXPECT_EQ(bare->deadlineText(), QString());
  EXPECT_EQ(bare->performerName(), QStringLiteral("Не назначен"));
  // Zero gives an empty text, not "0", so that the buttons show no number.
  EXPECT_EQ(bare->state().likesText(), QString());
  EXPECT_EQ(bare->state().commentsText(), QString());
  {
    // The holder was built under Russian and answers in English here, so the name is worked out at
    // the call and not stored when the holder is made. The braces keep English away from the
    // checks that follow.
    const Language english(false);
    EXPECT_EQ(bare->performerName(), QStringLiteral("Not assigned"));
  }
  OstrelUser ann{
      .id = kSeedAnnId, .email = QStringLiteral("ann@example.com"), .name = QStringLiteral("Анна")};
  // The task row has just the performer's id; the name shown comes from the user passed here.
  auto full = view(taskView(QStringLiteral("T2")), true, std::nullopt, ann);
  EXPECT_EQ(full->deadlineText(), QStringLiteral("04.05.2026"))
      << "a deadline at midnight shows its date alone";
  EXPECT_EQ(full->performerName(), QStringLiteral("Анна"));

  // A state on its own, without a holder: badges() depends on unreadComments, so the mention alone
  // gives false and the same mention with 2 unread comments gives true.
  ViewTaskState state;
  state.unreadMention = true;
  EXPECT_FALSE(state.badges()) << "no badge without unread comments, even with a mention";
  state.unreadComments = 2;
  state.totalLikes = 3;
  state.totalComments = 1;
  EXPECT_TRUE(state.badges());
  EXPECT_EQ(state.likesText(), QStringLiteral("3"));
  EXPECT_EQ(state.commentsText(), QStringLiteral("1"));
}

} // namespace
} // namespace ostrel::test
