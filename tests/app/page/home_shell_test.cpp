/*
 * Checks the home shell without any window: first the pure functions that turn a window size into
 * a layout and a list width, then the holder that keeps the tabs, the pane and the projects width.
 * A test starts the holder on a tab, drives it directly or through the process-wide
 * HomePaneOpener, and compares the whole pane value. The pane's generation number shows whether a
 * call really opened something, even when the other fields stay equal.
 */
#include "app/nav/navigation.h"
#include "app/page/home/home_shell_holder.h"
#include "app/page/home/home_shell_layout.h"

#include "support/wait_until.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

using namespace ostrel::test;

// The rail's column and its line: what the split view does not get of the shell's width.
constexpr double kRail = 65;

// Compactness is judged by the whole shell's width, the limits by what remains beside the rail: a
// shell of 1200 leaves 1135 for the split.
double shownWidth(std::optional<double> chosen, double shellWidth) {
  return projectsPaneWidth(chosen, shellWidth - kRail, compactSplit(shellWidth));
}

TEST(HomeShellLayout, RailSplitAndBar) {
  EXPECT_EQ(shellLayout(1200, 1600), (ShellLayout{.rail = true, .split = true}));
  // Width alone does not decide the split: 900 wide gets it at height 600 but loses it at height
  // 1000, where the window is taller than wide.
  EXPECT_EQ(shellLayout(900, 600), (ShellLayout{.rail = true, .split = true}));
  EXPECT_EQ(shellLayout(900, 1000), (ShellLayout{.rail = true, .split = false}));
  EXPECT_EQ(shellLayout(719, 400), (ShellLayout{}));
}

TEST(HomeShellLayout, ProjectsWidths) {
  EXPECT_EQ(shownWidth(std::nullopt, 1200), 320);
  EXPECT_EQ(shownWidth(std::nullopt, 900), 260);
  EXPECT_EQ(shownWidth(storedProjectsWidth(900), 1600), 560);
  // Here the pane's share is the tighter limit: 935 less the 380 kept for the pane gives 555, just
  // under the general cap of 560.
  EXPECT_EQ(shownWidth(storedProjectsWidth(900), 1000), 1000 - kRail - 380);
  EXPECT_EQ(shownWidth(storedProjectsWidth(100), 1200), 240);
  // Compact at 900: the pane's share would allow 835 - 380 = 455, but the compact cap of 320 comes
  // first.
  EXPECT_EQ(shownWidth(500, 900), 320);
  // A limit below 240 (a wide rail at a large text scale): the list keeps 240, the pane
  // takes the rest.
  EXPECT_EQ(splitUpperLimit(600, true), 220);
  EXPECT_EQ(projectsPaneWidth(std::nullopt, 600, true), 240);
  EXPECT_EQ(projectsPaneWidth(900, 600, false), 240);
}

class HomeShellTest : public ::testing::Test {
protected:
  // The opener outlives the test, so the shell's entry must go before the shell itself is
  // destroyed.
  void TearDown() override { HomePaneOpener::instance().clear(&shell); }

  // Declared before the shell, which is built with it and so is destroyed first.
  MemoryPreferences preferences;
  int changes = 0;
  // Stands in for path resolution: a path beginning with /ABC-7 turns into its archive with
  // comment 2, others pass through unchanged.
  HomeShellHolder shell{preferences, [](const QString &path) {
                          return path.startsWith(QStringLiteral("/ABC-7"))
                                     ? QStringLiteral("/ABC-7/archive?comment_id=2")
                                     : path;
                        }};
};

TEST_F(HomeShellTest, TheInitialPathOpensThePaneResolvedAndTheStoredWidthIsClamped) {
  preferences.setDouble(kProjectsPaneWidthKey, 900);
  shell.start(int(HomeTab::tasks), "/ABC-7");
  EXPECT_EQ(shell.pane(),
            (HomePane{.open = true, .key = "ABC-7", .commentId = "2", .archive = true, .generation = 1}));
  EXPECT_EQ(shell.projectsWidth(), 560);

  // Going back drops the task number, the comment and the archive flag, leaving the board of
  // project ABC as a new opening.
  shell.archiveBack();
  EXPECT_EQ(shell.pane(), (HomePane{.open = true, .key = "ABC", .generation = 2}));
}

