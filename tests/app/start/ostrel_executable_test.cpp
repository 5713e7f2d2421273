#include "app/start/instance_lock.h"

#include "support/build_paths.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

namespace ostrel {
namespace {

using namespace ostrel::test;

// Starts the app on its own home, data and configuration folders under `root`.
void startApp(QProcess &process, const QString &root) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  env.insert(QStringLiteral("HOME"), root);
  env.insert(QStringLiteral("XDG_DATA_HOME"), root + QStringLiteral("/data"));
  env.insert(QStringLiteral("XDG_CONFIG_HOME"), root + QStringLiteral("/config"));
  env.insert(QStringLiteral("OSTREL_INSTANCE_LOCK_WAIT_MS"), QStringLiteral("100"));
  process.setProcessEnvironment(env);
  process.start(build_paths::ostrelExecutable(), {});
  ASSERT_TRUE(process.waitForStarted());
}

QString lockFileOf(const QString &root) {
  return root + QStringLiteral("/data/ostrel/") + kInstanceLockFileName;
}

void stop(QProcess &process) {
  process.terminate();
  if (!process.waitForFinished(3000))
    process.kill();
  process.waitForFinished();
}

TEST(OstrelExecutable, ASecondStartOnOneFolderLeavesTheFirstRunningAnotherFolderRuns) {
  QTemporaryDir one;
  QTemporaryDir other;
  QProcess first;
  startApp(first, one.path());
  ASSERT_TRUE(waitUntil([&] { return QFile::exists(lockFileOf(one.path())); }, std::chrono::seconds(10)));

  QProcess second;
  startApp(second, one.path());
  ASSERT_TRUE(second.waitForFinished(10'000));
  EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(second.exitCode(), 0);
  EXPECT_EQ(second.readAllStandardOutput(), QByteArray("ostrel: already running\n"));
  EXPECT_EQ(first.state(), QProcess::Running);

  QProcess elsewhere;
  startApp(elsewhere, other.path());
  EXPECT_TRUE(waitUntil([&] { return QFile::exists(lockFileOf(other.path())); }, std::chrono::seconds(10)));
  EXPECT_EQ(elsewhere.state(), QProcess::Running);

  stop(elsewhere);
  stop(first);
}

} // namespace
} // namespace ostrel
