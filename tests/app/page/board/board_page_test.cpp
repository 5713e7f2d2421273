#include "app/page/board/board_fixture.h"

#include "app/kit/app_overlay.h"
#include "app/support/qml_view.h"

#include <QtTest/QTest>

namespace ostrel {
namespace {

using namespace std::chrono_literals;
using namespace ostrel::test;

QPoint centreOf(const QQuickItem *item) {
  return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
}

class BoardPageTest : public BoardFixture {
protected:
  void SetUp() override {
    BoardFixture::SetUp();
    AppOverlay::instance().reset();
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    task(QStringLiteral("T1"), kAbcId, QStringLiteral("Собрать отзывы пользователей о новой доске"),
         {.performer = kSeedOwnerId, .number = 1});
    task(QStringLiteral("T2"), kAbcId,
         QStringLiteral(
             "Просроченная задача с длинным названием, которое не влезает в три строки карточки никак"),
         {.status = QStringLiteral("in_progress"),
          .performer = kSeedAnnId,
          .deadlineMs = now - 3'600'000,
          .number = 2});
    task(QStringLiteral("T3"), kAbcId, QStringLiteral("Ещё не принята сервисом"), {.performer = kSeedAnnId});
    task(QStringLiteral("T4"), kAbcId, QStringLiteral("Готово"),
         {.status = QStringLiteral("solved"), .performer = kSeedOwnerId, .number = 4});
    task(QStringLiteral("T5"), kAbcId, QStringLiteral("Идея на потом"),
         {.status = QStringLiteral("idea"), .number = 5});
    task(QStringLiteral("T6"), kAbcId, QStringLiteral("Без исполнителя"),
         {.deadlineMs = now + 86'400'000 * 3, .number = 6});
  }
  void TearDown() override { AppOverlay::instance().reset(); }

  // The page over a holder of these parts, at a desktop size.
  BoardHolder *load(const QString &page, const QVariantMap &params, bool archive = false) {
    view = std::make_unique<QmlView>();
    auto *holder = new BoardHolder(parts());
    holder->setArchive(archive);
    QQmlEngine::setObjectOwnership(holder, QQmlEngine::JavaScriptOwnership);
    EXPECT_TRUE(
        view->loadFile(QStringLiteral("page/board/qml/") + page,
                       {{QStringLiteral("holder"), QVariant::fromValue(holder)},
                        {QStringLiteral("routeMatch"), QVariantMap{{QStringLiteral("params"), params}}}}));
    view->item()->setSize(QSizeF(1000, 700));
    view->resize(1000, 700);
    holder->setParent(view->item());
    return holder;
  }
  void waitShown(BoardHolder *holder, const QString &shown) {
    ASSERT_TRUE(waitUntil([&] { return holder->shown() == shown; })) << holder->shown().toStdString();
    QQuickTest::qWaitForPolish(view->window());
  }
  QQuickItem *card(const QString &title) const {
    for (QQuickItem *label : view->findAll(QStringLiteral("cardTitle"))) {
      if (label->property("text").toString() != title || !label->isVisible())
        continue;
      for (QQuickItem *up = label; up; up = up->parentItem()) {
        if (up->objectName() == QLatin1String("taskThumbnail"))
          return up;
      }
    }
    return nullptr;
  }
  QQuickItem *column(const QString &status, const QString &performer) const {
    for (QQuickItem *cell : view->findAll(QStringLiteral("taskColumn"))) {
      auto *model = qobject_cast<TaskCellModel *>(cell->property("cell").value<QObject *>());
      if (model && model->status() == status && model->performerId() == performer && cell->isVisible())
        return cell;
    }
    return nullptr;
  }
  // Press, hold past the drag delay, move in steps, release.
  void drag(QQuickItem *from, const QPoint &to) {
    QQuickWindow *window = view->window();
    const QPoint start = centreOf(from);
    QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, start);
    QTest::qWait(260);
    for (int step = 1; step <= 10; ++step)
      QTest::mouseMove(window, start + (to - start) * step / 10);
    QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, to);
  }
  void shoot(const QString &name, const std::function<void()> &prepare = {}) {
    for (const bool ru : {true, false}) {
      for (const bool dark : {false, true}) {
        setRu(ru);
        setDark(dark);
        if (prepare)
          prepare();
        QQuickTest::qWaitForPolish(view->window());
        QTest::qWait(30);
        view->screenshot(
            QStringLiteral("board_%1_%2_%3").arg(name, ru ? "ru" : "en", dark ? "dark" : "light"));
      }
    }
  }

  LookRestorer restorer;
  std::unique_ptr<QmlView> view;
};

