// The runner installation's steps over a scripted machine: the Windows plan's commands, output
// and environments as a table, the installer's checks, and the Linux plan.

#include "platform/runner_install_plan.h"

#include "platform/preferences.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

#include <map>
#include <set>
#include <stdexcept>

namespace ostrel {
namespace {

using test::runTask;

const QString kAppData = QStringLiteral("C:\\Users\\u\\AppData\\Roaming");
const QString kNpmFolder = kAppData + QStringLiteral("\\npm");
// The one script content whose digest codexSettings configures; any other bytes must be refused.
const QByteArray kScript = "Write-Output 'codex installed'";
const QString kVendor = QStringLiteral("https://vendor.example/codex/install.ps1");
const QString kRepository =
    QStringLiteral("https://raw.example/openai/codex/main/scripts/install/install.ps1");

// Gives lower-case hex; the refusal test also passes it in upper case.
QString digestOf(const QByteArray &bytes) {
  return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// A machine whose commands answer by their program's last word (e.g. "node", "winget"): an exit
// code and output lines. The output shows each command's line as the install dialog does; a
// staged installer's path reads "<script>".
class ScriptedMachine final : public RunnerInstallIo {
public:
  // The defaults mean success without output, so a table lists only the commands that fail or
  // print something.
  struct Answer {
    int code = 0;
    QStringList lines;
  };
  std::map<QString, Answer> answers;
  // Address to content; an address that is not listed fails to download.
  std::map<QString, QByteArray> downloads;
  // The paths that exists() reports as present; the disk is not asked.
  std::set<QString> existing;
  QProcessEnvironment appEnvironment;
  QStringList output;
  QStringList downloaded;
  // One entry for each run, in order, and nullopt when the command was given no environment of its
  // own. Entry n belongs to the nth output line that starts with "> ".
  std::vector<std::optional<QProcessEnvironment>> environments;
  // What the staged installer held while it ran, and its path.
  QByteArray stagedBytes;
  // Kept so that the test can check afterwards that the script's folder is gone.
  QString stagedPath;
  QFileDevice::Permissions stagedPermissions;

  // Messages share one list with command lines and their output, so a comparison also checks their
  // order.
  void say(const QString &text) override { output << text; }
  QCoro::Task<int> run(QStringList command, std::optional<QProcessEnvironment> environment) override {
    // Only this copy is altered for display; the program is still taken from the real command
    // below.
    QStringList shown = command;
    for (QString &part : shown) {
      // The script is read here, during its run, because its folder is expected to be gone once
      // the installation ends.
      if (part.endsWith(QLatin1String("install.ps1"))) {
        stagedPath = part;
        QFile file(part);
        if (file.open(QIODevice::ReadOnly))
          stagedBytes = file.readAll();
        stagedPermissions = file.permissions();
        part = QStringLiteral("<script>");
      }
    }
    output << QStringLiteral("> ") + shown.join(u' ');
    // Pushed along with the "> " line above, which keeps the two lists in step.
    environments.push_back(std::move(environment));
    // The program is the first part after "cmd.exe /c", else the first.
    const QString program = command.value(command.first() == QLatin1String("cmd.exe") ? 2 : 0);
    // Keeps what follows the last backslash: the full path of npm.cmd gives "npm.cmd", so an
    // answer set for "npm" does not apply to it. A Linux path has no backslash and stays whole.
    const auto found = answers.find(program.section(u'\\', -1));
    const Answer answer = found == answers.end() ? Answer{} : found->second;
    output << answer.lines;
    co_return answer.code;
  }
  QCoro::Task<QByteArray> download(QUrl url) override {
    // Noted before the lookup, so that a failed try counts as a download too.
    downloaded << url.toString();
    const auto found = downloads.find(url.toString());
    if (found == downloads.end())
      throw std::runtime_error("host unreachable");
    co_return QByteArray(found->second);
  }
  bool exists(const QString &path) const override { return existing.count(path) > 0; }
  QProcessEnvironment environment() const override { return appEnvironment; }
};

QProcessEnvironment windowsEnvironment() {
  QProcessEnvironment env;
  // Spelled "Path", as Windows does, while the tests expect the commands' environments to hold
  // "PATH" alone.
  env.insert(QStringLiteral("Path"), QStringLiteral("C:\\bin"));
  env.insert(QStringLiteral("APPDATA"), kAppData);
  env.insert(QStringLiteral("USERPROFILE"), QStringLiteral("C:\\Users\\u"));
  return env;
}

// Has no npm package: on Windows it is installed by a downloaded script, while the Linux plan is
// still expected to install @openai/codex.
const RunnerInstallTarget kCodex{QStringLiteral("Codex (OpenAI)"), std::nullopt};
const RunnerInstallTarget kClaude{QStringLiteral("Claude Code"), QStringLiteral("@anthropic-ai/claude-code")};
const RunnerInstallTarget kOpenCode{QStringLiteral("OpenCode"), QStringLiteral("opencode-ai@latest")};

// By default both sources are acceptable, with the same script and digest. A case changes the
// vendor's part only, and an empty digest means that none is configured.
CodexInstallerSettings codexSettings(QString vendor = kVendor, QString vendorDigest = digestOf(kScript)) {
  return CodexInstallerSettings{.vendorScript = QUrl(vendor),
                                .vendorDigest = std::move(vendorDigest),
                                .repositoryScript = QUrl(kRepository),
                                .repositoryDigest = digestOf(kScript),
                                .releaseServerSwitch = QStringLiteral("CODEX_USE_RELEASE_SERVER")};
}

TEST(WindowsRunnerInstall, NpmToolsFollowTheStepsAsATable) {
  const QString nodeMissing = QStringLiteral("'node' is not recognized as an internal or external command");
  const QString nodeMessage =
      QStringLiteral("Node.js не найден — устанавливаю (может понадобиться подтверждение системы)…");
  const QString winget = QStringLiteral("> cmd.exe /c winget install --id OpenJS.NodeJS.LTS "
                                        "--accept-package-agreements --accept-source-agreements");
  // How npmPath comes about: after winget the nodejs folder leads the PATH although existing is
  // empty. With node already there, the folders listed in existing are put first, nodejs before
  // npm. With neither, "C:\\bin" stays alone. The winget failure leaves npmPath empty, as no npm
  // step follows to compare it with.
  const struct {
    const char *name;
    RunnerInstallTarget target;
    std::set<QString> existing;
    std::map<QString, ScriptedMachine::Answer> answers;
    QStringList output;
    bool ok;
    // The PATH of the npm step's environment.
    QString npmPath;
  } cases[] = {
      {"no node: winget, then npm",
       kClaude,
       {},
       {{QStringLiteral("node"), {1, {nodeMissing}}},
        {QStringLiteral("winget"), {0, {QStringLiteral("Installed")}}}},
       {QStringLiteral("> cmd.exe /c node --version"), nodeMissing, nodeMessage, winget,
        QStringLiteral("Installed"), QStringLiteral("> cmd.exe /c npm install -g @anthropic-ai/claude-code"),
        QStringLiteral("> cmd.exe /c claude --version")},
       true,
       QStringLiteral("C:\\Program Files\\nodejs;C:\\bin")},
      {"winget fails: no npm",
       kClaude,
       {},
       {{QStringLiteral("node"), {1, {nodeMissing}}},
        {QStringLiteral("winget"), {5, {QStringLiteral("denied")}}}},
       {QStringLiteral("> cmd.exe /c node --version"), nodeMissing, nodeMessage, winget,
        QStringLiteral("denied")},
       false,
       {}},
      {"node installed but off the app's PATH; npm's own folder",
       kOpenCode,
       {QStringLiteral("C:\\Program Files\\nodejs"), kNpmFolder, kNpmFolder + QStringLiteral("\\npm.cmd"),
        kNpmFolder + QStringLiteral("\\opencode.cmd")},
       {{QStringLiteral("node"), {0, {QStringLiteral("v20.1.0")}}}},
       {QStringLiteral("> cmd.exe /c node --version"), QStringLiteral("v20.1.0"),
        QStringLiteral("> cmd.exe /c ") + kNpmFolder +
            QStringLiteral("\\npm.cmd install -g opencode-ai@latest"),
        QStringLiteral("> cmd.exe /c ") + kNpmFolder + QStringLiteral("\\opencode.cmd --version")},
       true,
       QStringLiteral("C:\\Program Files\\nodejs;") + kNpmFolder + QStringLiteral(";C:\\bin")},
      {"npm fails: no version check",
       kClaude,
       {},
       {{QStringLiteral("npm"), {1, {QStringLiteral("ERR! 404")}}}},
       {QStringLiteral("> cmd.exe /c node --version"),
        QStringLiteral("> cmd.exe /c npm install -g @anthropic-ai/claude-code"), QStringLiteral("ERR! 404")},
       false,
       QStringLiteral("C:\\bin")},
  };
  for (const auto &c : cases) {
    ScriptedMachine machine;
    machine.appEnvironment = windowsEnvironment();
    machine.existing = c.existing;
    machine.answers = c.answers;
    // With true the expected messages are Russian; the Linux test passes false and expects
    // English.
    EXPECT_EQ(runTask(runWindowsInstall(machine, c.target, codexSettings(), true)), c.ok) << c.name;
    EXPECT_EQ(machine.output, c.output) << c.name;
    // The npm step is the run whose line names "install -g".
    for (int run = 0, line = 0; line < machine.output.size(); ++line) {
      // Messages and command output belong to no run, so they must not advance the run index.
      if (!machine.output[line].startsWith(QLatin1String("> ")))
        continue;
      if (machine.output[line].contains(QLatin1String("install -g"))) {
        // Checked before the value is used, because reading an empty optional is undefined.
        ASSERT_TRUE(machine.environments[run].has_value()) << c.name;
        EXPECT_EQ(machine.environments[run]->value(QStringLiteral("PATH")), c.npmPath) << c.name;
        // Two spellings side by side would leave it open which one the child obeys.
        EXPECT_FALSE(machine.environments[run]->contains(QStringLiteral("Path"))) << c.name;
      }
      if (machine.output[line].contains(QLatin1String("winget"))) {
        EXPECT_FALSE(machine.environments[run].has_value()) << "winget runs in the app's environment";
      }
      ++run;
    }
  }
}

TEST(WindowsRunnerInstall, CodexRunsOnlyCheckedBytesAndFallsBackToTheRepository) {
  const QString retry = QStringLiteral("официальный сервер недоступен — повторяю через GitHub Releases");
  const QString script = QStringLiteral("> powershell.exe -ExecutionPolicy ByPass -File <script>");
  const QByteArray tampered = "Write-Output 'evil'";
  // A source refused for its address or its missing digest is not even downloaded: the "http
  // address" and "no digest configured" cases ask the repository alone, although the vendor's
  // script is on offer. A wrong digest shows only after the download, so there both addresses
  // appear.
  const struct {
    const char *name;
    CodexInstallerSettings settings;
    std::map<QString, QByteArray> downloads;
    // The installer's own exit code. With 3 the run counts as failed and no version check follows,
    // which leaves one run.
    int scriptCode;
    QStringList downloaded;
    // The output's lines that are not a refusal or a failed download (those are checked apart).
    QStringList commands;
    // Stays 0 when neither source passes the checks, as with the http vendor and the tampered
    // repository script.
    int runs;
    bool ok;
  } cases[] = {
      {"vendor works",
       codexSettings(),
       {{kVendor, kScript}},
       0,
       {kVendor},
       {script, QStringLiteral("> cmd.exe /c codex --version")},
       2,
       true},
      {"vendor unreachable",
       codexSettings(),
       {{kRepository, kScript}},
       0,
       {kVendor, kRepository},
       {retry, script, QStringLiteral("> cmd.exe /c codex --version")},
       2,
       true},
      {"vendor digest differs",
       codexSettings(),
       {{kVendor, tampered}, {kRepository, kScript}},
       0,
       {kVendor, kRepository},
       {retry, script, QStringLiteral("> cmd.exe /c codex --version")},
       2,
       true},
      {"http address",
       codexSettings(QStringLiteral("http://vendor.example/codex/install.ps1")),
       {{QStringLiteral("http://vendor.example/codex/install.ps1"), kScript}, {kRepository, tampered}},
       0,
       {kRepository},
       {retry},
       0,
       false},
      {"no digest configured",
       codexSettings(kVendor, QString()),
       {{kVendor, kScript}, {kRepository, kScript}},
       3,
       {kRepository},
       {retry, script},
       1,
       false},
  };
  for (const auto &c : cases) {
    ScriptedMachine machine;
    machine.appEnvironment = windowsEnvironment();
    machine.downloads = c.downloads;
    // powershell.exe is started directly, without cmd.exe, so its own name is the key.
    machine.answers[QStringLiteral("powershell.exe")] = {c.scriptCode, {}};
    EXPECT_EQ(runTask(runWindowsInstall(machine, kCodex, c.settings, true)), c.ok) << c.name;
    EXPECT_EQ(machine.downloaded, c.downloaded) << c.name;
    // Keeps the retry message among the commands, so its place before the second attempt is
    // checked too.
    QStringList commands;
    for (const QString &line : machine.output)
      if (line.startsWith(QLatin1String("> ")) || line == retry)
        commands << line;
    EXPECT_EQ(commands, c.commands) << c.name << machine.output.join(u'\n').toStdString();
    EXPECT_EQ(int(machine.environments.size()), c.runs) << c.name;
    // Nothing was staged without a run, and front() below needs at least one environment.
    if (c.runs == 0)
      continue;
    // Compares what the script file held while it ran, so tampered bytes that were written and
    // started would show here.
    EXPECT_EQ(machine.stagedBytes, kScript) << c.name;
    // Both bits must be clear: neither the group nor others may read the staged script.
    EXPECT_EQ(machine.stagedPermissions & (QFileDevice::ReadGroup | QFileDevice::ReadOther),
              QFileDevice::Permissions())
        << c.name;
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(machine.stagedPath).path())) << "the folder goes afterwards";
    // The script is the first run; a version check comes after it.
    const QProcessEnvironment scriptEnvironment = *machine.environments.front();
    // The app's environment holds only "C:\\bin", so the system folder in front is added by the
    // plan.
    EXPECT_EQ(scriptEnvironment.value(QStringLiteral("PATH")),
              QStringLiteral("C:\\Windows\\System32;C:\\bin"));
    // Looks at each name without regard to case, so a leftover "Path" next to "PATH" fails.
    for (const QString &name : scriptEnvironment.keys())
      EXPECT_TRUE(name.toLower() != QLatin1String("path") || name == QLatin1String("PATH"))
          << name.toStdString();
    // The fallback turns the vendor's release server off.
    EXPECT_EQ(scriptEnvironment.value(QStringLiteral("CODEX_USE_RELEASE_SERVER")),
              c.downloaded.size() > 1 || c.downloaded.first() == kRepository ? QStringLiteral("false")
                                                                             : QString())
        << c.name;
  }
}

TEST(InstallerRefusal, NamesEachReasonAndLetsOnlyMatchingHttpsBytesThrough) {
  const QUrl https(kVendor);
  EXPECT_EQ(installerRefusal(https, kScript, digestOf(kScript), false), std::nullopt);
  // Hex digits count the same in either case.
  EXPECT_EQ(installerRefusal(https, kScript, digestOf(kScript).toUpper(), false), std::nullopt);
  // Bytes and digest match here, so the scheme alone must cause the refusal.
  EXPECT_NE(installerRefusal(QUrl(QStringLiteral("http://vendor.example/codex/install.ps1")), kScript,
                             digestOf(kScript), false),
            std::nullopt);
  // An empty digest refuses; it does not switch the check off.
  EXPECT_NE(installerRefusal(https, kScript, QString(), false), std::nullopt);
  EXPECT_NE(installerRefusal(https, "other", digestOf(kScript), false), std::nullopt);
  // One byte over the limit and given with its true digest, so only the size can be the reason.
  const QByteArray large(kInstallerScriptLimit + 1, 'x');
  EXPECT_NE(installerRefusal(https, large, digestOf(large), false), std::nullopt);
}

TEST(CodexInstallerSettings, DefaultToTheVendorsScriptsWithNoDigestAndAreReadFromThePreferences) {
  // Empty at first, so the first reading shows the defaults.
  MemoryPreferences preferences;
  const CodexInstallerSettings defaults = codexInstallerSettings(preferences);
  EXPECT_EQ(defaults.vendorScript.scheme(), QStringLiteral("https"));
  EXPECT_EQ(defaults.vendorScript.path(), QStringLiteral("/codex/install.ps1"));
  EXPECT_EQ(defaults.repositoryScript.scheme(), QStringLiteral("https"));
  EXPECT_EQ(defaults.repositoryScript.path(),
            QStringLiteral("/openai/codex/main/scripts/install/install.ps1"));
  EXPECT_TRUE(defaults.vendorDigest.isEmpty()) << "no built-in digest: nothing runs until one is configured";
  EXPECT_TRUE(defaults.repositoryDigest.isEmpty());
  EXPECT_EQ(defaults.releaseServerSwitch, QStringLiteral("CODEX_INSTALLER_USE_RELEASES_OPENAI_COM"));

  preferences.setString(kCodexVendorScriptKey, kVendor);
  preferences.setString(kCodexVendorDigestKey, digestOf(kScript));
  preferences.setString(kCodexRepositoryScriptKey, kRepository);
  // Differs from the vendor's digest, so mixing up the two keys would show.
  preferences.setString(kCodexRepositoryDigestKey, digestOf("other"));
  // A stored empty string is kept as it is; only a missing key gives the default name.
  preferences.setString(kCodexReleaseSwitchKey, QString());
  const CodexInstallerSettings configured = codexInstallerSettings(preferences);
  EXPECT_EQ(configured.vendorScript, QUrl(kVendor));
  EXPECT_EQ(configured.vendorDigest, digestOf(kScript));
  EXPECT_EQ(configured.repositoryScript, QUrl(kRepository));
  EXPECT_EQ(configured.repositoryDigest, digestOf("other"));
  EXPECT_TRUE(configured.releaseServerSwitch.isEmpty()) << "an empty switch sets none";
}

TEST(LinuxRunnerInstall, InstallsWithNpmIntoThePrefixOrSaysNodeIsMissing) {
  // Only text here: no npm really runs, so the folder need not exist.
  const QString prefix = QStringLiteral("/home/u/.local/share/ostrel/runners");
  {
    ScriptedMachine machine;
    EXPECT_TRUE(runTask(runLinuxInstall(machine, kCodex, prefix, false)));
    // The version check uses the full path below the prefix, where npm puts a global package's
    // commands on Linux, so it does not depend on the PATH.
    EXPECT_EQ(
        machine.output,
        (QStringList{QStringLiteral("> node --version"),
                     QStringLiteral("> npm install -g --prefix ") + prefix + QStringLiteral(" @openai/codex"),
                     QStringLiteral("> ") + prefix + QStringLiteral("/bin/codex --version")}));
  }
  {
    ScriptedMachine machine;
    // Plays a program that could not be started: a negative code and the system's message as its
    // output.
    machine.answers[QStringLiteral("node")] = {-1, {QStringLiteral("execvp: No such file or directory")}};
    EXPECT_FALSE(runTask(runLinuxInstall(machine, kOpenCode, prefix, false)));
    // The list ends with the advice: no system installer is tried, unlike winget on Windows, and
    // npm is not run.
    EXPECT_EQ(machine.output,
              (QStringList{
                  QStringLiteral("> node --version"), QStringLiteral("execvp: No such file or directory"),
                  QStringLiteral("Node.js not found — install it from your system's packages and retry.")}));
  }
}

} // namespace
} // namespace ostrel
