// The runner install dialog's state over the Linux plan: a fake npm and node on a test PATH,
// real child processes, output streamed into the tab.

#include "app/page/bot_setup/runner_help_holder.h"

#include "platform/host_tools.h"
#include "platform/runner_lookup.h"
#include "support/run_task.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

namespace ostrel {
namespace {

using test::runTask;
using test::waitUntil;

// npm as the plan calls it ("install -g --prefix P package"): it prints a line, waits for the
// gate file when one is named, and installs a tool that prints its version into P/bin; with the
// fail file it prints npm's error and exits 1.
const QByteArray kFakeNpm = R"(#!/bin/sh
prefix="$4"; package="$5"
echo "npm: fetching $package"
if [ -n "$NPM_GATE" ]; then while [ ! -e "$NPM_GATE" ]; do sleep 0.01; done; fi
if [ -e "$NPM_FAIL" ]; then echo "npm ERR! 404 '$package' is not in this registry" >&2; exit 1; fi
case "$package" in
  @anthropic-ai/claude-code) name=claude ;; opencode-ai@latest) name=opencode ;; *) name=codex ;;
esac
mkdir -p "$prefix/bin"
printf '#!/bin/sh\necho "%s 1.0.0"\n' "$name" > "$prefix/bin/$name"
chmod +x "$prefix/bin/$name"
printf 'added 1 package \377 in 1s\n'
)";

// The process's PATH and two variables for one test, put back afterwards.
class ScopedVariables {
public:
  // Each old value is read before the new one is set. Instances can be nested: the inner one
  // records the outer one's value and, being destroyed first, puts that back before the outer one
  // restores its own.
  ScopedVariables(std::initializer_list<std::pair<const char *, QByteArray>> values) {
    for (const auto &[name, value] : values) {
      m_before.emplace_back(name, qgetenv(name));
      qputenv(name, value);
    }
  }
  ~ScopedVariables() {
    for (const auto &[name, value] : m_before)
      qputenv(name, value);
  }

private:
  // The names are kept as bare pointers, so they must outlive the object, as string literals do.
  std::vector<std::pair<const char *, QByteArray>> m_before;
};

// Puts a temporary folder at the front of PATH, so that the plan's npm and node commands start the
// scripts written there, as real processes.
class RunnerHelpHolderTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    QDir().mkpath(bin());
    writeTool(QStringLiteral("npm"), kFakeNpm);
    writeTool(QStringLiteral("node"), "#!/bin/sh\necho v20.11.0\n");
  }

  QString bin() const { return dir.filePath(QStringLiteral("bin")); }
  QString prefix() const { return dir.filePath(QStringLiteral("runners")); }
  // The folder must exist already. The execute permission is what lets a PATH search run the
  // script, and QFile's destructor closes the file on return, so its text is complete before any
  // command starts it.
  void writeTool(const QString &name, const QByteArray &text) {
    QFile file(bin() + u'/' + name);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  }
  // The Linux plan with its prefix moved into the temporary folder. The prefix is captured by
  // value, while runCommand and restart count in the fixture itself, which therefore has to
  // outlive every command they start, even when the holder is already gone.
  RunnerHelpHolder::Parts parts() {
    return RunnerHelpHolder::Parts{
        .install = [prefix = prefix()](RunnerInstallIo &io, RunnerInstallTarget target) -> QCoro::Task<bool> {
          const bool ok = co_await runLinuxInstall(io, target, prefix, true);
          co_return ok;
        },
        .command =
            [prefix = prefix()](const RunnerInstallTarget &target) {
              return linuxInstallCommand(target, prefix).join(u' ');
            },
        // Counted once each command has ended, so that a test can wait for installations
        // whose tab is gone.
        .runCommand = [this](QStringList command, std::optional<QProcessEnvironment> environment,
                             std::function<void(const QString &)> onLine) -> QCoro::Task<int> {
          const int code =
              co_await runStreamingCommand(std::move(command), std::move(environment), std::move(onLine));
          ++commandsEnded;
          // The exit code is passed on unchanged, so counting does not alter how the installation
          // judges a command.
          co_return code;
        },
        .restart = [this]() -> QCoro::Task<> {
          ++restarts;
          co_return;
        },
    };
  }
  // The script tests only that the file exists, so creating it empty is enough. It stays there, so
  // any later npm run in the same test passes without waiting.
  void openGate() { QFile(dir.filePath(QStringLiteral("gate"))).open(QIODevice::WriteOnly); }

  QTemporaryDir dir;
  // Must follow dir, because members are initialized in order of declaration and these values are
  // built from its path. The system folders stay on PATH for the sleep, mkdir and chmod that the
  // fake npm calls. Neither the gate nor the fail file exists yet, so npm starts out blocked and
  // set to succeed.
  ScopedVariables variables{{"PATH", QFile::encodeName(bin()) + ":/usr/bin:/bin"},
                            {"NPM_GATE", QFile::encodeName(dir.filePath(QStringLiteral("gate")))},
                            {"NPM_FAIL", QFile::encodeName(dir.filePath(QStringLiteral("fail")))}};
  int restarts = 0;
  // Counts commands, not installations: a successful tab adds three.
  int commandsEnded = 0;
};

