/*
 * Runs the search for runners and the listing of their models against copies of a fake executable.
 * The Json given to FakeRunner scripts how the fake answers, and the fake records its starts, so a
 * test can check both the result and which processes ran. TestPath swaps the PATH of the whole
 * process to decide what can be found, and must therefore stay alive until the detection has
 * ended.
 */
#include "app/agent_host/runner_discovery.h"

#include "agent/runner/fake_runner.h"
#include "platform/host_tools.h"
#include "platform/runner_lookup.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

namespace ostrel {
namespace {

using namespace std::chrono_literals;
using test::FakeRunner;
using test::runTask;

// A PATH of its own holding copies of the fake under the names given; the old PATH comes back
// afterwards. The fake learns its kind from its own file name, so a link would not do.
class TestPath {
public:
  // With an empty list PATH names an empty folder, so nothing is found through it. The old value
  // is saved in the initializer, before the body overwrites it.
  explicit TestPath(const QStringList &kinds) : m_saved(qgetenv("PATH")) {
    for (const QString &kind : kinds)
      EXPECT_TRUE(copyFake(kind, m_dir.path()));
    qputenv("PATH", m_dir.path().toUtf8());
  }
  // The body runs before m_dir is destroyed, so PATH stops naming the folder before the folder is
  // deleted.
  ~TestPath() { qputenv("PATH", m_saved); }
  TestPath(const TestPath &) = delete;
  TestPath &operator=(const TestPath &) = delete;

  QString pathOf(const QString &kind) const { return QDir(m_dir.path()).filePath(kind); }

