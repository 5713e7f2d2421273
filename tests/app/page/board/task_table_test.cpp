/*
 * Builds boards in memory and checks what the table, archive and card-face code makes of them. A
 * test makes cards with stored(), puts them with projects and participants into a BoardState, and
 * passes that to a model's update(); it then reads rows, labels and cells back. Later tests call
 * update() a second time on the same model and compare what it reported, so recorders and
 * baselines have to be set up between the two calls. Expected texts are English because the
 * fixture holds a language object for the length of each test.
 */
#include "app/l10n/app_localizations.h"
#include "app/page/board/task_table.h"
#include "app/support/model_signals.h"
#include "app/support/scoped_language.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

namespace ostrel {
namespace {

// The id each BoardState here gets as its viewer. Cards and roles that use the same id are what
// give the viewer a row.
const QString kViewer = QStringLiteral("U-viewer");

OstrelUser user(const QString &id, const QString &name) {
  return OstrelUser{.id = id, .email = id + QStringLiteral("@example.com"), .name = name};
}

ProjectView project(const QString &id, const QString &key, const QString &name) {
  return ProjectView{.id = id, .data = {key, name}};
}

// Makes a card as the board receives it. Left at their defaults, it has no performer, so it
// belongs in the no-executor row, number 1 and no deadline. Passing std::nullopt as the number
// gives a card that CardFace reports as unsynced.
TaskCard stored(const QString &id, const QString &projectId, const QString &status,
                std::optional<QString> performer = std::nullopt, std::optional<int> number = 1,
                std::optional<QDateTime> deadline = std::nullopt) {
  // The title is built from the id, and the id is also the card's last argument, so tests can
  // recognise a card by taskId alone.
  TaskThumbnailView card(TaskData(QStringLiteral("Задача ") + id, QString(), performer, deadline), projectId,
                         status, id);
  return std::make_shared<TaskView>(card, number, user(kViewer, QStringLiteral("Я")), false, 0,
                                    QDateTime::currentDateTimeUtc(), QList<AttachmentView>{});
}

class TaskTableTest : public ::testing::Test {
protected:
  // Keeps the order of the users passed in. Tests can therefore hand over participants unsorted
  // and see whether the model does the sorting.
  QList<UserRole> roles(const QString &projectId, const QList<OstrelUser> &users) {
    QList<UserRole> list;
    for (const OstrelUser &u : users)
      list.append(UserRole{.project_id = projectId, .user = u});
    return list;
  }
  QStringList labels(const TaskTableModel &model) {
    QStringList list;
    for (int row = 0; row < model.rowCount(); ++row)
      list << model.label(row);
    return list;
  }