TEST_F(RunnerHelpHolderTest, ATabStreamsItsCommandsAndOutputAndEndsWithItsResult) {
  RunnerHelpHolder holder(parts());
  EXPECT_EQ(holder.tabs().at(1).toMap().value(QStringLiteral("command")),
            QStringLiteral("npm install -g --prefix ") + prefix() +
                QStringLiteral(" @anthropic-ai/claude-code"));
  holder.install(1);
  const QString fetching = QStringLiteral("npm: fetching @anthropic-ai/claude-code");
  // npm prints this line and then blocks on the gate, so seeing it now proves that output arrives
  // while the process is still alive.
  ASSERT_TRUE(waitUntil([&] { return holder.progress(1).lines.contains(fetching); }));
  EXPECT_TRUE(holder.progress(1).running) << "the output shows while npm runs";
  // A second click on a running tab must be ignored. Another run would either print the line twice
  // or clear the output.
  holder.install(1);
  EXPECT_EQ(holder.progress(1).lines.count(fetching), 1) << "one installation per tab";

  openGate();
  ASSERT_TRUE(waitUntil([&] { return !holder.progress(1).running; }));
  EXPECT_EQ(holder.progress(1).result, true);
  // The complete transcript, in order: each command is preceded by its own "> " line. The script's
  // \377 byte is not valid UTF-8 and comes out as the replacement character U+FFFD instead of
  // cutting the line short.
  EXPECT_EQ(holder.progress(1).lines,
            (QStringList{QStringLiteral("> node --version"), QStringLiteral("v20.11.0"),
                         QStringLiteral("> npm install -g --prefix ") + prefix() +
                             QStringLiteral(" @anthropic-ai/claude-code"),
                         fetching, QStringLiteral("added 1 package \uFFFD in 1s"),
                         QStringLiteral("> ") + prefix() + QStringLiteral("/bin/claude --version"),
                         QStringLiteral("claude 1.0.0")}));
  EXPECT_EQ(holder.tabs().at(1).toMap().value(QStringLiteral("result")), QStringLiteral("ok"));
  EXPECT_TRUE(QFileInfo(prefix() + QStringLiteral("/bin/claude")).isExecutable());

  // A failed rerun starts from a clean output.
  QFile(dir.filePath(QStringLiteral("fail"))).open(QIODevice::WriteOnly);
  // installTab is the awaitable form, so the rerun has ended when runTask returns. The gate file
  // is still there, so npm goes straight to the fail check.
  runTask(holder.installTab(1));
  EXPECT_EQ(holder.progress(1).result, false);
  EXPECT_EQ(holder.progress(1).lines.first(), QStringLiteral("> node --version"));
  EXPECT_EQ(holder.progress(1).lines.count(fetching), 1);
  // The script writes this to stderr, so the tab has to collect both output streams.
  EXPECT_TRUE(holder.progress(1).lines.contains(
      QStringLiteral("npm ERR! 404 '@anthropic-ai/claude-code' is not in this registry")));
  EXPECT_EQ(holder.tabs().at(1).toMap().value(QStringLiteral("result")), QStringLiteral("failed"));
}

