#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace ostrel {

// A Git repository found under a bot's working folder.
struct RepoCandidate {
  QString path; // absolute
  std::optional<QString> remote;
  std::optional<QString> subject; // of the last commit

  // The path, " — " + the remote, " — «" + the subject + "»".
  QString describe() const;
  bool operator==(const RepoCandidate &) const = default;
};

// How deep below a root repositories are looked for.
inline constexpr int kRepoSearchDepth = 4;

// The absolute paths of the repositories under `roots`, sorted; never inside another
// repository, a hidden folder or a build, dependency or runs folder. Fails with OstrelError
// naming a folder that cannot be listed.
QStringList findGitRepos(const QStringList &roots);

// The repositories of a working folder: itself when it is one, else those found below it.
QCoro::Task<QList<RepoCandidate>> discoverRepos(QString folder);

} // namespace ostrel
