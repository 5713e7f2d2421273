/*
 * Asks the machine for its battery charge, a folder chosen by the user and the path of a runner,
 * with one set of methods for Windows and one for other systems. Both sets pass raw text through
 * parseBatteryLevel and pickedDirectory, and both let resolveRunnerLookup decide on a runner from
 * a plan. The fake tools answer from preset values. The last part builds command lines for
 * cmd.exe: an element is checked, then quoted for the child, then escaped for cmd.exe, and that
 * order matters because the escaping must cover the added quotes.
 */
#include "platform/host_tools.h"

#include "platform/quick_folder_dialog.h"

#include <QCoro/QCoroTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>

#ifdef Q_OS_WIN
#include <QCoro/QCoroProcess>
#include <QProcess>
#endif

namespace ostrel {
namespace {

#ifndef Q_OS_WIN
// Sysfs attributes are tiny; anything longer is not a value.
constexpr qint64 kAttributeMaxBytes = 64;

// None means the file could not be opened; an empty file gives an empty string, which
// parseBatteryLevel then rejects.
std::optional<QString> readAttribute(const QString &path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly))
    return std::nullopt;
  return QString::fromUtf8(file.read(kAttributeMaxBytes));
}
#endif

} // namespace

// " 87\n" gives 87, while "101", "-1", "87%" and empty output give none.
std::optional<int> parseBatteryLevel(const QString &output) {
  bool ok = false;
  const int level = output.trimmed().toInt(&ok);
  if (!ok || level < 0 || level > 100)
    return std::nullopt;
  return level;
}

std::optional<QString> pickedDirectory(const QString &output) {
  QString folder = output.trimmed();
  // A loop, since several separators may trail: "/home/x//" becomes "/home/x".
  while (folder.endsWith(u'\\') || folder.endsWith(u'/'))
    folder.chop(1);
  if (folder.isEmpty())
    return std::nullopt;
  return folder;
}

HostTools &HostTools::instance() {
  static SystemHostTools tools;
  return tools;
}

SystemHostTools::SystemHostTools(QString powerSupplyRoot) : m_powerSupplyRoot(std::move(powerSupplyRoot)) {}

#ifdef Q_OS_WIN

QCoro::Task<std::optional<int>> SystemHostTools::batteryLevel() {
  QProcess process;
  process.setProcessChannelMode(QProcess::SeparateChannels);
  const QString program = QStringLiteral("powershell.exe");
  const QStringList arguments = {
      QStringLiteral("-NoProfile"), QStringLiteral("-Command"),
      QStringLiteral("(Get-CimInstance -ClassName Win32_Battery).EstimatedChargeRemaining")};
  if (!co_await qCoro(process).start(program, arguments))
    co_return std::nullopt;
  // A hung probe is killed (by the process's destructor) rather than left to pile up.
  if (!co_await qCoro(process).waitForFinished(kBatteryProbeLimit) ||
      process.exitStatus() != QProcess::NormalExit)
    co_return std::nullopt;
  co_return parseBatteryLevel(QString::fromLocal8Bit(process.readAllStandardOutput()));
}

QCoro::Task<std::optional<QString>> SystemHostTools::pickDirectory() {
  // The user may take as long as they like to choose.
  const HostCommandOutcome outcome = co_await runHostCommand(
      windowsPickDirectoryCommand(), QProcessEnvironment::systemEnvironment(), std::nullopt);
  // exitCode is empty when PowerShell did not start or crashed, and an empty optional differs from
  // 0, so this one test covers those cases and a nonzero exit.
  if (outcome.exitCode != 0)
    co_return std::nullopt;
  co_return pickedDirectory(outcome.standardOutput);
}

QCoro::Task<RunnerLookup> SystemHostTools::findRunner(QString runner) {
  const RunnerLookupPlan plan = windowsRunnerLookupPlan(runner, runnerEnvironment());
  // The search is dereferenced without a test, so the Windows plan has to contain one.
  const HostCommandOutcome search = co_await runHostCommand(*plan.search, runnerEnvironment(), std::nullopt);
  co_return resolveRunnerLookup(runner, plan, search,
                                [](const QString &path) { return QFileInfo(path).isFile(); });
}

#else

QCoro::Task<std::optional<QString>> SystemHostTools::pickDirectory() {
  const std::optional<QString> folder = co_await chooseFolderInQuickWindow();
  co_return folder ? pickedDirectory(*folder) : std::nullopt;
}

QCoro::Task<RunnerLookup> SystemHostTools::findRunner(QString runner) {
  const RunnerLookupPlan plan = linuxRunnerLookupPlan(runner, runnerEnvironment(), runnersPrefix());
  // No search command runs here, hence the nullopt. A candidate must also have execute permission,
  // because a plain file of the right name could not be started.
  co_return resolveRunnerLookup(runner, plan, std::nullopt, [](const QString &path) {
    const QFileInfo file(path);
    return file.isFile() && file.isExecutable();
  });
}

