#pragma once

// How a coding assistant (a bot's runner) is installed on this machine: the Windows steps with
// PowerShell, winget, node and npm, and the Linux steps with npm into the app's own prefix. The
// plans are written over `RunnerInstallIo`, so that both build and are tested on every platform;
// only the I/O differs.

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>
#include <optional>

class QTemporaryDir;

namespace ostrel {

// The most a downloaded installer script may weigh.
inline constexpr qint64 kInstallerScriptLimit = 1024 * 1024;

// One runner to install: its tab's title and its npm package (none: the vendor's installer).
struct RunnerInstallTarget {
  QString title;
  std::optional<QString> npmPackage;
  // The tool's command name: the title's first word, lower-cased.
  QString commandName() const;
};

// Where the Codex installer script comes from. Settings; a script runs only when its digest is
// configured and the bytes match it.
struct CodexInstallerSettings {
  QUrl vendorScript;
  // SHA-256, hexadecimal; empty: not configured, the script never runs.
  QString vendorDigest;
  QUrl repositoryScript;
  QString repositoryDigest;
  // The installer's environment variable that turns its own release server off (set to "false"
  // for the repository's script); empty: none is set.
  QString releaseServerSwitch;
};

// The settings' keys and their defaults.
inline const QString kCodexVendorScriptKey = QStringLiteral("runnerInstall/codexVendorScript");
inline const QString kCodexVendorDigestKey = QStringLiteral("runnerInstall/codexVendorDigest");
inline const QString kCodexRepositoryScriptKey = QStringLiteral("runnerInstall/codexRepositoryScript");
inline const QString kCodexRepositoryDigestKey = QStringLiteral("runnerInstall/codexRepositoryDigest");
inline const QString kCodexReleaseSwitchKey = QStringLiteral("runnerInstall/codexReleaseServerSwitch");
inline const QString kDefaultCodexVendorScript = QStringLiteral("https://chatgpt.com/codex/install.ps1");
inline const QString kDefaultCodexRepositoryScript =
    QStringLiteral("https://raw.githubusercontent.com/openai/codex/main/scripts/install/install.ps1");
inline const QString kDefaultCodexReleaseSwitch = QStringLiteral("CODEX_INSTALLER_USE_RELEASES_OPENAI_COM");

class Preferences;
// The settings as the app's preferences hold them, the defaults where they hold none.
CodexInstallerSettings codexInstallerSettings(const Preferences &preferences);

// What a plan does on the machine, one call per step.
class RunnerInstallIo {
public:
  virtual ~RunnerInstallIo() = default;

  // Appends a line to the output.
  virtual void say(const QString &text) = 0;
  // Runs `command` (program, then arguments), its line and output in the output; with an
  // environment when given, else the app's own. The exit code; -1 when it could not start.
  virtual QCoro::Task<int> run(QStringList command, std::optional<QProcessEnvironment> environment) = 0;
  // The bytes at `url`; throws with the reason when the download fails.
  virtual QCoro::Task<QByteArray> download(QUrl url) = 0;
  virtual bool exists(const QString &path) const = 0;
  virtual QProcessEnvironment environment() const = 0;
};

// The command a Windows step runs: a program ending in ".exe" as it is, any other through
// "cmd.exe" "/c".
QStringList windowsCommand(const QString &program, const QStringList &arguments);

// `environment` without any variable named "path" in any case, with "PATH" = the parts and the
// app's own PATH (empty when unset), joined with ";".
QProcessEnvironment windowsInstallEnvironment(const QProcessEnvironment &environment,
                                              const QStringList &firstParts);

// Why downloaded installer bytes must not run: an address that is not https, more than
// kInstallerScriptLimit bytes, no configured digest, or a SHA-256 that differs; none when they
// may run.
std::optional<QString> installerRefusal(const QUrl &url, const QByteArray &bytes, const QString &digest,
                                        bool ru);

// Checked installer bytes written into a fresh owner-only folder, removed with this object.
class StagedInstaller {
public:
  // Throws when the folder or the file cannot be made.
  StagedInstaller(const QByteArray &bytes, const QString &fileName);
  ~StagedInstaller();
  StagedInstaller(const StagedInstaller &) = delete;
  StagedInstaller &operator=(const StagedInstaller &) = delete;

  QString path() const { return m_path; }

private:
  std::unique_ptr<QTemporaryDir> m_dir;
  QString m_path;
};

// The Windows installation of `target`; true on success.
QCoro::Task<bool> runWindowsInstall(RunnerInstallIo &io, RunnerInstallTarget target,
                                    CodexInstallerSettings codex, bool ru);

// The install command a Windows tab shows.
QString windowsInstallCommand(const RunnerInstallTarget &target, const CodexInstallerSettings &codex);

// The npm package each runner is installed from on Linux: Codex's is "@openai/codex".
QString linuxNpmPackage(const RunnerInstallTarget &target);
// The command that installs `target` into `prefix` on Linux.
QStringList linuxInstallCommand(const RunnerInstallTarget &target, const QString &prefix);

// The Linux installation of `target` with npm into `prefix` (the runner lookup's
// "<prefix>/bin"); true on success. Node.js comes from the system's packages.
QCoro::Task<bool> runLinuxInstall(RunnerInstallIo &io, RunnerInstallTarget target, QString prefix, bool ru);

} // namespace ostrel
