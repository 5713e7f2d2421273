#pragma once

// A desktop session of the test's own for the app's executable: a virtual X display, a session
// bus and the Secret Service (gnome-keyring) on that bus, as a signed-in user's desktop has them.

#include "support/virtual_display.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

#include <chrono>
#include <optional>

namespace ostrel::test {

class DesktopSession {
public:
  // Starts the display, the bus and the keyring, with the keyring's files under `home`; each
  // waits at most `limit`.
  DesktopSession(const QString &home, std::chrono::milliseconds limit);
  ~DesktopSession();
  DesktopSession(const DesktopSession &) = delete;
  DesktopSession &operator=(const DesktopSession &) = delete;

  // What did not start, for the test's skip message; none when the session is up.
  const std::optional<QString> &failure() const { return m_failure; }

  // `env` pointed at this session's display and bus, on the X11 platform.
  void enter(QProcessEnvironment &env) const;
  const X11Windows &windows() const { return m_display.windows(); }

private:
  bool startBus(std::chrono::milliseconds limit);
  bool startKeyring(const QString &home, std::chrono::milliseconds limit);

  VirtualDisplay m_display;
  QProcess m_bus;
  QProcess m_keyring;
  QString m_busAddress;
  std::optional<QString> m_failure;
};

} // namespace ostrel::test