QCoro::Task<std::optional<int>> SystemHostTools::batteryLevel() {
  const QDir root(m_powerSupplyRoot);
  // Sorting by name makes the choice repeatable: BAT0 is looked at before BAT1.
  const QStringList supplies = root.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
  for (const QString &supply : supplies) {
    const std::optional<QString> type = readAttribute(root.filePath(supply + QStringLiteral("/type")));
    // Sysfs values end in a line break, so the text is trimmed before it is compared.
    if (!type || type->trimmed() != QStringLiteral("Battery"))
      continue;
    const std::optional<QString> capacity =
        readAttribute(root.filePath(supply + QStringLiteral("/capacity")));
    // The first battery settles the answer: if its capacity is unreadable the result is none, and
    // later supplies are not tried.
    co_return capacity ? parseBatteryLevel(*capacity) : std::nullopt;
  }
  co_return std::nullopt;
}

#endif

QString SystemHostTools::hostName() const {
  return QSysInfo::machineHostName();
}

QCoro::Task<RunnerLookup> FakeHostTools::findRunner(QString runner) {
  const RunnerLookup lookup = m_runners.value(runner);
  co_return lookup;
}

QCoro::Task<std::optional<int>> FakeHostTools::batteryLevel() {
  ++m_batteryProbes;
  // QCoro moves from a non-const lvalue given to co_return.
  const std::optional<int> level = m_battery;
  // The level was copied before this wait, so a setBattery() call in the meantime affects later
  // probes but not this one.
  if (m_probeTime.count() > 0)
    co_await QCoro::sleepFor(m_probeTime);
  co_return level;
}

QCoro::Task<std::optional<QString>> FakeHostTools::pickDirectory() {
  ++m_directoryPicks;
  // The const copy leaves m_pickedDirectory intact for the next pick.
  const std::optional<QString> folder = m_pickedDirectory;
  co_return folder;
}

namespace {

// Quotes one argument by the rules with which a Windows program splits its command line:
// backslashes are literal unless they precede a quote.
QString quoteForChild(const QString &argument) {
  // Backslashes are counted and held back until the next character shows whether they must be
  // doubled.
  QString quoted = QStringLiteral("\"");
  qsizetype backslashes = 0;
  for (const QChar c : argument) {
    if (c == QLatin1Char('\\')) {
      ++backslashes;
      continue;
    }
    // Before a quote the held backslashes are doubled and one more escapes the quote itself: one
    // backslash and a quote become three backslashes and a quote.
    if (c == QLatin1Char('"'))
      quoted += QString(backslashes * 2 + 1, QLatin1Char('\\'));
    else
      quoted += QString(backslashes, QLatin1Char('\\'));
    backslashes = 0;
    quoted += c;
  }
  quoted += QString(backslashes * 2, QLatin1Char('\\'));
  quoted += QLatin1Char('"');
  return quoted;
}

// The program name is split by simpler rules: it ends at the next quote.
QString quoteProgram(const QString &program) {
  return QLatin1Char('"') + program + QLatin1Char('"');
}

// With every quote escaped cmd.exe never enters its quoted mode, so each character it would
// act on outside quotes is escaped too.
QString escapeForCmd(const QString &text) {
  // "a(1)" with its quotes becomes ^"a^(1^)^". Characters such as & and | get no caret here
  // because cmdNativeArguments has already refused them through isCmdSafe.
  QString escaped;
  for (const QChar c : text) {
    if (c == QLatin1Char('"') || c == QLatin1Char('(') || c == QLatin1Char(')') || c == QLatin1Char('!'))
      escaped += QLatin1Char('^');
    escaped += c;
  }
  return escaped;
}

} // namespace

// Windows Forms dialogs need a single-threaded apartment, hence -STA. The path is printed only
// after OK, so a cancelled dialog prints nothing and pickedDirectory turns that into none.
HostCommand windowsPickDirectoryCommand() {
  return HostCommand{
      .program = QStringLiteral("powershell.exe"),
      .arguments = {QStringLiteral("-NoProfile"), QStringLiteral("-STA"), QStringLiteral("-Command"),
                    QStringLiteral("Add-Type -AssemblyName System.Windows.Forms | Out-Null;"
                                   "$d = New-Object System.Windows.Forms.FolderBrowserDialog;"
                                   "if ($d.ShowDialog() -eq [System.Windows.Forms.DialogResult]::OK) { "
                                   "$d.SelectedPath }")}};
}

// Quoting would not help with "%", since cmd.exe expands variables even between quotes, and a line
// break would end the command.
bool isCmdSafe(const QString &argument) {
  for (const QChar c : argument) {
    if (c.category() == QChar::Other_Control)
      return false;
    switch (c.unicode()) {
    case '&':
    case '|':
    case '<':
    case '>':
    case '^':
    case '%':
      return false;
    default:
      break;
    }
  }
  return true;
}

std::optional<QString> cmdNativeArguments(const QStringList &arguments) {
  if (arguments.size() < 2)
    return std::nullopt;
  // The first element goes in unquoted and unchecked, as cmd.exe's own switch.
  QStringList line{arguments.front()};
  for (qsizetype i = 1; i < arguments.size(); ++i) {
    const QString &argument = arguments.at(i);
    // A quote inside the program name is refused because quoteProgram adds no escapes and the name
    // would end there.
    if (!isCmdSafe(argument) || (i == 1 && argument.contains(QLatin1Char('"'))))
      return std::nullopt;
    // The elements "/c", C:\t\run.cmd and "a b" give /c ^"C:\t\run.cmd^" ^"a b^".
    line.append(escapeForCmd(i == 1 ? quoteProgram(argument) : quoteForChild(argument)));
  }
  return line.join(QLatin1Char(' '));
}

} // namespace ostrel
