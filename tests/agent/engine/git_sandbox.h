#pragma once

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>
#include <utility>
#include <vector>

namespace ostrel::test {

// A temporary folder with real git that reads no system or user configuration, an identity of
// its own, and a bare "origin" whose default branch is "trunk".
class GitSandbox {
public:
  GitSandbox() {
    for (const char *name : {"HOME", "GIT_CONFIG_NOSYSTEM", "GIT_AUTHOR_NAME", "GIT_AUTHOR_EMAIL",
                             "GIT_COMMITTER_NAME", "GIT_COMMITTER_EMAIL"})
      m_saved.emplace_back(name,
                           qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt);
    qputenv("HOME", m_dir.path().toUtf8());
    qputenv("GIT_CONFIG_NOSYSTEM", "1");
    qputenv("GIT_AUTHOR_NAME", "Test");
    qputenv("GIT_AUTHOR_EMAIL", "test@example.org");
    qputenv("GIT_COMMITTER_NAME", "Test");
    qputenv("GIT_COMMITTER_EMAIL", "test@example.org");
  }
  ~GitSandbox() {
    for (const auto &[name, value] : m_saved) {
      if (value)
        qputenv(name, *value);
      else
        qunsetenv(name);
    }
  }
  GitSandbox(const GitSandbox &) = delete;
  GitSandbox &operator=(const GitSandbox &) = delete;

  QString path(const QString &relative = {}) const {
    return relative.isEmpty() ? m_dir.path() : m_dir.filePath(relative);
  }

  // Runs git to its end; the test fails on a non-zero exit unless `mayFail`.
  static QString git(const QStringList &arguments, const QString &folder, bool mayFail = false) {
    QProcess process;
    process.setWorkingDirectory(folder);
    process.start(QStringLiteral("git"), arguments);
    process.waitForFinished(-1);
    if (!mayFail) {
      EXPECT_EQ(process.exitCode(), 0)
          << arguments.join(u' ').toStdString() << ": " << process.readAllStandardError().toStdString();
    }
    return QString::fromUtf8(process.readAllStandardOutput());
  }

  // A repository at `relative` with one commit "first": a clone of a bare origin whose default
  // branch is "trunk" when `withOrigin`, else a lone repository on "main".
  QString makeRepo(const QString &relative, bool withOrigin = true) {
    const QString repo = path(relative);
    QDir().mkpath(QFileInfo(repo).path());
    const QString seed = withOrigin ? path(relative + QStringLiteral(".seed")) : repo;
    git({QStringLiteral("init"), QStringLiteral("-q"), QStringLiteral("-b"),
         withOrigin ? QStringLiteral("trunk") : QStringLiteral("main"), seed},
        path());
    writeFile(seed + QStringLiteral("/README"), "hello\n");
    git({QStringLiteral("add"), QStringLiteral("README")}, seed);
    git({QStringLiteral("commit"), QStringLiteral("-q"), QStringLiteral("-m"), QStringLiteral("first")},
        seed);
    if (withOrigin) {
      const QString origin = path(relative + QStringLiteral(".origin.git"));
      git({QStringLiteral("clone"), QStringLiteral("-q"), QStringLiteral("--bare"), seed, origin}, path());
      git({QStringLiteral("clone"), QStringLiteral("-q"), origin, repo}, path());
    }
    return repo;
  }

  static void writeFile(const QString &file, const QByteArray &content) {
    QDir().mkpath(QFileInfo(file).path());
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
    out.write(content);
  }

private:
  QTemporaryDir m_dir;
  std::vector<std::pair<const char *, std::optional<QByteArray>>> m_saved;
};

} // namespace ostrel::test
