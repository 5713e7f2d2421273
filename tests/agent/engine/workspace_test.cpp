/*
 * Runs worktree handling and repository search against real git in temporary folders.
 * WorktreeManager starts from a repository path and turns a task key into a folder and a branch;
 * the tests then ask git, or the file system, whether the result is really there. The catalog
 * tests lay out a tree of repositories and check which are found and how they are described.
 * GitSandbox comes first in each test, because its constructor sets the environment that the git
 * processes inherit.
 */
#include "agent/repo_catalog.h"
#include "agent/worktree.h"
#include "shared/utils/errors.h"

#include "git_sandbox.h"
#include "support/run_task.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

// Git prints the short branch name with a line end, hence the trim. On a detached HEAD it prints
// "HEAD" instead of a name.
QString branchOf(const QString &folder) {
  return GitSandbox::git(
             {QStringLiteral("rev-parse"), QStringLiteral("--abbrev-ref"), QStringLiteral("HEAD")}, folder)
      .trimmed();
}

// Gives the full hash, so equal strings mean the same commit. Worktrees share their branches with
// the main repository, so a task's branch can be resolved from there.
QString commitOf(const QString &folder, const QString &ref) {
  return GitSandbox::git({QStringLiteral("rev-parse"), ref}, folder).trimmed();
}

TEST(Worktrees, TaskGetsItsOwnWorktreeBesideTheRepositoryFromOriginsDefaultBranch) {
  GitSandbox box;
  const QString repo = box.makeRepo(QStringLiteral("code/app"));
  WorktreeManager manager(repo);
  // The name is neither main nor master, so a fixed guess at a usual default would not pass.
  EXPECT_EQ(runTask(manager.defaultBranch()), QStringLiteral("trunk"));

  // The key is lowercased for both folder and branch, and the folder goes into "runs" next to the
  // repository: code/app with ABC-12 gives code/runs/abc-12.
  const QString folder = runTask(manager.prepare(QStringLiteral("ABC-12")));
  EXPECT_EQ(folder, box.path(QStringLiteral("code/runs/abc-12")));
  EXPECT_EQ(branchOf(folder), QStringLiteral("abc-12"));
  EXPECT_EQ(commitOf(repo, QStringLiteral("abc-12")), commitOf(repo, QStringLiteral("origin/trunk")));
  EXPECT_TRUE(GitSandbox::git({QStringLiteral("worktree"), QStringLiteral("list")}, repo).contains(folder));

  // A folder that is there already is reused without git, whatever it holds.
  const QString other = box.path(QStringLiteral("code/runs/xy-3"));
  QDir().mkpath(other);
  EXPECT_EQ(runTask(manager.prepare(QStringLiteral("XY-3"))), other);
  // No branch xy-3 exists afterwards, which shows that the existing folder was returned without a
  // worktree being added.
  EXPECT_FALSE(
      GitSandbox::git({QStringLiteral("branch"), QStringLiteral("--list"), QStringLiteral("xy-3")}, repo)
          .contains(QStringLiteral("xy-3")));

  // Uncommitted work keeps the worktree; a clean one is removed.
  GitSandbox::writeFile(folder + QStringLiteral("/new.txt"), "draft\n");
  // new.txt was never added to git, so untracked files count as work to keep too.
  EXPECT_FALSE(runTask(manager.release(QStringLiteral("ABC-12"))));
  EXPECT_TRUE(QFileInfo(folder).isDir());
  QFile::remove(folder + QStringLiteral("/new.txt"));
  EXPECT_TRUE(runTask(manager.release(QStringLiteral("ABC-12"))));
  EXPECT_FALSE(QFileInfo::exists(folder));
  // The folder is already gone, and that counts as released, so a repeated call succeeds.
  EXPECT_TRUE(runTask(manager.release(QStringLiteral("ABC-12"))));
}

// Two repositories without a remote, on "main" and on "master", show that the base follows the
// branch checked out and is not a fixed name.
TEST(Worktrees, WithoutAnOriginTheBranchStartsFromTheBranchCheckedOut) {
  GitSandbox box;
  const QString lone = box.makeRepo(QStringLiteral("app"), false);
  EXPECT_EQ(runTask(WorktreeManager(lone).defaultBranch()), QStringLiteral("main"));
  // A fresh `git init` on git's own default branch, with one commit and no remote.
  const QString repo = box.path(QStringLiteral("fresh"));
  GitSandbox::git(
      {QStringLiteral("init"), QStringLiteral("-q"), QStringLiteral("-b"), QStringLiteral("master"), repo},
      box.path());
  GitSandbox::writeFile(repo + QStringLiteral("/README"), "hello\n");
  GitSandbox::git({QStringLiteral("add"), QStringLiteral("README")}, repo);
  GitSandbox::git(
      {QStringLiteral("commit"), QStringLiteral("-q"), QStringLiteral("-m"), QStringLiteral("first")}, repo);
  WorktreeManager manager(repo);
  EXPECT_EQ(runTask(manager.defaultBranch()), QStringLiteral("master"));
  const QString folder = runTask(manager.prepare(QStringLiteral("ABC-1")));
  EXPECT_EQ(commitOf(repo, QStringLiteral("abc-1")), commitOf(repo, QStringLiteral("master")));
  EXPECT_EQ(branchOf(folder), QStringLiteral("abc-1"));
}