TEST_F(HomeShellTest, PersonalShowsSettingsWithTasksBuiltAndTabsStayBuilt) {
  shell.start(int(HomeTab::settings));
  EXPECT_EQ(shell.currentTab(), int(HomeTab::settings));
  // Tabs are listed in the order they were built: tasks (0) is built along with settings (2), bots
  // (1) is appended on its first visit, and returning to tasks adds nothing.
  EXPECT_EQ(shell.visitedTabs(), (QList<int>{0, 2}));
  EXPECT_FALSE(shell.pane().open);
  shell.onTab(int(HomeTab::bots));
  shell.onTab(int(HomeTab::tasks));
  EXPECT_EQ(shell.visitedTabs(), (QList<int>{0, 2, 1}));
}

TEST_F(HomeShellTest, OpeningsCountGenerationsAndTheFirstProjectOpensOnlyIntoAClosedPane) {
  shell.start(int(HomeTab::tasks));
  shell.autoSelectFirst("ABC", "P-abc");
  ASSERT_TRUE(waitUntil([&] { return shell.pane().open; }));
  EXPECT_EQ(shell.pane(), (HomePane{.open = true, .key = "ABC", .projectId = "P-abc", .generation = 1}));
  // Opening the board that is already shown still counts as an opening, so the generation moves
  // from 1 to 2.
  shell.openBoard(QStringLiteral("ABC"), QStringLiteral("P-abc"));
  EXPECT_EQ(shell.pane().generation, 2);
  shell.openBotsBoard();
  EXPECT_EQ(shell.pane(), (HomePane{.open = true, .bots = true, .generation = 3}));
  shell.autoSelectFirst("XYZ", "P-xyz");
  // Gives a deferred selection its chance to run; without this the check below could pass too
  // early.
  QCoreApplication::processEvents();
  EXPECT_TRUE(shell.pane().bots);
}

TEST_F(HomeShellTest, ThePaneOpenerLivesWithTheSplitView) {
  shell.start(int(HomeTab::settings));
  EXPECT_FALSE(HomePaneOpener::instance().isSet());
  shell.setSplitShown(true);
  HomePaneOpener::instance().open("/ABC-12?comment_id=5");
  EXPECT_EQ(shell.currentTab(), int(HomeTab::tasks));
  EXPECT_EQ(shell.pane(), (HomePane{.open = true, .key = "ABC-12", .commentId = "5", .generation = 1}));
  // The root path opens nothing, so the generation stays at 1.
  HomePaneOpener::instance().open("/");
  EXPECT_EQ(shell.pane().generation, 1);

  shell.setSplitShown(false);
  EXPECT_FALSE(HomePaneOpener::instance().isSet());
  shell.setSplitShown(true);
  shell.close();
  EXPECT_FALSE(HomePaneOpener::instance().isSet());
}

TEST_F(HomeShellTest, ADragMovesTheWidthWithinItsLimitsAndIsStoredOnlyAtItsEnd) {
  shell.start(int(HomeTab::tasks));
  // The split has 835 here. The pane's share would permit 455, so the compact cap of 320 is the
  // limit, and a drag to 460 stops there.
  const double upper = splitUpperLimit(900 - kRail, true);
  shell.dragTo(260 + 200, upper);
  EXPECT_EQ(shell.projectsWidth(), 320);
  EXPECT_FALSE(preferences.contains(kProjectsPaneWidthKey));
  shell.dragTo(100, upper);
  EXPECT_EQ(shell.projectsWidth(), 240);
  shell.dragEnded();
  EXPECT_EQ(preferences.getDouble(kProjectsPaneWidthKey), 240);
}

} // namespace
} // namespace ostrel