TEST_F(RunnerHelpHolderTest, TabsRunAtOnceAndAClosedDialogStopsNoCommand) {
  auto holder = std::make_unique<RunnerHelpHolder>(parts());
  holder->install(0);
  holder->install(2);
  // Four lines mean that npm has started: the node command, its version, the npm command and "npm:
  // fetching". Both tabs are then blocked on the gate at the same moment, which shows that neither
  // waits for the other.
  ASSERT_TRUE(waitUntil(
      [&] { return holder->progress(0).lines.size() >= 4 && holder->progress(2).lines.size() >= 4; }));
  EXPECT_TRUE(holder->progress(0).running);
  EXPECT_TRUE(holder->progress(2).running);
  EXPECT_FALSE(holder->progress(1).running);

  holder->close();
  // Both installations are still in progress here. What follows can be observed only through the
  // fixture's counter and the files on disk.
  holder.reset();
  openGate();
  // node, npm and the version check, for each of the two tabs.
  EXPECT_TRUE(waitUntil([&] { return commandsEnded == 6; }));
  EXPECT_TRUE(QFileInfo(prefix() + QStringLiteral("/bin/codex")).isExecutable());
  EXPECT_TRUE(QFileInfo(prefix() + QStringLiteral("/bin/opencode")).isExecutable());
}

// Over this machine's plan: npm installs into the app's runners folder, where the runner lookup
// finds the tool without a restart.
TEST_F(RunnerHelpHolderTest, AfterASuccessTheRunnerLookupFindsTheToolUnderTheAppsPrefix) {
  // This test writes into the real runners prefix, so it first insists that the tool is absent. A
  // leftover file would let the lookup succeed without any installation.
  const QString installed = runnersPrefix() + QStringLiteral("/bin/claude");
  ASSERT_FALSE(QFileInfo::exists(installed));
  // Opened before the run, since runTask does not return until the installation ends and nobody
  // could open it meanwhile.
  openGate();
  // Without parts the holder uses its own plan, yet npm and node still resolve to the fakes
  // through the fixture's PATH.
  RunnerHelpHolder holder;
  EXPECT_EQ(holder.tabs().at(1).toMap().value(QStringLiteral("command")),
            QStringLiteral("npm install -g --prefix ") + runnersPrefix() +
                QStringLiteral(" @anthropic-ai/claude-code"));
  runTask(holder.installTab(1));
  const RunnerLookup lookup = runTask(SystemHostTools().findRunner(QStringLiteral("claude")));
  // Removed only after the lookup, which needs the file on disk. The checks below use results
  // already taken.
  QDir(runnersPrefix()).removeRecursively();

  EXPECT_EQ(holder.progress(1).result, true) << holder.progress(1).lines.join(u'\n').toStdString();
  EXPECT_EQ(holder.progress(1).lines.last(), QStringLiteral("claude 1.0.0"));
  EXPECT_EQ(lookup.path, installed);
}

TEST_F(RunnerHelpHolderTest, WithoutNodeATabFailsWithTheSystemPackagesHint) {
  QFile::remove(bin() + QStringLiteral("/node"));
  // Deleting the fake node is not enough, because a real one could be found in /usr/bin, so PATH
  // shrinks to the test folder alone.
  ScopedVariables onlyTheTestBin{{"PATH", QFile::encodeName(bin())}};
  RunnerHelpHolder holder(parts());
  runTask(holder.installTab(2));
  EXPECT_EQ(holder.progress(2).result, false);
  const QStringList lines = holder.progress(2).lines;
  // Guards first() and last(), which must not be called on an empty list.
  ASSERT_GE(lines.size(), 3);
  EXPECT_EQ(lines.first(), QStringLiteral("> node --version"));
  EXPECT_EQ(lines.last(),
            QStringLiteral("Node.js не найден — установите его из пакетов системы и повторите."));
  // The plan has to stop at the node check, before it announces the npm command.
  EXPECT_FALSE(lines.join(u'\n').contains(QStringLiteral("npm install")));
}

TEST(RunStreamingCommand, AProgramThatCannotStartAnswersMinusOneWithItsFailure) {
  QStringList lines;
  const int code = runTask(runStreamingCommand({QStringLiteral("/nonexistent/tool"), QStringLiteral("-v")},
                                               std::nullopt, [&](const QString &line) { lines << line; }));
  // A started program reports its own exit code, so -1 marks one that never ran. The reason
  // reaches the caller through the same line callback as ordinary output, and only its presence is
  // checked, not its wording.
  EXPECT_EQ(code, -1);
  ASSERT_EQ(lines.size(), 1);
  EXPECT_FALSE(lines.first().isEmpty());
}

TEST_F(RunnerHelpHolderTest, RestartRunsTheAppsRestart) {
  RunnerHelpHolder holder(parts());
  holder.restart();
  // restart() gives the caller nothing to await, so the effect is polled.
  EXPECT_TRUE(waitUntil([&] { return restarts == 1; }));
}

} // namespace
} // namespace ostrel
