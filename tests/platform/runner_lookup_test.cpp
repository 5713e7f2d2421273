/*
 * Checks how a runner's executable is located and how the command that starts it is built, for
 * Windows and Linux alike. A lookup has two steps: a plan is made from the runner's name and an
 * environment, then resolveRunnerLookup turns that plan, the outcome of its search command and a
 * file-exists predicate into a path with notes. Variables, outcomes and existing files are passed
 * in as plain data, so a case needs neither where.exe nor an installed runner.
 */
#include "platform/host_tools.h"
#include "platform/runner_lookup.h"
#include "support/windows_command_line.h"

#include <gtest/gtest.h>

#include <QSet>

namespace ostrel {
namespace {

// Starts from an empty environment, so a variable that a case leaves out is unset, not inherited
// from the test process.
QProcessEnvironment environmentOf(std::initializer_list<std::pair<const char *, const char *>> variables) {
  QProcessEnvironment environment;
  for (const auto &[name, value] : variables)
    environment.insert(QString::fromLatin1(name), QString::fromUtf8(value));
  return environment;
}

// With started set, a non-zero code means a command that ran and found nothing, which gets another
// note than one that could not start.
HostCommandOutcome exited(int code, const char *output) {
  return HostCommandOutcome{.started = true, .exitCode = code, .standardOutput = QString::fromUtf8(output)};
}

TEST(WindowsRunnerLookup, PlansWhereExeThenTheInstallFilesWhoseVariablesAreSet) {
  const QProcessEnvironment both =
      environmentOf({{"APPDATA", "C:/U/AppData/Roaming"}, {"LOCALAPPDATA", "C:/U/AppData/Local"}});
  // The lists are compared in order: codex tries its own install under LOCALAPPDATA before the npm
  // file under APPDATA. An unset variable drops its candidate, so with neither set only the search
  // remains.
  const struct {
    const char *runner;
    QProcessEnvironment environment;
    QStringList installs;
  } cases[] = {
      {"codex",
       both,
       {QStringLiteral("C:/U/AppData/Local/Programs/OpenAI/Codex/bin/codex.exe"),
        QStringLiteral("C:/U/AppData/Roaming/npm/codex.cmd")}},
      {"claude", both, {QStringLiteral("C:/U/AppData/Roaming/npm/claude.cmd")}},
      {"codex", environmentOf({{"APPDATA", "C:/R"}}), {QStringLiteral("C:/R/npm/codex.cmd")}},
      {"opencode", QProcessEnvironment(), {}},
  };
  for (const auto &c : cases) {
    const RunnerLookupPlan plan = windowsRunnerLookupPlan(QString::fromLatin1(c.runner), c.environment);
    ASSERT_TRUE(plan.search) << c.runner;
    EXPECT_EQ(*plan.search, (HostCommand{.program = QStringLiteral("where.exe"),
                                         .arguments = {QString::fromLatin1(c.runner)}}));
    // On Windows the walk through PATH is left to where.exe.
    EXPECT_TRUE(plan.pathCandidates.isEmpty());
    EXPECT_EQ(plan.installCandidates, c.installs) << c.runner;
  }
}

TEST(WindowsRunnerLookup, ResolvesEachOutcomeWithItsNotes) {
  const RunnerLookupPlan plan =
      windowsRunnerLookupPlan(QStringLiteral("claude"), environmentOf({{"APPDATA", "C:/R"}}));
  const QString npm = QStringLiteral("C:/R/npm/claude.cmd");
  const QString whereMiss = QStringLiteral("claude: «where.exe» ничего не нашёл в PATH");
  const QString nowhere = QStringLiteral("claude: в стандартных местах установки тоже нет");
  // In the first case the blank line is skipped and the spaces and carriage return around the path
  // are trimmed; it is accepted although files is empty. Exit code 1 is a miss even with text on
  // standard output, and so is code 0 with only blanks. After a miss or a failed start the install
  // candidates are tried, and the notes keep the order of the steps.
  const struct {
    const char *name;
    HostCommandOutcome search;
    QSet<QString> files;
    RunnerLookup expected;
  } cases[] = {
      {"first non-empty line",
       exited(0, "\r\n  C:\\bin\\claude.exe \r\nC:\\other\\claude.cmd\r\n"),
       {},
       {QStringLiteral("C:\\bin\\claude.exe"), {}}},
      {"found nothing, npm file", exited(1, ""), {npm}, {npm, {whereMiss}}},
      {"code 0 without a line", exited(0, " \n"), {npm}, {npm, {whereMiss}}},
      {"found nothing anywhere", exited(1, "INFO: nothing"), {}, {std::nullopt, {whereMiss, nowhere}}},
      {"could not run",
       HostCommandOutcome{.started = false, .error = QStringLiteral("No such file")},
       {},
       {std::nullopt, {QStringLiteral("claude: where.exe не запустился (No such file)"), nowhere}}},
  };
  for (const auto &c : cases) {
    const RunnerLookup lookup =
        resolveRunnerLookup(QStringLiteral("claude"), plan, c.search,
                            [&](const QString &path) { return c.files.contains(path); });
    EXPECT_EQ(lookup, c.expected) << c.name;
  }
}

TEST(RunnerCommand, WindowsRunsAnExeDirectlyAndAnythingElseThroughCmd) {
  // The upper-case suffix shows that the .exe check ignores case.
  EXPECT_EQ(windowsRunnerCommand(QStringLiteral("C:/bin/Codex.EXE"), {QStringLiteral("--version")}),
            (HostCommand{.program = QStringLiteral("C:/bin/Codex.EXE"),
                         .arguments = {QStringLiteral("--version")}}));
  const std::optional<HostCommand> cmd =
      windowsRunnerCommand(QStringLiteral("C:/R/npm/claude.cmd"), {QStringLiteral("--version")});
  ASSERT_TRUE(cmd);
  EXPECT_EQ(cmd->program, QStringLiteral("cmd.exe"));
  EXPECT_EQ(cmd->arguments, (QStringList{QStringLiteral("/c"), QStringLiteral("C:/R/npm/claude.cmd"),
                                         QStringLiteral("--version")}));
  ASSERT_TRUE(cmd->nativeArguments);
  // Skips three characters, the length of "/c " with its space; the rest must reach the child as
  // the same two arguments after cmd and the child have each parsed it.
  EXPECT_EQ(test::childSplits(test::cmdPassesOn(cmd->nativeArguments->mid(3))),
            (QStringList{QStringLiteral("C:/R/npm/claude.cmd"), QStringLiteral("--version")}));
  // An ampersand separates commands in cmd, so this path gives no command at all.
  EXPECT_EQ(windowsRunnerCommand(QStringLiteral("C:/a&b/claude.cmd"), {QStringLiteral("models")}),
            std::nullopt);
  EXPECT_EQ(
      linuxRunnerCommand(QStringLiteral("/usr/bin/claude"), {QStringLiteral("models")}),
      (HostCommand{.program = QStringLiteral("/usr/bin/claude"), .arguments = {QStringLiteral("models")}}));
}

TEST(LinuxRunnerLookup, LooksInPathThenInTheRunnersPrefix) {
  // The empty PATH entry between the two colons is dropped, and the trailing slash of "/opt/bin/"
  // is not doubled.
  const RunnerLookupPlan plan =
      linuxRunnerLookupPlan(QStringLiteral("codex"), environmentOf({{"PATH", "/usr/bin::/opt/bin/"}}),
                            QStringLiteral("/data/runners"));
  EXPECT_FALSE(plan.search);
  EXPECT_EQ(plan.pathCandidates,
            (QStringList{QStringLiteral("/usr/bin/codex"), QStringLiteral("/opt/bin/codex")}));
  EXPECT_EQ(plan.installCandidates, QStringList{QStringLiteral("/data/runners/bin/codex")});
  // Builds a predicate for which exactly one file exists; the inner lambda holds its own copy of
  // the name, as it outlives the call.
  const auto only = [](QString file) { return [file](const QString &path) { return path == file; }; };
  EXPECT_EQ(resolveRunnerLookup(QStringLiteral("codex"), plan, std::nullopt,
                                only(QStringLiteral("/opt/bin/codex"))),
            (RunnerLookup{QStringLiteral("/opt/bin/codex"), {}}));
  EXPECT_EQ(
      resolveRunnerLookup(QStringLiteral("codex"), plan, std::nullopt,
                          only(QStringLiteral("/data/runners/bin/codex"))),
      (RunnerLookup{QStringLiteral("/data/runners/bin/codex"), {QStringLiteral("codex: в PATH не найден")}}));
}

TEST(RunnerEnvironment, AlwaysHoldsAPath) {
  // The fallback "unset" would come back if PATH were missing, so an empty result proves that it
  // was inserted with an empty value.
  EXPECT_EQ(runnerEnvironment(QProcessEnvironment()).value(QStringLiteral("PATH"), QStringLiteral("unset")),
            QString());
  EXPECT_EQ(runnerEnvironment(environmentOf({{"PATH", "/bin"}, {"HOME", "/h"}})).toStringList().size(), 2);
}

TEST(WindowsPickDirectoryCommand, IsThePowerShellFolderDialog) {
  const HostCommand command = windowsPickDirectoryCommand();
  EXPECT_EQ(command.program, QStringLiteral("powershell.exe"));
  // Windows Forms dialogs need a single-threaded apartment, hence -STA. The path is printed only
  // on OK, so a cancelled dialog leaves the output empty.
  EXPECT_EQ(
      command.arguments,
      (QStringList{QStringLiteral("-NoProfile"), QStringLiteral("-STA"), QStringLiteral("-Command"),
                   QStringLiteral("Add-Type -AssemblyName System.Windows.Forms | Out-Null;$d = New-Object "
                                  "System.Windows.Forms.FolderBrowserDialog;if ($d.ShowDialog() -eq "
                                  "[System.Windows.Forms.DialogResult]::OK) { $d.SelectedPath }")}));
}

} // namespace
} // namespace ostrel
