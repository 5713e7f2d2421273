#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <optional>

namespace ostrel {

// Whether `folder` + "/.git" exists, as a folder or as a file.
bool isGitRepo(const QString &folder);

// The Git worktrees of one repository (a bot's "workdir"): each task gets its own, on a branch
// named after the task key in lower case, in "runs/" beside the repository.
class WorktreeManager {
public:
  explicit WorktreeManager(QString repo);

  // The parent of the repository's absolute path + "/runs/" + the key in lower case.
  QString runFolder(const QString &taskKey) const;
  static QString branchOf(const QString &taskKey) { return taskKey.toLower(); }

  // The folder the task's run works in; fails with OstrelError when no worktree can be had.
  QCoro::Task<QString> prepare(QString taskKey);
  // True when the worktree is gone, false when it was kept for its uncommitted work.
  QCoro::Task<bool> release(QString taskKey);
  // Removes a worktree the agent made itself; true when the folder is gone.
  static QCoro::Task<bool> releaseAt(QString folder);
  // The branch a new task branch starts from: origin's HEAD, else the branch HEAD names, else
  // "main".
  QCoro::Task<QString> defaultBranch();

private:
  // The whole standard output, or none on a non-zero exit (written to stderr unless `quiet`).
  QCoro::Task<std::optional<QString>> git(QStringList arguments, bool quiet, QString workingDir = {});
  // The folder of the worktree that has `branch` checked out.
  QCoro::Task<std::optional<QString>> worktreeOf(QString branch);

  QString m_repo;
};

} // namespace ostrel
