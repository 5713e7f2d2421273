/*
 * Runs the real HomeShell QML in an offscreen window and checks what the user sees: rail or bottom
 * bar, split view, tabs, divider and the board or archive in the pane. Each test calls open() with
 * a window size and a route, then acts by mouse clicks, by the HomePaneOpener or through the
 * shell's holder, and reads the result back from named QML items. The tests use the process-wide
 * preferences, so the stored pane width is put aside before each test and restored after it. Since
 * pages and sizes settle over several event loop turns, many checks wait for a condition first.
 */
#include "app/kit/app_overlay.h"
#include "app/nav/navigation.h"
#include "app/page/home/home_shell_holder.h"
#include "platform/preferences.h"
#include "shared/utils/run_detached.h"

#include "app/support/qml_view.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <QJSValue>

namespace ostrel {
namespace {

using test::waitUntil;

// Mouse events take scene coordinates, so the item's own centre is mapped to the scene and rounded
// to whole pixels.
QPoint centreOf(const QQuickItem *item) {
  return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
}

class HomeShellViewTest : public ::testing::Test {
protected:
  void SetUp() override {
    // An empty optional means that no width was stored; TearDown then removes the key instead of
    // writing a value. With the key gone, each test starts from the default widths.
    storedWidth = prefs.getDouble(kProjectsPaneWidthKey);
    prefs.remove(kProjectsPaneWidthKey);
  }
  void TearDown() override {
    // The shell has to go first, so that no page is left to start new background work while the
    // wait below runs.
    view.reset();
    // A board shown in the pane asked the (closed) service for itself; its wait ends first.
    EXPECT_TRUE(waitUntil([] { return runningDetached() == 0; }));
    if (storedWidth)
      prefs.setDouble(kProjectsPaneWidthKey, *storedWidth);
    else
      prefs.remove(kProjectsPaneWidthKey);
  }

  // A shell of the route `tab` with `initialPath`, in a window of this size.
  void open(int width, int height, const QString &tab = QStringLiteral("tasks"),
            const QString &initialPath = QString()) {
    view = std::make_unique<test::QmlView>();
    QVariantMap params{{QStringLiteral("tab"), tab}};
    // The parameter is left out altogether when empty, so the shell sees a route without an
    // initial path rather than one with an empty path.
    if (!initialPath.isEmpty())
      params.insert(QStringLiteral("initialPath"), initialPath);
    ASSERT_TRUE(
        view->loadInline(R"(
import QtQuick
import QtQuick.Controls
import Ostrel.App
HomeShell { anchors.fill: parent }
)",
                         {{QStringLiteral("routeMatch"), QVariantMap{{QStringLiteral("params"), params}}}}));
    view->resize(width, height);
    // The offscreen window takes its new size a little later.
    ASSERT_TRUE(
        waitUntil([&] { return view->item()->width() == width && view->item()->height() == height; }));
    // Item positions are brought up to date in the polish step, so geometry read before it could
    // be that of the old size.
    QQuickTest::qWaitForPolish(view->window());
  }
  HomeShellHolder *holder() const { return view->item()->property("holder").value<HomeShellHolder *>(); }
  // Several items may carry the same name, and hidden ones exist too. This returns the first
  // visible one, or null, whereas find() also serves to show that a hidden item has been built.
  QQuickItem *shown(const QString &name) const {
    for (QQuickItem *item : view->findAll(name))
      if (item->isVisible())
        return item;
    return nullptr;
  }
  // The params of the board or archive in the pane, as sorted "key: value" lines.
  QString paneParams() const {
    QStringList lines;
    QQuickItem *pane = view->find(QStringLiteral("pane"));
    QList<QQuickItem *> boards = view->findAll(QStringLiteral("boardPage"));
    boards += view->findAll(QStringLiteral("archivePage"));
    for (QQuickItem *board : boards) {
      // A page of the same name outside the pane is not counted, and without a pane the result is
      // an empty string.
      if (!pane || !pane->isAncestorOf(board))
        continue;
      // QML hands routeMatch over as a JavaScript value, so it is unwrapped to a variant map
      // before params can be read. A missing step yields an empty map and thus no lines.
      const QVariantMap params = board->property("routeMatch")
                                     .value<QJSValue>()
                                     .toVariant()
                                     .toMap()
                                     .value(QStringLiteral("params"))
                                     .toMap();
      for (auto it = params.cbegin(); it != params.cend(); ++it)
        lines << it.key() + QStringLiteral(": ") + it.value().toString();
    }
    // Boards and archives are gathered in separate passes; sorting makes the text independent of
    // that order, so tests can compare it as a whole.
    lines.sort();
    return lines.join(QStringLiteral(", "));
  }
  // The pane begins where the projects list ends, so its x within the split is the width of the
  // list.
  double projectsWidth() const { return view->find(QStringLiteral("pane"))->x(); }

