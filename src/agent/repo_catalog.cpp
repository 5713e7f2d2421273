/*
 * Finds Git repositories on disk and asks git for the origin and last commit subject of each. A
 * synchronous walk, limited in depth, collects the paths, then the git calls run one after
 * another, two per repository. A folder that is a repository itself is its own only candidate. A
 * folder that cannot be listed or a git that does not start fails the whole search, while a
 * repository without a remote or commits just lacks that part.
 */
#include "agent/repo_catalog.h"

#include "agent/git_tool.h"
#include "agent/worktree.h"
#include "shared/utils/errors.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

#include <algorithm>

namespace ostrel {

namespace {

const QSet<QString> &skippedFolders() {
  static const QSet<QString> names{QStringLiteral("node_modules"), QStringLiteral("build"),
                                   QStringLiteral("dist"),         QStringLiteral("out"),
                                   QStringLiteral("target"),       QStringLiteral("vendor"),
                                   QStringLiteral("runs"),         QStringLiteral("Pods"),
                                   QStringLiteral("DerivedData"),  QStringLiteral("venv")};
  return names;
}

void walk(const QString &folder, int depth, QStringList &found) {
  // Tested before the depth limit: with the root at depth 0, a repository at depth 4 is still
  // found and one at depth 5 is not. Returning here keeps nested repositories out.
  if (isGitRepo(folder)) {
    found.append(QFileInfo(folder).absoluteFilePath());
    return;
  }
  if (depth >= kRepoSearchDepth)
    return;
  QDir dir(folder);
  if (!dir.isReadable())
    throw OstrelError(QStringLiteral("Каталог не читается: ") + folder);
  // Leaving symbolic links out keeps the walk from going round in circles.
  const QFileInfoList entries =
      dir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks);
  for (const QFileInfo &entry : entries) {
    const QString name = entry.fileName();
    // Applies to subfolders only, by exact name: a root called "build" is searched all the same.
    if (name.startsWith(u'.') || skippedFolders().contains(name))
      continue;
    walk(entry.absoluteFilePath(), depth + 1, found);
  }
}

// The trimmed output, or none on failure or when empty.
QCoro::Task<std::optional<QString>> catalogGit(QString folder, QStringList arguments) {
  const GitOutput output = co_await runGit(arguments, folder);
  // Git not starting says nothing about this repository, so it is an error. A non-zero exit is an
  // ordinary "none", as for a missing remote or a history without commits.
  if (!output.started)
    throw OstrelError(QStringLiteral("git не запускается: ") + output.err);
  const QString text = output.out.trimmed();
  if (output.exitCode != 0 || text.isEmpty())
    co_return std::nullopt;
  co_return text;
}

QCoro::Task<RepoCandidate> candidateFor(QString path) {
  RepoCandidate candidate;
  candidate.path = path;
  const QStringList remoteArgs{QStringLiteral("config"), QStringLiteral("--get"),
                               QStringLiteral("remote.origin.url")};
  candidate.remote = co_await catalogGit(path, remoteArgs);
  const QStringList subjectArgs{QStringLiteral("log"), QStringLiteral("-1"), QStringLiteral("--format=%s")};
  candidate.subject = co_await catalogGit(path, subjectArgs);
  co_return candidate;
}

} // namespace

QString RepoCandidate::describe() const {
  QString line = path;
  if (remote)
    line += QStringLiteral(" — ") + *remote;
  if (subject)
    line += QStringLiteral(" — «") + *subject + QStringLiteral("»");
  return line;
}

QStringList findGitRepos(const QStringList &roots) {
  QStringList found;
  // A root that is no folder is passed over. Overlapping roots would list a repository twice.
  for (const QString &root : roots)
    if (QFileInfo(root).isDir())
      walk(root, 0, found);
  std::sort(found.begin(), found.end());
  return found;
}

QCoro::Task<QList<RepoCandidate>> discoverRepos(QString folder) {
  QList<RepoCandidate> candidates;
  if (!QFileInfo(folder).isDir())
    co_return candidates;
  const QStringList paths =
      isGitRepo(folder) ? QStringList{QFileInfo(folder).absoluteFilePath()} : findGitRepos({folder});
  for (const QString &path : paths) {
    RepoCandidate candidate = co_await candidateFor(path);
    candidates.append(std::move(candidate));
  }
  co_return candidates;
}

} // namespace ostrel