// The message names the failure and what to do about it; git's reason comes along.
TEST(Worktrees, NoWorktreeInARepositoryWithoutCommitsOrWithoutItsBaseBranchFails) {
  GitSandbox box;
  const QString empty = box.path(QStringLiteral("empty"));
  GitSandbox::git(
      {QStringLiteral("init"), QStringLiteral("-q"), QStringLiteral("-b"), QStringLiteral("master"), empty},
      box.path());
  const QString detached = box.makeRepo(QStringLiteral("detached"), false);
  // Leaves a repository that has a commit but neither a current branch nor a "main". Detaching
  // must come before the rename, since renaming the checked-out branch would take HEAD along to
  // "trunk".
  GitSandbox::git({QStringLiteral("checkout"), QStringLiteral("-q"), QStringLiteral("--detach")}, detached);
  GitSandbox::git({QStringLiteral("branch"), QStringLiteral("-q"), QStringLiteral("-m"),
                   QStringLiteral("main"), QStringLiteral("trunk")},
                  detached);
  // Both repositories lie in the sandbox root, so both cases expect the same folder runs/abc-1. A
  // folder left behind by the first case would be reused in the second, and prepare would succeed
  // there.
  const struct {
    QString repo;
    QString message;
  } cases[] = {
      {empty, QStringLiteral("git worktree add ") + box.path(QStringLiteral("runs/abc-1")) +
                  QStringLiteral(" (abc-1) не удался: в репозитории ") + empty +
                  QStringLiteral(" нет ни одного коммита. Сделайте первый коммит — задачи бота работают в "
                                 "worktree от него.")},
      {detached, QStringLiteral("git worktree add ") + box.path(QStringLiteral("runs/abc-1")) +
                     QStringLiteral(" (abc-1) не удался: ветку abc-1 не создать от main (…). Переключите ") +
                     detached + QStringLiteral(" на ветку (git switch) или создайте в нём ветку main.")},
  };
  for (const auto &[repo, message] : cases) {
    try {
      runTask(WorktreeManager(repo).prepare(QStringLiteral("ABC-1")));
      // ADD_FAILURE lets the loop go on to the next case, where FAIL would leave the test.
      ADD_FAILURE() << "prepare succeeded in " << repo.toStdString();
    } catch (const OstrelError &error) {
      // Git's own words stand where the expected text has "…".
      const QStringList around = message.split(QStringLiteral("…"));
      // The first message has no "…", so the split gives a single piece and the error must both
      // start and end with the full text. The second gives two pieces, before and after git's
      // reason.
      EXPECT_TRUE(error.message().startsWith(around.first()) && error.message().endsWith(around.last()))
          << error.message().toStdString();
    }
  }
}

// Git refuses to check out one branch in two worktrees, so code/runs/abc-12 cannot be added for
// abc-12. prepare finds the folder that holds the branch and returns it.
TEST(Worktrees, BranchCheckedOutElsewhereGivesThatWorktree) {
  GitSandbox box;
  const QString repo = box.makeRepo(QStringLiteral("code/app"));
  const QString elsewhere = box.path(QStringLiteral("elsewhere"));
  GitSandbox::git({QStringLiteral("worktree"), QStringLiteral("add"), QStringLiteral("-q"), elsewhere,
                   QStringLiteral("-b"), QStringLiteral("abc-12")},
                  repo);
  WorktreeManager manager(repo);
  EXPECT_EQ(runTask(manager.prepare(QStringLiteral("ABC-12"))), elsewhere);
}

// An ordinary folder makes git fail, and there is no worktree with the branch to fall back on. The
// error names the folder and branch that were tried.
TEST(Worktrees, NoWorktreeAndNoBranchAnywhereFails) {
  GitSandbox box;
  const QString notRepo = box.path(QStringLiteral("code/plain"));
  QDir().mkpath(notRepo);
  WorktreeManager manager(notRepo);
  try {
    runTask(manager.prepare(QStringLiteral("ABC-12")));
    FAIL() << "prepare succeeded";
  } catch (const OstrelError &error) {
    EXPECT_EQ(error.message(), QStringLiteral("git worktree add ") +
                                   box.path(QStringLiteral("code/runs/abc-12")) +
                                   QStringLiteral(" (abc-12) не удался; ветка нигде не чекаутена"));
  }
}