TEST_F(BoardPageTest, ScreenshotsOfEveryState) {
  BoardHolder *board =
      load(QStringLiteral("BoardPage.qml"), {{QStringLiteral("taskKey"), QStringLiteral("ABC")}});
  waitShown(board, QStringLiteral("board"));
  shoot(QStringLiteral("project"));
  board->onTaskDragStarted();
  shoot(QStringLiteral("project_dragging"));
  board->onTaskDragEnded();
  board->toggleSearch();
  QTest::qWait(400);
  shoot(QStringLiteral("search_empty"));
  typeText(view->window(), QStringLiteral("отзыв"));
  shoot(QStringLiteral("search_hits"));
  typeText(view->window(), QStringLiteral("ййй"));
  shoot(QStringLiteral("search_nothing"));

  waitShown(load(QStringLiteral("BoardPage.qml"), {{QStringLiteral("taskKey"), QStringLiteral("NOPE")}}),
            QStringLiteral("error"));
  AppOverlay::instance().reset();
  shoot(QStringLiteral("unavailable"));

  seed().project(QStringLiteral("P-abc2"), QStringLiteral("ABC"), QStringLiteral("Альфа-2"));
  waitShown(load(QStringLiteral("BoardPage.qml"), {{QStringLiteral("taskKey"), QStringLiteral("ABC-1")}}),
            QStringLiteral("chooser"));
  shoot(QStringLiteral("chooser"));

  waitShown(load(QStringLiteral("BoardPage.qml"), {}), QStringLiteral("board"));
  shoot(QStringLiteral("personal"));

  for (int i = 0; i < 40; ++i)
    task(QStringLiteral("A%1").arg(i), QStringLiteral("P-abc2"), QStringLiteral("Закрытая %1").arg(i),
         {.status = i % 5 ? QStringLiteral("closed") : QStringLiteral("declined"), .number = 100 + i});
  waitShown(
      load(QStringLiteral("ArchivePage.qml"),
           {{QStringLiteral("taskKey"), QStringLiteral("ABC")}, {QStringLiteral("projectId"), QString()}},
           true),
      QStringLiteral("chooser"));
  BoardHolder *archive = view->item()->property("holder").value<BoardHolder *>();
  archive->choose(1);
  waitShown(archive, QStringLiteral("board"));
  shoot(QStringLiteral("archive"));
}

TEST_F(BoardPageTest, DragsMoveCardsAtOnceAndAPlainClickOpensTheTask) {
  BoardHolder *board =
      load(QStringLiteral("BoardPage.qml"), {{QStringLiteral("taskKey"), QStringLiteral("ABC")}});
  waitShown(board, QStringLiteral("board"));
  const int opsBefore = int(ownOps().count(QStringLiteral("upsert_task")));

  QQuickItem *mine = card(QStringLiteral("Собрать отзывы пользователей о новой доске"));
  ASSERT_TRUE(mine);
  QTest::mouseClick(view->window(), Qt::LeftButton, Qt::NoModifier, centreOf(mine));
  ASSERT_TRUE(waitUntil([&] { return dialogs.openNamed(QStringLiteral("TaskViewDialog.qml")).size() == 1; }));
  dialogs.dismiss(dialogs.openNamed(QStringLiteral("TaskViewDialog.qml")).front().id);

  QQuickItem *target = column(QStringLiteral("in_progress"), kSeedAnnId);
  ASSERT_TRUE(target);
  drag(mine, centreOf(target));
  ASSERT_TRUE(waitUntil([&] {
    return board->state().board->getTask(QStringLiteral("T1"))->status == QStringLiteral("in_progress");
  }));
  EXPECT_EQ(board->state().board->getTask(QStringLiteral("T1"))->performer_id, kSeedAnnId);
  ASSERT_TRUE(waitUntil([&] { return ownOps().count(QStringLiteral("upsert_task")) == opsBefore + 1; }));
  EXPECT_EQ(stored(QStringLiteral("T1"))->performerId, kSeedAnnId);
  EXPECT_FALSE(board->dragging());

  QQuickTest::qWaitForPolish(view->window());
  QQuickItem *moved = card(QStringLiteral("Собрать отзывы пользователей о новой доске"));
  ASSERT_TRUE(moved);
  drag(moved, centreOf(view->find(QStringLiteral("archiveButton"))));
  ASSERT_TRUE(waitUntil([&] { return stored(QStringLiteral("T1"))->status == QStringLiteral("closed"); }));
  EXPECT_EQ(stored(QStringLiteral("T1"))->performerId, kSeedAnnId) << "archived with its performer";
}

} // namespace
} // namespace ostrel
