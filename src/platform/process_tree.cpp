/*
 * Kills a child process together with what it started, and finds the process that listens on a TCP
 * port. On Windows the work goes to taskkill and netstat, run as awaited child processes;
 * elsewhere it is done with signals and by reading /proc. The group kill needs startsOwnGroup to
 * have been called before the start, because the signal goes to the group whose id is the child's
 * pid. The two parsers take plain text and are built on both platforms.
 */
#include "platform/process_tree.h"

#include <QCoro/QCoroProcess>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QPointer>
#include <QRegularExpression>
#include <QTimer>

#include <coroutine>
#include <memory>

#ifndef Q_OS_WIN
#include <csignal>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#endif

namespace ostrel {
namespace {

#ifdef Q_OS_WIN

// Runs a system tool by name to its end and gives its output; empty when it fails.
QCoro::Task<QString> runTool(const QString &program, const QStringList &arguments) {
  QProcess tool;
  tool.setProcessChannelMode(QProcess::SeparateChannels);
  if (!co_await qCoro(tool).start(program, arguments))
    co_return QString();
  // -1 sets no time limit, so the output is read only after the tool has ended.
  co_await qCoro(tool).waitForFinished(-1);
  co_return QString::fromLocal8Bit(tool.readAllStandardOutput());
}

#else

QString readProcFile(const QString &path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly))
    return {};
  return QString::fromUtf8(file.readAll());
}

// Parent of every living process, from the field after the command name (which may itself
// hold spaces and parentheses) in /proc/<pid>/stat.
QHash<qint64, qint64> parentsOfAll() {
  QHash<qint64, qint64> parents;
  const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
  for (const QString &entry : entries) {
    bool ok = false;
    const qint64 pid = entry.toLongLong(&ok);
    // Entries such as "self" or "net" are not numbers and so not processes.
    if (!ok)
      continue;
    const QString stat = readProcFile(QStringLiteral("/proc/%1/stat").arg(pid));
    // The last ')' ends the command name: "42 (a) b) S 7 42" leaves "S 7 42", where field 0 is the
    // state and field 1 the parent, 7. A process that ended since the listing gives empty text
    // without ')' and is skipped.
    const qsizetype close = stat.lastIndexOf(QLatin1Char(')'));
    if (close < 0)
      continue;
    const QStringList fields = stat.mid(close + 1).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (fields.size() >= 2)
      parents.insert(pid, fields.at(1).toLongLong());
  }
  return parents;
}

// Refuses 0 and negative pids, which kill() would take as the caller's own group or as a whole
// other group.
void killSignal(qint64 pid) {
  if (pid > 0)
    ::kill(static_cast<pid_t>(pid), SIGKILL);
}

#endif

} // namespace

void ProcessGroup::remember(const QProcess &process) {
  // The pid is 0 when the process is not running, and killRest() then does nothing.
  m_leader = process.processId();
}

#ifdef Q_OS_WIN

void ProcessGroup::killRest() {}

void ProcessTree::startsOwnGroup(QProcess &, Files) {}

QList<qint64> ProcessTree::descendants(qint64) {
  return {};
}

QCoro::Task<> ProcessTree::kill(QProcess &process) {
  const qint64 pid = process.processId();
  if (pid <= 0)
    co_return;
  const QStringList arguments{QStringLiteral("/T"), QStringLiteral("/F"), QStringLiteral("/PID"),
                              QString::number(pid)};
  co_await runTool(QStringLiteral("taskkill"), arguments);
}

QCoro::Task<> ProcessTree::killOne(qint64 pid) {
  const QStringList arguments{QStringLiteral("/F"), QStringLiteral("/PID"), QString::number(pid)};
  co_await runTool(QStringLiteral("taskkill"), arguments);
}

QCoro::Task<std::optional<qint64>> listenerPid(quint16 port) {
  const QStringList arguments{QStringLiteral("-ano")};
  const QString output = co_await runTool(QStringLiteral("netstat"), arguments);
  co_return parseNetstatListener(output, port);
}

#else

void ProcessGroup::killRest() {
  if (m_leader > 0)
    ::kill(static_cast<pid_t>(-m_leader), SIGKILL);
  // Forgetting the leader makes a second call do nothing, so a later group that got the same id is
  // not hit.
  m_leader = 0;
}

// The modifier runs in the child between fork and exec. setsid() makes the child leader of a new
// session and group, both numbered by its pid; umask 077 turns a file asked for with mode 0666
// into 0600.
void ProcessTree::startsOwnGroup(QProcess &process, Files files) {
  if (files == Files::OwnerOnly)
    process.setChildProcessModifier([] {
      ::setsid();
      ::umask(077);
    });
  else
    process.setChildProcessModifier([] { ::setsid(); });
}

// Searches breadth first over one snapshot, walking the list while it grows: with 2 under 1 and 3
// under 2, pid 1 gives 1, then 1 2, then 1 2 3, and the root is dropped at the end. The contains()
// check keeps a loop in the snapshot from running forever.
QList<qint64> ProcessTree::descendants(qint64 pid) {
  const QHash<qint64, qint64> parents = parentsOfAll();
  QList<qint64> found{pid};
  for (qsizetype i = 0; i < found.size(); ++i)
    for (auto it = parents.cbegin(); it != parents.cend(); ++it)
      if (it.value() == found.at(i) && !found.contains(it.key()))
        found.append(it.key());
  found.removeFirst();
  return found;
}