// releaseAt gets just the worktree's folder and has to find the repository from it. A clean
// worktree is removed and gives true, one with changes stays and gives false, a folder that is no
// worktree gives false, and a missing folder gives true.
TEST(Worktrees, ReleaseAtFollowsGitdirToTheMainRepository) {
  GitSandbox box;
  const QString repo = box.makeRepo(QStringLiteral("work/app"));
  const QString made = box.path(QStringLiteral("work/runs/abc-7"));
  GitSandbox::git({QStringLiteral("worktree"), QStringLiteral("add"), QStringLiteral("-q"), made,
                   QStringLiteral("-b"), QStringLiteral("abc-7")},
                  repo);
  const QString dirty = box.path(QStringLiteral("work/runs/abc-8"));
  GitSandbox::git({QStringLiteral("worktree"), QStringLiteral("add"), QStringLiteral("-q"), dirty,
                   QStringLiteral("-b"), QStringLiteral("abc-8")},
                  repo);
  // README is tracked, so this is a changed file, unlike the untracked one in the test of release.
  GitSandbox::writeFile(dirty + QStringLiteral("/README"), "changed\n");
  const QString plain = box.path(QStringLiteral("work/runs/plain"));
  QDir().mkpath(plain);

  EXPECT_TRUE(runTask(WorktreeManager::releaseAt(made)));
  EXPECT_FALSE(QFileInfo::exists(made));
  EXPECT_FALSE(runTask(WorktreeManager::releaseAt(dirty)));
  EXPECT_TRUE(QFileInfo(dirty).isDir());
  EXPECT_FALSE(runTask(WorktreeManager::releaseAt(plain)));
  EXPECT_TRUE(runTask(WorktreeManager::releaseAt(box.path(QStringLiteral("work/runs/none")))));
}

// Depth is counted below the root: a, b, c, four makes four levels and is found, while
// a/b/c/d/five lies on the fifth and is not. The search does not go into a repository it has
// found, so top/inner is left out.
TEST(RepoCatalog, FindsReposToFourLevelsSkippingHiddenBuildAndNestedOnes) {
  GitSandbox box;
  const QString root = box.path(QStringLiteral("ws"));
  const QString found = box.makeRepo(QStringLiteral("ws/a/b/c/four"), false);
  box.makeRepo(QStringLiteral("ws/a/b/c/d/five"), false);
  const QString top = box.makeRepo(QStringLiteral("ws/top"), false);
  box.makeRepo(QStringLiteral("ws/top/inner"), false);
  for (const char *skipped : {"ws/.hidden/r", "ws/node_modules/r", "ws/build/r", "ws/runs/r", "ws/venv/r"})
    box.makeRepo(QString::fromLatin1(skipped), false);
  QDir().mkpath(root + QStringLiteral("/empty"));

  // The order of the result is checked as well, and a root that does not exist adds nothing.
  EXPECT_EQ(findGitRepos({root, box.path(QStringLiteral("missing"))}), (QStringList{found, top}));

  // This just records the address in the repository's configuration; nothing is fetched, so it
  // need not be reachable.
  GitSandbox::git({QStringLiteral("remote"), QStringLiteral("add"), QStringLiteral("origin"),
                   QStringLiteral("git@example.org:team/top.git")},
                  top);
  const QList<RepoCandidate> candidates = runTask(discoverRepos(root));
  // Stops the test on a wrong size, before the list is indexed below.
  ASSERT_EQ(candidates.size(), 2);
  // A repository without a remote skips that part, and «first» is the subject of the commit
  // makeRepo made.
  EXPECT_EQ(candidates[0].describe(), found + QStringLiteral(" — «first»"));
  EXPECT_EQ(candidates[1].describe(), top + QStringLiteral(" — git@example.org:team/top.git — «first»"));

  // A working folder that is a repository is the one candidate; a missing one gives none.
  EXPECT_EQ(runTask(discoverRepos(top)).size(), 1);
  EXPECT_TRUE(runTask(discoverRepos(box.path(QStringLiteral("missing")))).isEmpty());
  // A repository without commits or remote is described by its path alone.
  const QString bare = box.path(QStringLiteral("lone"));
  GitSandbox::git({QStringLiteral("init"), QStringLiteral("-q"), bare}, box.path());
  // value(0) gives a default candidate when the list is empty, so a repository that was not found
  // fails the comparison instead of reading out of range.
  EXPECT_EQ(runTask(discoverRepos(bare)).value(0).describe(), bare);
}

} // namespace
} // namespace ostrel::test
