/*
 * Installs a command-line runner as a series of steps over RunnerInstallIo, which does the
 * running, downloading and printing. On Windows a target with an npm package goes through node and
 * npm; one without goes through a downloaded PowerShell script that must pass checks of address,
 * size and SHA-256 before it is written out and started. On Linux npm installs into a given
 * prefix. The install step's exit code decides success; the version call after it only adds to the
 * output. `ru` picks the language of the messages.
 */
#include "platform/runner_install_plan.h"

#include "platform/preferences.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>

#include <stdexcept>

namespace ostrel {
namespace {

const QString kSystem32 = QStringLiteral("C:\\Windows\\System32");
const QString kNodeFolder = QStringLiteral("C:\\Program Files\\nodejs");

QString pickText(bool ru, const QString &ruText, const QString &enText) {
  return ru ? ruText : enText;
}

// Why nothing is even downloaded from `url`: not https, or no digest to check the bytes with.
std::optional<QString> addressRefusal(const QUrl &url, const QString &digest, bool ru) {
  const QString address = url.toString();
  if (url.scheme() != QLatin1String("https"))
    return pickText(ru, QStringLiteral("установщик не запущен: адрес не https: %1"),
                    QStringLiteral("installer not run: the address is not https: %1"))
        .arg(address);
  // A digest made only of spaces counts as not configured.
  if (digest.trimmed().isEmpty())
    return pickText(ru, QStringLiteral("установщик не запущен: для %1 не настроен SHA-256"),
                    QStringLiteral("installer not run: no SHA-256 is configured for %1"))
        .arg(address);
  return std::nullopt;
}

// One attempt of the Codex installer from `url`: its exit code, 1 when nothing could be run.
QCoro::Task<int> runCodexInstaller(RunnerInstallIo &io, QUrl url, QString digest,
                                   QProcessEnvironment environment, bool ru) {
  const QString address = url.toString();
  // installerRefusal repeats this check, but here it comes before the download, so no request goes
  // to an address that would be refused anyway.
  if (const auto refusal = addressRefusal(url, digest, ru)) {
    io.say(*refusal);
    co_return 1;
  }
  QByteArray bytes;
  // A failed download becomes exit code 1 instead of an exception, so the caller can go on to its
  // second source.
  try {
    bytes = co_await io.download(url);
  } catch (const std::exception &e) {
    io.say(pickText(ru, QStringLiteral("установщик не скачался (%1): %2"),
                    QStringLiteral("the installer did not download (%1): %2"))
               .arg(address, QString::fromUtf8(e.what())));
    co_return 1;
  }
  if (const auto refusal = installerRefusal(url, bytes, digest, ru)) {
    io.say(*refusal);
    co_return 1;
  }
  // Lives until this coroutine ends, so the script file is still there while PowerShell runs it.
  // Its constructor may throw outside the try above, and that ends the whole installation without
  // a second attempt.
  const StagedInstaller staged(bytes, QStringLiteral("install.ps1"));
  // The policy switch holds for this one PowerShell process and lets it run a script file where
  // the machine's setting would block it.
  const QStringList command = windowsCommand(
      QStringLiteral("powershell.exe"),
      {QStringLiteral("-ExecutionPolicy"), QStringLiteral("ByPass"), QStringLiteral("-File"), staged.path()});
  const int code = co_await io.run(command, environment);
  co_return code;
}

// Tries the vendor's script, then the repository's. Any non-zero code leads to the second attempt,
// whether from a refusal, a failed download or the script itself.
QCoro::Task<bool> runWindowsCodexInstall(RunnerInstallIo &io, const CodexInstallerSettings &codex, bool ru) {
  const QProcessEnvironment environment = windowsInstallEnvironment(io.environment(), {kSystem32});
  int code = co_await runCodexInstaller(io, codex.vendorScript, codex.vendorDigest, environment, ru);
  if (code != 0) {
    io.say(pickText(ru, QStringLiteral("официальный сервер недоступен — повторяю через GitHub Releases"),
                    QStringLiteral("the official server is unavailable — retrying through GitHub Releases")));
    // The switch goes into a copy, so it reaches only the second attempt.
    QProcessEnvironment fallback = environment;
    if (!codex.releaseServerSwitch.isEmpty())
      fallback.insert(codex.releaseServerSwitch, QStringLiteral("false"));
    code = co_await runCodexInstaller(io, codex.repositoryScript, codex.repositoryDigest, fallback, ru);
  }
  if (code == 0) {
    const QStringList version = windowsCommand(QStringLiteral("codex"), {QStringLiteral("--version")});
    co_await io.run(version, std::nullopt);
  }
  co_return code == 0;
}

// Makes sure that node answers, installs it with winget when it does not, then runs npm. One
// environment is carried through the node and npm steps, so a folder added to its PATH counts for
// all later ones.
QCoro::Task<bool> runWindowsNpmInstall(RunnerInstallIo &io, const RunnerInstallTarget &target, bool ru) {
  const QProcessEnvironment appEnvironment = io.environment();
  // npm's usual folder for global commands on Windows.
  const QString npmFolder = appEnvironment.value(QStringLiteral("APPDATA")) + QStringLiteral("\\npm");
  QStringList firstParts;
  if (io.exists(kNodeFolder))
    firstParts << kNodeFolder;
  if (io.exists(npmFolder))
    firstParts << npmFolder;
  QProcessEnvironment environment = windowsInstallEnvironment(appEnvironment, firstParts);
  const QStringList nodeVersion = windowsCommand(QStringLiteral("node"), {QStringLiteral("--version")});
  const int node = co_await io.run(nodeVersion, environment);
  // Any non-zero code counts as no Node.js, including the -1 of a program that could not start.
  if (node != 0) {
    io.say(pickText(
        ru, QStringLiteral("Node.js не найден — устанавливаю (может понадобиться подтверждение системы)…"),
        QStringLiteral("Node.js not found — installing (a system confirmation may appear)…")));
    const QStringList winget = windowsCommand(
        QStringLiteral("winget"),
        {QStringLiteral("install"), QStringLiteral("--id"), QStringLiteral("OpenJS.NodeJS.LTS"),
         QStringLiteral("--accept-package-agreements"), QStringLiteral("--accept-source-agreements")});
    if (co_await io.run(winget, std::nullopt) != 0)
      co_return false;
    // A PATH changed by the Node.js installer does not reach a process that is already running, so
    // the folder is put in front by hand for the steps below.
    environment.insert(QStringLiteral("PATH"),
                       kNodeFolder + u';' + environment.value(QStringLiteral("PATH")));
  }
  const QString npmCmd = npmFolder + QStringLiteral("\\npm.cmd");
  // The full path is preferred when the file exists; otherwise the bare name is looked up through
  // PATH.
  const QString npm = io.exists(npmCmd) ? npmCmd : QStringLiteral("npm");
  const QStringList install = windowsCommand(
      npm, {QStringLiteral("install"), QStringLiteral("-g"), target.npmPackage.value_or(QString())});
  const int code = co_await io.run(install, environment);
  if (code == 0) {
    const QString name = target.commandName();
    // Looked for only now, because the install step may just have created it.
    const QString toolCmd = npmFolder + u'\\' + name + QStringLiteral(".cmd");
    const QStringList version =
        windowsCommand(io.exists(toolCmd) ? toolCmd : name, {QStringLiteral("--version")});
    co_await io.run(version, environment);
  }
  co_return code == 0;
}

} // namespace

QString RunnerInstallTarget::commandName() const {
  return title.section(u' ', 0, 0).toLower();
}

// The two digests have no built-in default: an unset one becomes empty text, and addressRefusal
// then stops its script.
CodexInstallerSettings codexInstallerSettings(const Preferences &preferences) {
  return CodexInstallerSettings{
      .vendorScript = QUrl(preferences.getString(kCodexVendorScriptKey).value_or(kDefaultCodexVendorScript)),
      .vendorDigest = preferences.getString(kCodexVendorDigestKey).value_or(QString()),
      .repositoryScript =
          QUrl(preferences.getString(kCodexRepositoryScriptKey).value_or(kDefaultCodexRepositoryScript)),
      .repositoryDigest = preferences.getString(kCodexRepositoryDigestKey).value_or(QString()),
      .releaseServerSwitch =
          preferences.getString(kCodexReleaseSwitchKey).value_or(kDefaultCodexReleaseSwitch),
  };
}

// Batch files such as npm.cmd need cmd.exe to run them, and it also finds a bare name by its
// extension: "npm" with "install" becomes cmd.exe /c npm install. The ".exe" test ignores case.
QStringList windowsCommand(const QString &program, const QStringList &arguments) {
  if (program.toLower().endsWith(QLatin1String(".exe")))
    return QStringList{program} + arguments;
  return QStringList{QStringLiteral("cmd.exe"), QStringLiteral("/c"), program} + arguments;
}

// Copies every variable but PATH, which is collected on the way and written once at the end. With
// "Path" = "A;B" and the first part "X" the result holds only "PATH" = "X;A;B", so X is searched
// first.
QProcessEnvironment windowsInstallEnvironment(const QProcessEnvironment &environment,
                                              const QStringList &firstParts) {
  QProcessEnvironment result;
  QString path;
  for (const QString &name : environment.keys()) {
    if (name.toLower() == QLatin1String("path")) {
      // Windows has one PATH whatever its spelling; an exact "PATH" wins over other spellings.
      if (path.isNull() || name == QLatin1String("PATH"))
        path = environment.value(name);
      continue;
    }
    result.insert(name, environment.value(name));
  }
  result.insert(QStringLiteral("PATH"), (firstParts + QStringList{path}).join(u';'));
  return result;
}

// The hash is computed last, after the address, the digest's presence and the size have passed.
std::optional<QString> installerRefusal(const QUrl &url, const QByteArray &bytes, const QString &digest,
                                        bool ru) {
  if (auto refusal = addressRefusal(url, digest, ru))
    return refusal;
  const QString address = url.toString();
  // Exactly 1048576 bytes still pass; one more is refused.
  if (bytes.size() > kInstallerScriptLimit)
    return pickText(ru, QStringLiteral("установщик не запущен: больше %1 байт: %2"),
                    QStringLiteral("installer not run: larger than %1 bytes: %2"))
        .arg(kInstallerScriptLimit)
        .arg(address);
  const QByteArray actual = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
  // toHex() gives lower-case digits, so the configured digest is trimmed and lower-cased first: "
  // AB12" would equal "ab12".
  if (QString::fromLatin1(actual) != digest.trimmed().toLower())
    return pickText(ru, QStringLiteral("установщик не запущен: SHA-256 %1 не совпал с настроенным (%2)"),
                    QStringLiteral("installer not run: SHA-256 %1 differs from the configured one (%2)"))
        .arg(QString::fromLatin1(actual), address);
  return std::nullopt;
}

StagedInstaller::StagedInstaller(const QByteArray &bytes, const QString &fileName)
    : m_dir(std::make_unique<QTemporaryDir>()) {
  // QTemporaryDir makes its folder for the owner alone.
  if (!m_dir->isValid())
    throw std::runtime_error("no temporary folder for the installer: " + m_dir->errorString().toStdString());
  m_path = m_dir->filePath(fileName);
  QFile file(m_path);
  // NewOnly fails if the file already exists, the permissions are narrowed before any byte is
  // written, and a short write counts as a failure. When this throws, m_dir is already built, so
  // its destructor removes the folder.
  if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly) ||
      !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
      file.write(bytes) != bytes.size())
    throw std::runtime_error("the installer was not written to " + m_path.toStdString() + ": " +
                             file.errorString().toStdString());
}

