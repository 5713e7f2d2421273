/*
 * Checks that a hard kill takes a process's whole tree along, and that the owner of a listening
 * port is found in netstat and /proc text. The kill tests start real shells that print the pid of
 * a background sleep, then wait until that pid is gone. The parsers work on fixed text and need no
 * open port.
 */
#include "platform/process_tree.h"

#include "support/run_task.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <QFile>

#include <csignal>

namespace ostrel {
namespace {

// A killed process whose parent has not reaped it yet counts as gone.
bool gone(qint64 pid) {
  // Signal 0 delivers nothing; it only asks whether the pid can be signalled.
  if (::kill(static_cast<pid_t>(pid), 0) != 0)
    return true;
  QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!stat.open(QIODevice::ReadOnly))
    return true;
  const QByteArray text = stat.readAll();
  // The name in parentheses may hold spaces or a ")" itself, so the state is sought after the last
  // one: "7 (a) b) Z 1" gives "Z".
  return text.mid(text.lastIndexOf(')') + 2, 1) == "Z";
}

// Starts `script` under sh in its own group and reads the pid it prints first.
qint64 startTree(QProcess &process, const QString &script) {
  ProcessTree::startsOwnGroup(process);
  process.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script});
  EXPECT_TRUE(process.waitForStarted());
  // The pid arrives some time after the start, so reading at once could find nothing.
  EXPECT_TRUE(test::waitUntil([&] { return process.canReadLine(); }));
  return process.readLine().trimmed().toLongLong();
}

TEST(ProcessTree, HardKillEndsTheChildAndItsGrandchildrenAlsoOnesThatLeftTheGroup) {
  // setsid moves the sleep into a new session and group, which a kill of the shell's group alone
  // would miss. The wait keeps the shell alive as its parent.
  const struct {
    const char *name;
    const char *script;
  } cases[] = {
      {"in the group", "sleep 30 & echo $!; wait"},
      {"own session", "setsid sleep 30 & echo $!; wait"},
  };
  for (const auto &c : cases) {
    QProcess process;
    const qint64 grandchild = startTree(process, QString::fromLatin1(c.script));
    ASSERT_GT(grandchild, 0) << c.name;
    // Asked before the kill, because the parent link is lost once the shell dies.
    EXPECT_TRUE(ProcessTree::descendants(process.processId()).contains(grandchild)) << c.name;
    test::runTask(ProcessTree::killHard(process));
    EXPECT_EQ(process.state(), QProcess::NotRunning) << c.name;
    EXPECT_TRUE(test::waitUntil([&] { return gone(grandchild); })) << c.name;
  }
}

TEST(ProcessTree, KillOfAProcessThatNeverStartedDoesNothing) {
  QProcess process;
  test::runTask(ProcessTree::killHard(process));
  EXPECT_EQ(process.state(), QProcess::NotRunning);
}

TEST(NetstatListener, FindsOnlyTheListeningLineOfThatLoopbackPort) {
  // Ports must match whole: 41230 begins with 4123, and 4123 ends with 123. Port 50000 is only a
  // foreign one, 333 listens on another address, and of the two fitting lines the first, 444,
  // counts.
  const QString output =
      QStringLiteral("Active Connections\r\n\r\n"
                     "  Proto  Local Address          Foreign Address        State           PID\r\n"
                     "  TCP    127.0.0.1:41230        0.0.0.0:0              LISTENING       111\r\n"
                     "  TCP    127.0.0.1:4123         127.0.0.1:50000        ESTABLISHED     222\r\n"
                     "  TCP    0.0.0.0:4123           0.0.0.0:0              LISTENING       333\r\n"
                     "  TCP    127.0.0.1:4123         0.0.0.0:0              LISTENING       444\r\n"
                     "  TCP    127.0.0.1:4123         0.0.0.0:0              LISTENING       555\r\n");
  EXPECT_EQ(parseNetstatListener(output, 4123), 444);
  EXPECT_EQ(parseNetstatListener(output, 41230), 111);
  EXPECT_EQ(parseNetstatListener(output, 50000), std::nullopt);
  EXPECT_EQ(parseNetstatListener(output, 123), std::nullopt);
}

TEST(ProcNetListeners, GivesTheInodesOfListeningSocketsOnThePort) {
  // Ports are hexadecimal: 1F90 is 8080, 1F91 is 8081 and C350 is 50000. State 0A is listening, so
  // the 01 line is left out although its local port is 8080 too.
  const QString text = QStringLiteral(
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
      "   0: 0100007F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 4242 1\n"
      "   1: 0100007F:1F90 0100007F:C350 01 00000000:00000000 00:00000000 00000000  1000        0 4343 1\n"
      "   2: 00000000:1F91 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 4444 1\n");
  EXPECT_EQ(parseProcNetListeners(text, 8080), QList<quint64>{4242});
  EXPECT_EQ(parseProcNetListeners(text, 8081), QList<quint64>{4444});
  EXPECT_TRUE(parseProcNetListeners(text, 50000).isEmpty());
}

} // namespace
} // namespace ostrel
