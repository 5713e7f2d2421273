// The executable itself: one copy per data folder, and the wait of a restart's new copy.

#include "app/start/instance_lock.h"

#include "app_process.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTemporaryDir>

namespace ostrel {
namespace {

using namespace std::chrono_literals;
using namespace ostrel::test;

// A cold start on a loaded machine.
constexpr auto kStartLimit = 10s;
// Well under the restart's wait, with room for a loaded machine: a plain second start does not
// wait for the folder.
constexpr auto kPlainSecondStartLimit = 3s;

TEST(OstrelExecutable, APlainSecondStartOnOneFolderLeavesAtOnceAnotherFolderRuns) {
  QTemporaryDir one;
  QTemporaryDir other;
  QProcess first;
  startApp(first, appEnvironment(one.path()));
  ASSERT_TRUE(waitUntil([&] { return lockHolderOf(one.path()) == first.processId(); }, kStartLimit));

  QProcess second;
  QElapsedTimer took;
  took.start();
  startApp(second, appEnvironment(one.path()));
  ASSERT_TRUE(second.waitForFinished(20'000));
  EXPECT_LT(took.elapsed(), std::chrono::milliseconds(kPlainSecondStartLimit).count());
  EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(second.exitCode(), 0);
  EXPECT_EQ(second.readAllStandardOutput(), QByteArray("ostrel: already running\n"));
  EXPECT_EQ(first.state(), QProcess::Running);

  QProcess elsewhere;
  startApp(elsewhere, appEnvironment(other.path()));
  EXPECT_TRUE(waitUntil([&] { return lockHolderOf(other.path()) == elsewhere.processId(); }, kStartLimit));
  EXPECT_EQ(elsewhere.state(), QProcess::Running);

  stopApp(elsewhere);
  stopApp(first);
}

TEST(OstrelExecutable, ARestartsNewCopyWaitsForTheOldOneAndComesUp) {
  QTemporaryDir root;
  QProcess old;
  startApp(old, appEnvironment(root.path()));
  ASSERT_TRUE(waitUntil([&] { return lockHolderOf(root.path()) == old.processId(); }, kStartLimit));

  QProcessEnvironment marked = appEnvironment(root.path());
  marked.insert(QString::fromLatin1(kRestartMarkerVariable), QStringLiteral("1"));
  QProcess restarted;
  startApp(restarted, marked);
  EXPECT_FALSE(restarted.waitForFinished(500)) << "it waits for the folder";

  stopApp(old);
  EXPECT_TRUE(waitUntil([&] { return lockHolderOf(root.path()) == restarted.processId(); }, kStartLimit));
  EXPECT_EQ(restarted.state(), QProcess::Running);
  EXPECT_EQ(restarted.readAllStandardOutput(), QByteArray());
  stopApp(restarted);
}

} // namespace
} // namespace ostrel