// Defined here because the header only declares QTemporaryDir, and unique_ptr needs the full type
// to delete it.
StagedInstaller::~StagedInstaller() = default;

// `target` and `codex` are taken by value: the copies live in this coroutine's frame, and the
// inner plans hold references to them across their waits. `io` is a reference and must outlive the
// task.
QCoro::Task<bool> runWindowsInstall(RunnerInstallIo &io, RunnerInstallTarget target,
                                    CodexInstallerSettings codex, bool ru) {
  const bool ok = target.npmPackage ? co_await runWindowsNpmInstall(io, target, ru)
                                    : co_await runWindowsCodexInstall(io, codex, ru);
  co_return ok;
}

// Text for display only; runWindowsInstall builds its own commands.
QString windowsInstallCommand(const RunnerInstallTarget &target, const CodexInstallerSettings &codex) {
  if (!target.npmPackage)
    return QStringLiteral("powershell -ExecutionPolicy ByPass -c \"irm %1 | iex\"   # официальный установщик")
        .arg(codex.vendorScript.toString());
  return QStringLiteral(
             "winget install OpenJS.NodeJS.LTS   # Node.js LTS — только если его нет\nnpm install -g ") +
         *target.npmPackage;
}

QString linuxNpmPackage(const RunnerInstallTarget &target) {
  return target.npmPackage.value_or(QStringLiteral("@openai/codex"));
}

