/*
 * Brings up a private desktop in a fixed order: the display, then the session bus, then the
 * keyring, which is given the display's name and the bus's address. The first part that fails
 * leaves its reason in m_failure and the later ones are not started. enter() hands the same
 * display and bus to a child's environment, and startKeyring() uses it too, so it has to run after
 * startBus() has stored m_busAddress.
 */
#include "desktop_session.h"

#include "support/wait_until.h"

#include <QDir>
#include <QStandardPaths>

namespace ostrel::test {
namespace {

// The first line the process prints, once it has printed it.
QString firstLine(QProcess &process, std::chrono::milliseconds limit) {
  QString line;
  // Stops waiting as soon as the process exits, so a daemon that dies early does not use up the
  // whole limit. An empty result therefore means either an exit or a timeout.
  waitUntil(
      [&] {
        // Only a complete line is read, so an address that has arrived in part is never returned.
        if (process.canReadLine())
          line = QString::fromUtf8(process.readLine()).trimmed();
        return !line.isEmpty() || process.state() == QProcess::NotRunning;
      },
      limit);
  return line;
}

void end(QProcess &process) {
  if (process.state() == QProcess::NotRunning)
    return;
  process.terminate();
  // Three seconds to end by itself, then it is killed; the last wait collects the process so that
  // none outlives the session.
  if (!process.waitForFinished(3000))
    process.kill();
  process.waitForFinished();
}

} // namespace

DesktopSession::DesktopSession(const QString &home, std::chrono::milliseconds limit) : m_display(limit) {
  m_failure = m_display.failure();
  if (!m_failure && startBus(limit))
    startKeyring(home, limit);
}

DesktopSession::~DesktopSession() {
  // The keyring is a client of the bus, so it goes first. A daemon that was never started is
  // NotRunning, and end() returns at once for it.
  end(m_keyring);
  end(m_bus);
}

bool DesktopSession::startBus(std::chrono::milliseconds limit) {
  const QString program = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
  if (program.isEmpty()) {
    m_failure = QStringLiteral("no dbus-daemon on this machine");
    return false;
  }
  // With --nofork the daemon stays this QProcess's own child, which end() can then stop; the
  // address goes to standard output, where firstLine() reads it.
  m_bus.start(program,
              {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
  m_busAddress = firstLine(m_bus, limit);
  if (m_busAddress.isEmpty()) {
    m_failure =
        QStringLiteral("the session bus did not start: ") + QString::fromUtf8(m_bus.readAllStandardError());
    return false;
  }
  return true;
}

bool DesktopSession::startKeyring(const QString &home, std::chrono::milliseconds limit) {
  const QString program = QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon"));
  const QString ask = QStandardPaths::findExecutable(QStringLiteral("dbus-send"));
  if (program.isEmpty() || ask.isEmpty()) {
    m_failure = QStringLiteral("no gnome-keyring-daemon or dbus-send on this machine");
    return false;
  }
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  enter(env);
  env.insert(QStringLiteral("HOME"), home);
  env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
  env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("/run"));
  QDir().mkpath(home + QStringLiteral("/run"));
  m_keyring.setProcessEnvironment(env);
  // Unlocked with the password it reads: a fresh home gets a login keyring made with it.
  m_keyring.start(program, {QStringLiteral("--foreground"), QStringLiteral("--unlock"),
                            QStringLiteral("--components=secrets")});
  m_keyring.write("session\n");
  // End of input marks the end of the password.
  m_keyring.closeWriteChannel();
  // A running process may not have registered yet, so the bus itself is asked whether the secrets
  // name has an owner; dbus-send prints "boolean true" when it has.
  const auto serves = [&] {
    QProcess owner;
    owner.start(ask, {QStringLiteral("--bus=") + m_busAddress, QStringLiteral("--print-reply"),
                      QStringLiteral("--dest=org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                      QStringLiteral("org.freedesktop.DBus.NameHasOwner"),
                      QStringLiteral("string:org.freedesktop.secrets")});
    return owner.waitForFinished(int(limit.count())) && owner.readAllStandardOutput().contains("true");
  };
  waitUntil([&] { return m_keyring.state() == QProcess::NotRunning || serves(); }, limit);
  // The wait ends on an exit, on success or on the limit, so the outcome is checked afresh here.
  if (m_keyring.state() == QProcess::NotRunning || !serves()) {
    m_failure =
        QStringLiteral("gnome-keyring did not start: ") + QString::fromUtf8(m_keyring.readAllStandardError());
    return false;
  }
  return true;
}

void DesktopSession::enter(QProcessEnvironment &env) const {
  env.insert(QStringLiteral("DISPLAY"), m_display.name());
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
  env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_busAddress);
}

} // namespace ostrel::test
