/*
 * Gives each task its own checkout by running git commands and reading their output. `prepare`
 * reuses or creates the task's folder, `release` removes it again unless it holds changes, and
 * `releaseAt` does the same for a folder known only by its path. No state is kept besides the
 * repository path: each call looks at the disk and asks git afresh.
 */
#include "agent/worktree.h"

#include "agent/git_tool.h"
#include "shared/utils/errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>

namespace ostrel {

bool isGitRepo(const QString &folder) {
  return QFileInfo::exists(folder + QStringLiteral("/.git"));
}

WorktreeManager::WorktreeManager(QString repo) : m_repo(std::move(repo)) {}

// For the repository "/home/u/app" and the key "AB-12" the folder is "/home/u/runs/ab-12". Making
// the path absolute first gives a relative repository path a real parent.
QString WorktreeManager::runFolder(const QString &taskKey) const {
  const QString parent = QFileInfo(QFileInfo(m_repo).absoluteFilePath()).path();
  return parent + QStringLiteral("/runs/") + taskKey.toLower();
}

// The parameters are taken by value because the coroutine may still need them after the caller's
// temporaries are gone.
QCoro::Task<std::optional<QString>> WorktreeManager::git(QStringList arguments, bool quiet,
                                                         QString workingDir) {
  const QString folder = workingDir.isEmpty() ? m_repo : workingDir;
  const GitOutput output = co_await runGit(arguments, folder);
  if (output.ok())
    co_return output.out;
  if (!quiet) {
    const QString line = QStringLiteral("git ") + arguments.join(u' ') + QStringLiteral(" -> exit ") +
                         QString::number(output.exitCode) + QStringLiteral(": ") + output.err;
    std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
  }
  co_return std::nullopt;
}

QCoro::Task<QString> WorktreeManager::defaultBranch() {
  const QStringList args{QStringLiteral("symbolic-ref"), QStringLiteral("--short"),
                         QStringLiteral("refs/remotes/origin/HEAD")};
  const std::optional<QString> head = co_await git(args, true);
  // The short name is "origin/main" with a line break; skipping the 7 characters of "origin/" and
  // trimming leaves "main".
  if (head && head->startsWith(QStringLiteral("origin/")))
    co_return head->mid(7).trimmed();
  // Without a remote (a fresh `git init` is on "master" or whatever init.defaultBranch says) the
  // branch checked out is the one there is.
  const QStringList local{QStringLiteral("symbolic-ref"), QStringLiteral("--short"), QStringLiteral("HEAD")};
  const std::optional<QString> current = co_await git(local, true);
  if (current && !current->trimmed().isEmpty())
    co_return current->trimmed();
  co_return QStringLiteral("main");
}

QCoro::Task<QString> WorktreeManager::prepare(QString taskKey) {
  const QString branch = branchOf(taskKey);
  const QString folder = runFolder(taskKey);
  // An existing folder is handed back as it is, with whatever an earlier run left in it; its
  // branch is not checked.
  if (QFileInfo(folder).isDir())
    co_return folder;
  const QStringList verify{QStringLiteral("rev-parse"), QStringLiteral("--verify"), QStringLiteral("--quiet"),
                           branch};
  // A branch that already exists is checked out again with its commits, so a base is needed only
  // for a new one.
  const std::optional<QString> existing = co_await git(verify, true);
  QString base;
  std::optional<QString> notCreated;
  if (!existing) {
    base = co_await defaultBranch();
    const QStringList create{QStringLiteral("branch"), branch, base};
    // Called directly and not through `git`, because the error text is needed for the message
    // further down.
    const GitOutput created = co_await runGit(create, m_repo);
    if (!created.ok()) {
      // Not thrown yet: the worktree command below then fails too, and the checks after it find
      // the most useful explanation.
      notCreated = created.err.trimmed();
      std::fprintf(stderr, "git %s -> exit %d: %s\n", create.join(u' ').toLocal8Bit().constData(),
                   created.exitCode, created.err.toLocal8Bit().constData());
    }
  }
  const QStringList add{QStringLiteral("worktree"), QStringLiteral("add"), folder, branch};
  const std::optional<QString> added = co_await git(add, false);
  if (!added) {
    // Git refuses to check out one branch in two worktrees. If the branch is already checked out
    // somewhere, that folder becomes the task's working place.
    const std::optional<QString> elsewhere = co_await worktreeOf(branch);
    if (elsewhere)
      co_return *elsewhere;
    const QString failed = QStringLiteral("git worktree add ") + folder + QStringLiteral(" (") + branch +
                           QStringLiteral(") не удался");
    const QStringList head{QStringLiteral("rev-parse"), QStringLiteral("--verify"), QStringLiteral("--quiet"),
                           QStringLiteral("HEAD")};
    // HEAD resolves to nothing in a repository without commits. This is tested before the branch
    // error, because there the branch could not be created either and the missing commit is the
    // real cause.
    const std::optional<QString> commit = co_await git(head, true);
    const bool repository = isGitRepo(m_repo);
    if (repository && !commit)
      throw OstrelError(failed + QStringLiteral(": в репозитории ") + m_repo +
                        QStringLiteral(" нет ни одного коммита. Сделайте первый коммит — задачи бота "
                                       "работают в worktree от него."));
    // `base` is set whenever `notCreated` is, since both come from the attempt to create the
    // branch.
    if (repository && notCreated)
      throw OstrelError(failed + QStringLiteral(": ветку ") + branch + QStringLiteral(" не создать от ") +
                        base + QStringLiteral(" (") + *notCreated + QStringLiteral("). Переключите ") +
                        m_repo + QStringLiteral(" на ветку (git switch) или создайте в нём ветку ") + base +
                        u'.');
    throw OstrelError(failed + QStringLiteral("; ветка нигде не чекаутена"));
  }
  co_return folder;
}

QCoro::Task<std::optional<QString>> WorktreeManager::worktreeOf(QString branch) {
  const QStringList args{QStringLiteral("worktree"), QStringLiteral("list"), QStringLiteral("--porcelain")};
  const std::optional<QString> list = co_await git(args, true);
  if (!list)
    co_return std::nullopt;
  const QString wanted = QStringLiteral("branch refs/heads/") + branch;
  std::optional<QString> current;
  // Each record starts with its "worktree <path>" line and names its branch later, so the last
  // path seen belongs to the branch line that matches. The whole line is compared, so "ab-1" does
  // not match "ab-12".
  for (const QString &line : list->split(u'\n')) {
    if (line.startsWith(QStringLiteral("worktree ")))
      current = line.mid(9).trimmed();
    else if (current && line.trimmed() == wanted)
      co_return current;
  }
  co_return std::nullopt;
}

QCoro::Task<bool> WorktreeManager::release(QString taskKey) {
  const QString folder = runFolder(taskKey);
  if (!QFileInfo(folder).isDir())
    co_return true;
  const QStringList statusArgs{QStringLiteral("status"), QStringLiteral("--porcelain")};
  const std::optional<QString> status = co_await git(statusArgs, false, folder);
  // The status lists untracked files too, so a new file that was never added also keeps the
  // folder.
  if (status && !status->trimmed().isEmpty())
    co_return false;
  const QStringList removeArgs{QStringLiteral("worktree"), QStringLiteral("remove"), folder};
  co_await git(removeArgs, false);
  co_return true;
}

QCoro::Task<bool> WorktreeManager::releaseAt(QString folder) {
  if (!QFileInfo(folder).isDir())
    co_return true;
  QFile marker(folder + QStringLiteral("/.git"));
  // A linked worktree has a small ".git" file where a main repository has a folder, so a main
  // repository is refused here.
  if (!QFileInfo(marker.fileName()).isFile() || !marker.open(QIODevice::ReadOnly))
    co_return false;
  const QString text = QString::fromUtf8(marker.readAll()).trimmed();
  const QString prefix = QStringLiteral("gitdir: ");
  const QString inner = QStringLiteral("/.git/worktrees/");
  // The pointer must lead into a repository's worktree area; the ".git" file of a submodule points
  // elsewhere and is refused.
  if (!text.startsWith(prefix) || !text.contains(inner))
    co_return false;
  const QString afterPrefix = text.mid(prefix.size());
  // From "gitdir: /home/u/app/.git/worktrees/ab-12" this takes "/home/u/app", the repository that
  // owns the worktree.
  const QString repo = afterPrefix.left(afterPrefix.indexOf(inner));
  const QStringList removeArgs{QStringLiteral("-C"), repo, QStringLiteral("worktree"),
                               QStringLiteral("remove"), folder};
  const QString here = QDir::currentPath();
  const GitOutput removed = co_await runGit(removeArgs, here);
  // Without a force flag git declines to remove a worktree with changes, so the result also tells
  // whether the work was kept.
  co_return removed.ok() && !QFileInfo::exists(folder);
}

} // namespace ostrel