  // False selects English, which the expected headers, "No executor" and the "To " prefix rely on.
  // As a fixture member it lasts for the whole test body.
  test::Language language{false};
  // "Яна" would come last by alphabet, so finding it first shows that the viewer's row is placed
  // by rule. The stored cards carry "Я" for the same id, so a label "Яна" must have come from the
  // participants.
  const OstrelUser viewer = user(kViewer, QStringLiteral("Яна"));
  const OstrelUser anna = user(QStringLiteral("U-anna"), QStringLiteral("Анна"));
  const OstrelUser boris = user(QStringLiteral("U-boris"), QStringLiteral("Борис"));
};

TEST_F(TaskTableTest, AProjectBoardHasTheViewersRowFirstThenByNameAndTheNoExecutorRowLast) {
  // Participants go in as Boris, Anna, viewer, which is neither the expected order nor its
  // reverse. Boris, Anna and the viewer each perform at least one task, and task 5 has no
  // performer.
  const BoardState board(
      kViewer, {project(QStringLiteral("P"), QStringLiteral("ABC"), QStringLiteral("Альфа"))},
      {stored(QStringLiteral("1"), QStringLiteral("P"), QStringLiteral("open"), boris.id),
       stored(QStringLiteral("2"), QStringLiteral("P"), QStringLiteral("solved"), kViewer),
       stored(QStringLiteral("3"), QStringLiteral("P"), QStringLiteral("in_progress"), anna.id),
       stored(QStringLiteral("4"), QStringLiteral("P"), QStringLiteral("backlog"), anna.id),
       stored(QStringLiteral("5"), QStringLiteral("P"), QStringLiteral("open"))},
      roles(QStringLiteral("P"), {boris, anna, viewer}), std::nullopt);
  TaskTableModel working(kWorkingStatuses, true);
  working.update(board, Clock::system());
  EXPECT_EQ(labels(working), (QStringList{QStringLiteral("Яна"), QStringLiteral("Анна"),
                                          QStringLiteral("Борис"), QStringLiteral("No executor")}));
  EXPECT_FALSE(working.labelEnabled(0)) << "one project: the label opens nothing";
  // Row 3 is the no-executor row, after three people. Column 0 is open, where task 5 sits; column
  // 1 is in progress, where nobody's unassigned task falls.
  EXPECT_EQ(working.cell(3, 0)->count(), 1) << "the task without a performer";
  EXPECT_EQ(working.cell(3, 1)->count(), 0) << "the no-executor row keeps its empty cells";
  EXPECT_EQ(working.headers(),
            (QStringList{QStringLiteral("Open"), QStringLiteral("In progress"), QStringLiteral("Solved")}));

  // With false as the second argument the same board gives a single row that is not split by
  // performer. Task 4 is Anna's, yet it is found there under its backlog column.
  TaskTableModel lower(kLowerStatuses, false);
  lower.update(board, Clock::system());
  ASSERT_EQ(lower.rowCount(), 1);
  EXPECT_EQ(lower.cell(0, 1)->cards().first().taskId, QStringLiteral("4")) << "whatever its performer";
  // The merged row has no performer of its own, so its cells report an empty id even when the card
  // inside has one.
  EXPECT_EQ(lower.cell(0, 1)->performerId(), QString());
}

TEST_F(TaskTableTest, APersonalBoardShowsWorkingTasksByProjectAndNamesProjectsAloneForOneUser) {
  const QList<ProjectView> projects{
      project(QStringLiteral("P"), QStringLiteral("ABC"), QStringLiteral("Альфа")),
      project(QStringLiteral("Q"), QStringLiteral("XYZ"), QStringLiteral("Икс"))};
  // Anna takes part in Q but performs nothing on the first board. Being a participant is thus not
  // enough to put her name into a label.
  QList<UserRole> participants = roles(QStringLiteral("P"), {viewer});
  participants += roles(QStringLiteral("Q"), {viewer, anna});
  // Tasks 3 and 4 are there to be left out: one is backlog, the other has no performer. If either
  // counted, there would be more than the two project rows.
  const BoardState mine(
      kViewer, projects,
      {stored(QStringLiteral("1"), QStringLiteral("P"), QStringLiteral("open"), kViewer),
       stored(QStringLiteral("2"), QStringLiteral("Q"), QStringLiteral("in_progress"), kViewer),
       stored(QStringLiteral("3"), QStringLiteral("Q"), QStringLiteral("backlog"), kViewer),
       stored(QStringLiteral("4"), QStringLiteral("Q"), QStringLiteral("open"))},
      participants, std::nullopt);
  TaskTableModel working(kWorkingStatuses, true);
  working.update(mine, Clock::system());
  EXPECT_EQ(labels(working), (QStringList{QStringLiteral("Альфа"), QStringLiteral("Икс")}))
      << "no executor row and no backlog on several projects";
  EXPECT_TRUE(working.labelEnabled(0));

  // Task 2 now belongs to Anna, so the board shows two performers. Both labels then gain a name,
  // including the row of project P, where the viewer is still the sole performer.
  const BoardState bots(kViewer, projects,
                        {stored(QStringLiteral("1"), QStringLiteral("P"), QStringLiteral("open"), kViewer),
                         stored(QStringLiteral("2"), QStringLiteral("Q"), QStringLiteral("open"), anna.id)},
                        participants, std::nullopt);
  working.update(bots, Clock::system());
  EXPECT_EQ(labels(working), (QStringList{QStringLiteral("Альфа - Яна"), QStringLiteral("Икс - Анна")}));
}

TEST_F(TaskTableTest, TheArchiveBuildsRowsOfThirtyCardsPerColumn) {
  // Counts of closed and declined cards, with the expected count per column for each card row. The
  // header row is not part of rows.
  struct Case {
    int closed;
    int declined;
    QList<QList<int>> rows;
  };
  // 61 closed cards split into 30, 30 and 1, while the 2 declined ones fit into the first row,
  // giving {30, 2}, {30, 0}, {1, 0}. The second case has no cards and expects no card rows.
  for (const Case &c : {Case{61, 2, {{30, 2}, {30, 0}, {1, 0}}}, Case{0, 0, {}}}) {
    QList<TaskCard> tasks;
    for (int i = 0; i < c.closed; ++i)
      tasks.append(stored(QStringLiteral("C%1").arg(i), QStringLiteral("P"), QStringLiteral("closed")));
    for (int i = 0; i < c.declined; ++i)
      tasks.append(stored(QStringLiteral("D%1").arg(i), QStringLiteral("P"), QStringLiteral("declined")));
    const BoardState board(kViewer,
                           {project(QStringLiteral("P"), QStringLiteral("ABC"), QStringLiteral("Альфа"))},
                           tasks, {}, std::nullopt);
    ArchiveRowsModel archive;
    archive.update(board, Clock::system());
    // Row 0 is the header and exists even for an empty archive, hence the 1 added here and the row
    // - 1 in the loop below.
    ASSERT_EQ(archive.rowCount(), 1 + c.rows.size());
    EXPECT_TRUE(archive.data(archive.index(0), ArchiveRowsModel::HeaderRole).toBool());
    for (int row = 1; row < archive.rowCount(); ++row)
      EXPECT_EQ(archive.rowCounts(row), c.rows.at(row - 1)) << "row " << row;
  }
}

TEST_F(TaskTableTest, TheCardFaceTellsDeadlineLookAndUnsyncedState) {
  // Both times are kept well away from now, a minute back and two days ahead, so the time the test
  // takes cannot move a card from one look to another.
  const QDateTime past = QDateTime::currentDateTime().addSecs(-60);
  const QDateTime later = QDateTime::currentDateTime().addDays(2);
  struct Case {
    TaskCard card;
    QString look;
  };
  // The third card has the same past deadline as the first but is solved, and its look is
  // "finished": the status outweighs the missed time. The last card has no deadline and so an
  // empty look.
  const Case cases[] = {
      {stored(QStringLiteral("1"), QStringLiteral("P"), QStringLiteral("open"), {}, 1, past),
       QStringLiteral("due")},
      {stored(QStringLiteral("2"), QStringLiteral("P"), QStringLiteral("open"), {}, 1, later),
       QStringLiteral("later")},
      {stored(QStringLiteral("3"), QStringLiteral("P"), QStringLiteral("solved"), {}, 1, past),
       QStringLiteral("finished")},
      {stored(QStringLiteral("4"), QStringLiteral("P"), QStringLiteral("open")), QString()},
  };
  for (const Case &c : cases) {
    const CardFace face = CardFace::of(c.card, Clock::system());
    EXPECT_EQ(face.deadlineLook, c.look) << face.taskId.toStdString();
    // Text and look go together: a card with a look has a text starting with "To ", and a card
    // without one does not.
    EXPECT_EQ(face.deadlineText.startsWith(QStringLiteral("To ")), !c.look.isEmpty());
  }
  // Being stored and being synced are separate. This card has no number, so it is unsynced, yet it
  // still counts as stored.
  const CardFace unnumbered =
      CardFace::of(stored(QStringLiteral("5"), QStringLiteral("P"), QStringLiteral("open"), {}, std::nullopt),
                   Clock::system());
  EXPECT_TRUE(unnumbered.unsynced);
  EXPECT_TRUE(unnumbered.stored);
}

TEST_F(TaskTableTest, ADropRebuildsOnlyTheTwoCellsItChanges) {
  BoardState board(kViewer, {project(QStringLiteral("P"), QStringLiteral("ABC"), QStringLiteral("Альфа"))},
                   {stored(QStringLiteral("1"), QStringLiteral("P"), QStringLiteral("open"), kViewer),
                    stored(QStringLiteral("2"), QStringLiteral("P"), QStringLiteral("open"), anna.id),
                    stored(QStringLiteral("3"), QStringLiteral("P"), QStringLiteral("solved"), anna.id)},
                   roles(QStringLiteral("P"), {viewer, anna}), std::nullopt);
  TaskTableModel working(kWorkingStatuses, true);
  working.update(board, Clock::system());
  // Adds up the rebuild counters of the whole grid, so a rebuild in a cell the drop should not
  // touch would show in the total as well.
  const auto rebuilds = [&] {
    int sum = 0;
    for (int row = 0; row < working.rowCount(); ++row) {
      for (int column = 0; column < working.columns(); ++column)
        sum += working.cell(row, column)->rebuilds();
    }
    return sum;
  };
  // Taken after the first update, because filling the grid may already have counted as rebuilding.
  const int before = rebuilds();
  // The performer stays Anna, so task 2 moves within her row from open to in progress. The cell it
  // leaves and the cell it enters make the expected difference of 2; her solved cell and the
  // viewer's row must not add to it.
  board.updateStatus(QStringLiteral("2"), QStringLiteral("in_progress"), anna.id);
  working.update(board, Clock::system());
  EXPECT_EQ(rebuilds() - before, 2);
}

TEST_F(TaskTableTest, AChangedCardIsReportedByItsCellAloneAndTheGridKeepsItsRows) {
  // Indexes 0 to 3 are the viewer's open cards and index 4 + i is closed card "C" + i. The 40
  // closed cards fill one archive row of 30 and a second of 10.
  QList<TaskCard> tasks;
  for (int i = 0; i < 4; ++i)
    tasks.append(stored(QString::number(i), QStringLiteral("P"), QStringLiteral("open"), kViewer));
  for (int i = 0; i < 40; ++i)
    tasks.append(stored(QStringLiteral("C%1").arg(i), QStringLiteral("P"), QStringLiteral("closed")));
  // Each call builds a new BoardState, so the models have to find out for themselves which cards
  // differ.
  const auto boardOf = [&](const QList<TaskCard> &cards) {
    return BoardState(kViewer, {project(QStringLiteral("P"), QStringLiteral("ABC"), QStringLiteral("Альфа"))},
                      cards, roles(QStringLiteral("P"), {viewer, anna}), std::nullopt);
  };
  TaskTableModel working(kWorkingStatuses, true);
  ArchiveRowsModel archive;
  working.update(boardOf(tasks), Clock::system());
  archive.update(boardOf(tasks), Clock::system());
  // Recorders are attached after the first update; earlier they would also have caught the signals
  // of the initial filling.
  test::ModelSignals grid(&working);
  test::ModelSignals archiveRows(&archive);
  // Every cell of the grid and of the archive's rows, watched.
  std::vector<std::pair<TaskCellModel *, std::unique_ptr<test::ModelSignals>>> watched;
  const auto watch = [&](TaskCellModel *cell) {
    watched.emplace_back(cell, std::make_unique<test::ModelSignals>(cell));
  };
  for (int row = 0; row < working.rowCount(); ++row)
    for (int column = 0; column < working.columns(); ++column)
      watch(working.cell(row, column));
  for (int row = 1; row < archive.rowCount(); ++row)
    for (const QVariant &cell : archive.data(archive.index(row), ArchiveRowsModel::ColumnsRole).toList())
      watch(qobject_cast<TaskCellModel *>(cell.value<QObject *>()));
  const auto archiveCell = [&](int row, int column) {
    return qobject_cast<TaskCellModel *>(archive.data(archive.index(row), ArchiveRowsModel::ColumnsRole)
                                             .toList()
                                             .at(column)
                                             .value<QObject *>());
  };
  QSignalSpy headers(&working, &TaskTableModel::headersChanged);

  // Copies the task and changes the copy. Changing the shared object in place would also alter the
  // card the models were given before, leaving no difference to detect.
  const auto retitled = [](const TaskCard &card) {
    auto task = std::make_shared<TaskView>(*std::dynamic_pointer_cast<const TaskView>(card));
    task->title += QStringLiteral(" (правка)");
    return TaskCard(task);
  };
  tasks[2] = retitled(tasks[2]);
  // Closed card 35 is past the first 30, so it sits at index 35 - 30 = 5 of the second card row.
  // That is archive row 2, counting the header, and explains "change 5-5" below.
  tasks[4 + 35] = retitled(tasks[4 + 35]);
  working.update(boardOf(tasks), Clock::system());
  archive.update(boardOf(tasks), Clock::system());
  EXPECT_TRUE(grid.take().isEmpty());
  EXPECT_EQ(headers.size(), 0) << "the header row stays";
  // Goes through the watched cells one by one: two must report one changed card and the rest must
  // report nothing, so a needless refresh elsewhere fails too.
  for (auto &[cell, reports] : watched) {
    const QStringList expected = cell == working.cell(0, 0)  ? QStringList{"change 2-2"}
                                 : cell == archiveCell(2, 0) ? QStringList{"change 5-5"}
                                                             : QStringList();
    EXPECT_EQ(reports->take(), expected)
        << cell->performerId().toStdString() << " " << cell->status().toStdString();
  }
  EXPECT_TRUE(archiveRows.take().isEmpty()) << "the archive's rows stay";

  // One closed card fewer: each later row gives up its first card and takes the next row's.
  tasks.removeAt(4);
  archive.update(boardOf(tasks), Clock::system());
  // 39 closed cards still need two card rows, 30 and 9, so cards shift between cells while the row
  // list itself reports no change.
  EXPECT_TRUE(archiveRows.take().isEmpty());
  EXPECT_EQ(archive.rowCounts(2), (QList<int>{9, 0}));
}

// Runs without the fixture, so it selects English itself before asking for the texts.
TEST(BoardParticipantsTest, CountsByTheLanguagesPluralRules) {
  test::Language english(false);
  EXPECT_EQ(ActiveLocalizations::instance().boardParticipants(1), QStringLiteral("1 participant"));
  EXPECT_EQ(ActiveLocalizations::instance().boardParticipants(5), QStringLiteral("5 participants"));
}

} // namespace
} // namespace ostrel