  static bool copyFake(const QString &kind, const QString &folder) {
    QDir().mkpath(folder);
    const QString target = QDir(folder).filePath(kind);
    // QFile::copy refuses to overwrite, so a copy left from an earlier run would make it fail.
    QFile::remove(target);
    return QFile::copy(FakeRunner::executable(kind.toLatin1().constData()), target) &&
           QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }

private:
  QTemporaryDir m_dir;
  QByteArray m_saved;
};

// Kinds in the order of the start records, with repeats kept, so a runner probed twice would show.
QStringList startedKinds(const FakeRunner &fake) {
  QStringList kinds;
  for (const Json &start : fake.records("start"))
    kinds.append(QString::fromStdString(start["kind"].get<std::string>()));
  return kinds;
}

TEST(DetectRunners, ProbesInOrderAndKeepsARunnerThatFailsWithOutput) {
  // The text has 16 + 200 + 5 = 221 characters, more than the 120 that the note quotes.
  const std::string longOutput = "codex-cli 1.2.3 " + std::string(200, 'x') + " tail";
  FakeRunner fake(Json{{"version",
                        {{"codex", {{"out", longOutput}, {"exit", 1}}},
                         {"claude", {{"out", ""}, {"exit", 1}}},
                         {"opencode", {{"out", "opencode 0.9\n"}}}}}});
  TestPath path({QStringLiteral("claude"), QStringLiteral("codex"), QStringLiteral("opencode")});
  const DetectedRunners detected = runTask(detectRunnersDetailed(HostTools::instance()));

  // The probing order matches neither the order of the script above nor the order in which the
  // copies were made.
  EXPECT_EQ(startedKinds(fake),
            (QStringList{QStringLiteral("opencode"), QStringLiteral("claude"), QStringLiteral("codex")}));
  EXPECT_EQ(detected.found,
            (QMap<QString, QString>{{QStringLiteral("opencode"), path.pathOf(QStringLiteral("opencode"))},
                                    {QStringLiteral("codex"), path.pathOf(QStringLiteral("codex"))}}));
  const QString output = QString::fromStdString(longOutput);
  // Exit code 1 alone does not rule a runner out: codex printed something and is kept, claude
  // printed nothing and is dropped. The quoted end is 115 times "x" followed by " tail". The clean
  // opencode leaves no note.
  EXPECT_EQ(detected.notes,
            (QStringList{QStringLiteral("claude: запускается, но --version упал (код 1) без вывода"),
                         QStringLiteral("codex: --version вернул код 1 — включаю по выводу: …") +
                             output.right(120)}));
  // QMap sorts its keys, so this order is alphabetical and says nothing about the probing.
  EXPECT_EQ(runTask(detectRunners()).keys(),
            (QStringList{QStringLiteral("codex"), QStringLiteral("opencode")}));
}

TEST(DetectRunners, FindsARunnerInstalledUnderTheAppsRunnersFolder) {
  FakeRunner fake;
  TestPath path({});
  ASSERT_TRUE(TestPath::copyFake(QStringLiteral("claude"), runnersPrefix() + QStringLiteral("/bin")));
  const DetectedRunners detected = runTask(detectRunnersDetailed(HostTools::instance()));
  // This folder does not belong to a temporary object of the test, so the copy is removed by hand,
  // and before the checks, so that no later test finds it.
  QFile::remove(runnersPrefix() + QStringLiteral("/bin/claude"));

  EXPECT_EQ(detected.found, (QMap<QString, QString>{{QStringLiteral("claude"),
                                                     runnersPrefix() + QStringLiteral("/bin/claude")}}));
  // A runner found outside PATH gets one note, for the failed PATH search; one found nowhere gets
  // two.
  EXPECT_EQ(detected.notes, (QStringList{QStringLiteral("opencode: в PATH не найден"),
                                         QStringLiteral("opencode: в стандартных местах установки тоже нет"),
                                         QStringLiteral("claude: в PATH не найден"),
                                         QStringLiteral("codex: в PATH не найден"),
                                         QStringLiteral("codex: в стандартных местах установки тоже нет")}));
}

TEST(DetectRunners, AHangingProbeIsKilledAtItsLimitWhileTheEventLoopRuns) {
  FakeRunner fake(Json{{"version", {{"hang", true}}}});
  TestPath path({QStringLiteral("opencode")});
  QTimer ticker;
  int ticks = 0;
  QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
  ticker.start(10ms);
  const DetectedRunners detected =
      runTask(detectRunnersDetailed(HostTools::instance(), RunnerProbeLimits{.version = 400ms}));

  // A 400 ms wait leaves room for about 40 ticks of 10 ms. Five are enough to tell a running event
  // loop from a blocked one, which would give none, and still pass on a slow machine.
  EXPECT_GE(ticks, 5);
  EXPECT_TRUE(detected.found.isEmpty());
  ASSERT_FALSE(detected.notes.isEmpty());
  EXPECT_EQ(detected.notes.front(), QStringLiteral("opencode: ") + path.pathOf(QStringLiteral("opencode")) +
                                        QStringLiteral(" не запускается из приложения: нет ответа за 0.4 с"));
  const std::vector<Json> starts = fake.records("start");
  // One start means the hanging probe is not repeated, and its process must be dead once the
  // result is there.
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_TRUE(test::processGone(starts[0]["pid"].get<qint64>()));
}

TEST(RunnerModels, GivesTheSortedIdsOrNothingWhenTheListFails) {
  const QString claude = FakeRunner::executable("claude");
  // In the successful case the heading and the blank line are dropped, the indented id is trimmed
  // and the ids are sorted. The two failing cases print a usable id as well, which must be
  // discarded: a partial list counts as no list.
  const struct {
    const char *name;
    Json models;
    QStringList expected;
  } cases[] = {
      {"a list",
       {{"out", "Models\nzai-coding-plan/glm-5.3\n  anthropic/x  \n\n"}},
       {QStringLiteral("anthropic/x"), QStringLiteral("zai-coding-plan/glm-5.3")}},
      {"exit 1", {{"out", "a/b\n"}, {"exit", 1}}, {}},
      {"a hang", {{"out", "a/b\n"}, {"hang", true}}, {}},
  };
  for (const auto &c : cases) {
    // A new fake for each case, so that argv speaks of this case's start alone.
    FakeRunner fake(Json{{"models", c.models}});
    // Only the hang waits out its limit; the others get one that a loaded machine cannot miss.
    const auto limit = c.models.contains("hang") ? 300ms : 20s;
    EXPECT_EQ(runTask(runnerModels(claude, RunnerProbeLimits{.models = limit})), c.expected) << c.name;
    EXPECT_EQ(fake.argv(), QStringList{QStringLiteral("models")}) << c.name;
  }
  // A program that cannot be started gives an empty list too, not an exception.
  EXPECT_EQ(runTask(runnerModels(QStringLiteral("/nonexistent/claude"))), QStringList());
}

} // namespace
} // namespace ostrel