// The descendants are listed before the first signal: once a parent dies its children get another
// parent, and the links to them are lost.
QCoro::Task<> ProcessTree::kill(QProcess &process) {
  const qint64 pid = process.processId();
  if (pid <= 0)
    co_return;
  // A descendant that made a session of its own has left the group: it is killed by pid.
  const QList<qint64> tree = descendants(pid);
  ::kill(static_cast<pid_t>(-pid), SIGKILL);
  // Reaches the process even when it leads no group and the group signal found no target.
  killSignal(pid);
  for (const qint64 child : tree)
    killSignal(child);
  co_return;
}

QCoro::Task<> ProcessTree::killOne(qint64 pid) {
  killSignal(pid);
  co_return;
}

// Goes from the port to socket inodes, then searches each process's open descriptors for a link to
// one of them.
QCoro::Task<std::optional<qint64>> listenerPid(quint16 port) {
  QList<quint64> inodes = parseProcNetListeners(readProcFile(QStringLiteral("/proc/net/tcp")), port);
  inodes += parseProcNetListeners(readProcFile(QStringLiteral("/proc/net/tcp6")), port);
  if (inodes.isEmpty())
    co_return std::nullopt;
  QStringList sockets;
  for (const quint64 inode : inodes)
    sockets.append(QStringLiteral("socket:[%1]").arg(inode));
  const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
  for (const QString &entry : entries) {
    bool ok = false;
    const qint64 pid = entry.toLongLong(&ok);
    if (!ok)
      continue;
    // A folder that may not be read lists nothing, so that process is passed over.
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    // The links point to nothing on disk, so they are listed only with QDir::System.
    // symLinkTarget() makes the target absolute, as in "/proc/9/fd/socket:[55]", hence the
    // comparison of the last part alone.
    for (const QString &fd : fds.entryList(QDir::System | QDir::NoDotAndDotDot))
      if (sockets.contains(QFile::symLinkTarget(fds.filePath(fd)).section(QLatin1Char('/'), -1)))
        co_return pid;
  }
  co_return std::nullopt;
}

#endif

namespace {

// Resumes, in a later step of the event loop, once the process has exited or `wait` passed.
class ExitOrTimeout {
public:
  ExitOrTimeout(QProcess &process, std::chrono::milliseconds wait) : m_process(&process), m_wait(wait) {}

  bool await_ready() const { return !m_process || m_process->state() == QProcess::NotRunning; }
  // Whichever of exit and time-out comes first cuts off the other, so the waiter resumes once. The
  // resume is queued because it may destroy this awaiter and its timer, which must not happen
  // inside their own signal.
  void await_suspend(std::coroutine_handle<> waiter) {
    m_timer = std::make_unique<QTimer>();
    m_timer->setSingleShot(true);
    const auto resume = [this, waiter] {
      QObject::disconnect(m_exited);
      m_timer->stop();
      QTimer::singleShot(0, [waiter] { waiter.resume(); });
    };
    m_exited = QObject::connect(m_process, &QProcess::finished, m_timer.get(), resume);
    QObject::connect(m_timer.get(), &QTimer::timeout, resume);
    m_timer->start(m_wait);
  }
  void await_resume() const {}

private:
  QPointer<QProcess> m_process;
  std::chrono::milliseconds m_wait;
  std::unique_ptr<QTimer> m_timer;
  QMetaObject::Connection m_exited;
};

} // namespace

QCoro::Task<> ProcessTree::killHard(QProcess &process, std::chrono::milliseconds wait) {
  // The process may be destroyed while the kill is awaited.
  const QPointer<QProcess> guard(&process);
  co_await kill(process);
  if (guard)
    co_await ExitOrTimeout(*guard, wait);
}

std::optional<qint64> parseNetstatListener(const QString &output, quint16 port) {
  const QRegularExpression line(
      QStringLiteral("(?<![\\d.])127\\.0\\.0\\.1:%1\\s+\\S+\\s+LISTENING\\s+(\\d+)").arg(port));
  const QRegularExpressionMatch match = line.match(output);
  if (!match.hasMatch())
    return std::nullopt;
  return match.captured(1).toLongLong();
}

QList<quint64> parseProcNetListeners(const QString &text, quint16 port) {
  QList<quint64> inodes;
  const QStringList lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  for (const QString &line : lines) {
    // sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode
    const QStringList fields = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // The heading line drops out here too, its fourth field being "st".
    if (fields.size() < 10 || fields.at(3) != QStringLiteral("0A"))
      continue;
    bool ok = false;
    // The port is hexadecimal after the last colon: "0100007F:1F90" is port 8080.
    const uint localPort = fields.at(1).section(QLatin1Char(':'), -1).toUInt(&ok, 16);
    if (!ok || localPort != port)
      continue;
    const quint64 inode = fields.at(9).toULongLong(&ok);
    if (ok && inode != 0)
      inodes.append(inode);
  }
  return inodes;
}

} // namespace ostrel
