#pragma once

// A virtual X display of a test's or a benchmark's own: Xvfb on a free display number, with the
// windows its clients show found and closed as a window manager does.

#include "support/x11_windows.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

namespace ostrel::test {

class VirtualDisplay {
public:
  // Waits at most `limit` for the server.
  explicit VirtualDisplay(std::chrono::milliseconds limit) {
    const QString program = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (program.isEmpty()) {
      m_failure = QStringLiteral("no Xvfb on this machine");
      return;
    }
    // The server picks a free display and prints its number.
    m_server.start(program, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                             QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                             QStringLiteral("1400x900x24")});
    QElapsedTimer waited;
    waited.start();
    while (!m_server.canReadLine() && m_server.state() != QProcess::NotRunning &&
           waited.elapsed() < limit.count())
      m_server.waitForReadyRead(50);
    const QString number = QString::fromUtf8(m_server.readLine()).trimmed();
    if (number.isEmpty()) {
      m_failure = QStringLiteral("Xvfb did not start: ") + QString::fromUtf8(m_server.readAllStandardError());
      return;
    }
    m_name = QLatin1Char(':') + number;
    m_windows = std::make_unique<X11Windows>(m_name);
    if (!m_windows->connected())
      m_failure = QStringLiteral("cannot connect to the display ") + m_name;
  }
  ~VirtualDisplay() {
    m_windows.reset();
    if (m_server.state() == QProcess::NotRunning)
      return;
    m_server.terminate();
    if (!m_server.waitForFinished(3000))
      m_server.kill();
    m_server.waitForFinished();
  }
  VirtualDisplay(const VirtualDisplay &) = delete;
  VirtualDisplay &operator=(const VirtualDisplay &) = delete;

  // What did not start; none when the display is up.
  const std::optional<QString> &failure() const { return m_failure; }
  // As DISPLAY names it.
  const QString &name() const { return m_name; }
  // Only while the display is up.
  const X11Windows &windows() const { return *m_windows; }

private:
  QProcess m_server;
  QString m_name;
  std::unique_ptr<X11Windows> m_windows;
  std::optional<QString> m_failure;
};

} // namespace ostrel::test