// With -g and --prefix npm puts the commands into "<prefix>/bin", where runLinuxInstall then
// starts the tool.
QStringList linuxInstallCommand(const RunnerInstallTarget &target, const QString &prefix) {
  return {QStringLiteral("npm"),
          QStringLiteral("install"),
          QStringLiteral("-g"),
          QStringLiteral("--prefix"),
          prefix,
          linuxNpmPackage(target)};
}

QCoro::Task<bool> runLinuxInstall(RunnerInstallIo &io, RunnerInstallTarget target, QString prefix, bool ru) {
  const QStringList nodeVersion{QStringLiteral("node"), QStringLiteral("--version")};
  // Unlike on Windows, a missing Node.js is only reported, and nothing is installed.
  if (co_await io.run(nodeVersion, std::nullopt) != 0) {
    io.say(pickText(ru, QStringLiteral("Node.js не найден — установите его из пакетов системы и повторите."),
                    QStringLiteral("Node.js not found — install it from your system's packages and retry.")));
    co_return false;
  }
  const QStringList install = linuxInstallCommand(target, prefix);
  const int code = co_await io.run(install, std::nullopt);
  if (code == 0) {
    // Started by its full path, so the prefix need not be in PATH; its exit code does not change
    // the result.
    const QStringList version{prefix + QStringLiteral("/bin/") + target.commandName(),
                              QStringLiteral("--version")};
    co_await io.run(version, std::nullopt);
  }
  co_return code == 0;
}

} // namespace ostrel