  Preferences &prefs = Preferences::instance();
  std::optional<double> storedWidth;
  std::unique_ptr<test::QmlView> view;
  test::LookRestorer restorer;
};

TEST_F(HomeShellViewTest, WideShellHasTheRailTheSplitAndThePaneOpener) {
  open(1200, 700);
  EXPECT_TRUE(shown(QStringLiteral("navigationRail")));
  EXPECT_FALSE(shown(QStringLiteral("bottomBar")));
  ASSERT_TRUE(shown(QStringLiteral("splitView")));
  EXPECT_TRUE(shown(QStringLiteral("paneProgress"))) << "no pane open yet";
  EXPECT_EQ(projectsWidth(), 320);
  EXPECT_TRUE(HomePaneOpener::instance().isSet());

  HomePaneOpener::instance().open(QStringLiteral("/ABC-12?comment_id=9"));
  // The page inside the pane appears some time after the opener call, so its parameters are
  // awaited rather than read at once.
  ASSERT_TRUE(waitUntil([&] { return !paneParams().isEmpty(); }));
  EXPECT_EQ(paneParams(), QStringLiteral("commentId: 9, embedded: true, taskKey: ABC-12"));
  EXPECT_FALSE(shown(QStringLiteral("paneProgress")));

  // Destroying the view destroys the shell with it, while the opener lives on and must not keep
  // pointing at it.
  view.reset();
  EXPECT_FALSE(HomePaneOpener::instance().isSet()) << "the shell's end clears the opener";
}

TEST_F(HomeShellViewTest, NarrowShellHasTheBottomBarAndNoSplit) {
  open(600, 800);
  EXPECT_TRUE(shown(QStringLiteral("bottomBar")));
  EXPECT_FALSE(shown(QStringLiteral("navigationRail")));
  EXPECT_FALSE(shown(QStringLiteral("splitView")));
  EXPECT_FALSE(HomePaneOpener::instance().isSet());
}

TEST_F(HomeShellViewTest, TabTapsKeepBuiltTabsAndPersonalStartsOnSettings) {
  open(1200, 700, QStringLiteral("settings"));
  EXPECT_EQ(holder()->currentTab(), 2);
  EXPECT_TRUE(shown(QStringLiteral("settingsTab")));
  EXPECT_TRUE(view->find(QStringLiteral("splitView"))) << "Tasks is built as well";
  // The built content of the tab is remembered by address. The same address after leaving and
  // returning shows that the tab was kept and not built anew.
  QObject *settings = view->find(QStringLiteral("settingsTab"))->property("item").value<QObject *>();
  ASSERT_TRUE(settings);

  QQuickWindow *window = view->window();
  QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centreOf(view->find(QStringLiteral("railTab1"))));
  EXPECT_EQ(holder()->currentTab(), 1);
  ASSERT_TRUE(waitUntil([&] { return shown(QStringLiteral("botsTab")); }));
  QObject *bots = view->find(QStringLiteral("botsTab"))->property("item").value<QObject *>();
  // Away from bots to tasks, on to settings and back to bots, so both remembered tabs have been
  // hidden at least once before the comparison.
  QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centreOf(view->find(QStringLiteral("railTab0"))));
  QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centreOf(view->find(QStringLiteral("railTab2"))));
  QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centreOf(view->find(QStringLiteral("railTab1"))));
  EXPECT_EQ(view->find(QStringLiteral("botsTab"))->property("item").value<QObject *>(), bots);
  EXPECT_EQ(view->find(QStringLiteral("settingsTab"))->property("item").value<QObject *>(), settings);
}

