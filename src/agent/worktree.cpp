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

QString WorktreeManager::runFolder(const QString &taskKey) const {
  const QString parent = QFileInfo(QFileInfo(m_repo).absoluteFilePath()).path();
  return parent + QStringLiteral("/runs/") + taskKey.toLower();
}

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
  if (head && head->startsWith(QStringLiteral("origin/")))
    co_return head->mid(7).trimmed();
  co_return QStringLiteral("main");
}

QCoro::Task<QString> WorktreeManager::prepare(QString taskKey) {
  const QString branch = branchOf(taskKey);
  const QString folder = runFolder(taskKey);
  if (QFileInfo(folder).isDir())
    co_return folder;
  const QStringList verify{QStringLiteral("rev-parse"), QStringLiteral("--verify"), QStringLiteral("--quiet"),
                           branch};
  const std::optional<QString> existing = co_await git(verify, true);
  if (!existing) {
    const QString base = co_await defaultBranch();
    const QStringList create{QStringLiteral("branch"), branch, base};
    co_await git(create, false);
  }
  const QStringList add{QStringLiteral("worktree"), QStringLiteral("add"), folder, branch};
  const std::optional<QString> added = co_await git(add, false);
  if (!added) {
    const std::optional<QString> elsewhere = co_await worktreeOf(branch);
    if (elsewhere)
      co_return *elsewhere;
    throw OstrelError(QStringLiteral("git worktree add ") + folder + QStringLiteral(" (") + branch +
                      QStringLiteral(") не удался; ветка нигде не чекаутена"));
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
  if (!QFileInfo(marker.fileName()).isFile() || !marker.open(QIODevice::ReadOnly))
    co_return false;
  const QString text = QString::fromUtf8(marker.readAll()).trimmed();
  const QString prefix = QStringLiteral("gitdir: ");
  const QString inner = QStringLiteral("/.git/worktrees/");
  if (!text.startsWith(prefix) || !text.contains(inner))
    co_return false;
  const QString afterPrefix = text.mid(prefix.size());
  const QString repo = afterPrefix.left(afterPrefix.indexOf(inner));
  const QStringList removeArgs{QStringLiteral("-C"), repo, QStringLiteral("worktree"),
                               QStringLiteral("remove"), folder};
  const QString here = QDir::currentPath();
  const GitOutput removed = co_await runGit(removeArgs, here);
  co_return removed.ok() && !QFileInfo::exists(folder);
}

} // namespace ostrel
