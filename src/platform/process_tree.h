#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QProcess>
#include <QString>

#include <chrono>
#include <optional>

namespace ostrel {

// How long a hard kill waits for the killed process to exit.
inline constexpr std::chrono::milliseconds kHardKillWait{3000};

// A child process together with everything it starts. On Linux the child leads a process
// group of its own, killed as a group; on Windows "taskkill /T /F" walks the tree.
class ProcessTree {
public:
  // Whether what the started process creates keeps the app's umask or is the user's alone.
  enum class Files { Inherited, OwnerOnly };

  // Makes `process` start as the leader of its own process group; call before start(). With
  // `Files::OwnerOnly` it starts with the umask 077 (Linux).
  static void startsOwnGroup(QProcess &process, Files files = Files::Inherited);

  // The pids of the living descendants of `pid`, children first (Linux; empty on Windows,
  // where taskkill finds them itself).
  static QList<qint64> descendants(qint64 pid);

  // Kills the tree of `process` without waiting for its exit; failures are ignored.
  static QCoro::Task<> kill(QProcess &process);

  // kill(), then waits at most `wait` for the process to exit; the time-out is ignored.
  static QCoro::Task<> killHard(QProcess &process, std::chrono::milliseconds wait = kHardKillWait);

  // Kills one process, not its tree; failures are ignored.
  static QCoro::Task<> killOne(qint64 pid);
};

// The process group that a started child leads (Linux). A wrapper that dies from outside
// leaves the tool it started running in its group; once the child has exited, the rest of the
// group goes too. QProcess forgets the pid at the exit, so the group is remembered at the start.
class ProcessGroup {
public:
  // Call once the process has started.
  void remember(const QProcess &process);
  // Kills whatever is left of the group; nothing when none was remembered.
  void killRest();

private:
  qint64 m_leader = 0;
};

// The pid of the process that listens on the TCP `port`, or none.
QCoro::Task<std::optional<qint64>> listenerPid(quint16 port);

// Windows: the pid of the first "netstat -ano" line in which "127.0.0.1:" + port is followed
// by the foreign address, the state "LISTENING" and a pid.
std::optional<qint64> parseNetstatListener(const QString &output, quint16 port);

// Linux: the socket inodes of /proc/net/tcp or tcp6 text that listen (state 0A) on `port`.
QList<quint64> parseProcNetListeners(const QString &text, quint16 port);

} // namespace ostrel