TEST_F(HomeShellViewTest, DividerDragMovesTheSeamAndStoresTheWidthAtItsEnd) {
  open(900, 600);
  ASSERT_EQ(projectsWidth(), 260) << "landscape below 1000 is compact";
  QQuickItem *divider = view->find(QStringLiteral("paneDivider"));
  ASSERT_TRUE(divider);
  QQuickWindow *window = view->window();
  const QPoint start = centreOf(divider);
  // The divider lights up on hover, before any button is pressed, and the change arrives through
  // the event loop.
  QTest::mouseMove(window, start);
  EXPECT_TRUE(waitUntil([&] { return divider->property("highlighted").toBool(); }))
      << "the pointer lights it";

  QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, start);
  // Ten moves of 12 pixels make 120, which would bring the seam from 260 to 380, beyond the
  // compact limit of 320.
  for (int step = 1; step <= 10; ++step)
    QTest::mouseMove(window, start + QPoint(step * 12, 0));
  QQuickTest::qWaitForPolish(window);
  EXPECT_EQ(projectsWidth(), 320) << "dragged to at most 320";
  // SetUp removed the key, so an empty result proves that none of the moves has written a width.
  EXPECT_FALSE(prefs.getDouble(kProjectsPaneWidthKey)) << "stored only at the end";
  // Released where the last move ended, so the release adds no distance and the stored value
  // equals the width already shown.
  QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, start + QPoint(120, 0));
  EXPECT_EQ(prefs.getDouble(kProjectsPaneWidthKey), 320);
}

TEST_F(HomeShellViewTest, ArchiveBackInThePaneReturnsToItsBoard) {
  open(1200, 700, QStringLiteral("tasks"), QStringLiteral("/ABC-7/archive"));
  ASSERT_TRUE(waitUntil([&] { return paneParams().contains(QStringLiteral("taskKey: ABC-7")); }));
  QQuickItem *back = nullptr;
  // Other pages may have a back button of the same name; only a visible one inside the pane
  // belongs to the archive.
  for (QQuickItem *button : view->findAll(QStringLiteral("backButton")))
    if (button->isVisible() && view->find(QStringLiteral("pane"))->isAncestorOf(button))
      back = button;
  ASSERT_TRUE(back);
  QTest::mouseClick(view->window(), Qt::LeftButton, Qt::NoModifier, centreOf(back));
  // The key must shrink from ABC-7 to ABC with no other parameter left over. On failure the
  // message prints what the pane held instead.
  ASSERT_TRUE(waitUntil([&] { return paneParams() == QStringLiteral("embedded: true, taskKey: ABC"); }))
      << paneParams().toStdString();
  EXPECT_FALSE(holder()->pane().archive);
}

TEST_F(HomeShellViewTest, Screenshots) {
  // Two languages by two themes with three pictures each give twelve files, told apart by the
  // suffix built in look.
  for (const bool ru : {true, false}) {
    for (const bool dark : {false, true}) {
      test::setRu(ru);
      test::setDark(dark);
      const QString look = QStringLiteral("%1_%2").arg(ru ? "ru" : "en", dark ? "dark" : "light");
      open(1200, 700);
      // Parks the pointer far to the right of the divider, which sits near 385 (rail 65 plus list
      // 320), so that it is not lit in the first picture.
      QTest::mouseMove(view->window(), QPoint(700, 650));
      QTest::qWait(60);
      view->screenshot(QStringLiteral("shell_rail_pane_closed_") + look);
      holder()->openBoard(QStringLiteral("ABC"), QStringLiteral("01J0PROJECT"));
      QQuickItem *divider = view->find(QStringLiteral("paneDivider"));
      QTest::mouseMove(view->window(), centreOf(divider));
      // Both conditions must hold before the picture: the divider lit and the board present in the
      // pane.
      EXPECT_TRUE(
          waitUntil([&] { return divider->property("highlighted").toBool() && !paneParams().isEmpty(); }));
      view->screenshot(QStringLiteral("shell_rail_pane_open_divider_lit_") + look);
      open(600, 800, QStringLiteral("settings"));
      view->screenshot(QStringLiteral("shell_bar_") + look);
    }
  }
}

} // namespace
} // namespace ostrel
