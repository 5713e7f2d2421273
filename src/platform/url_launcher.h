#pragma once

#include <QList>
#include <QString>
#include <QUrl>

#include <stdexcept>

namespace ostrel {

// The system could not be asked to open a URL at all.
class UrlLaunchError : public std::runtime_error {
public:
  explicit UrlLaunchError(const QString &message) : std::runtime_error(message.toStdString()) {}
};

// Opens a URL in the program the system has for it (browser, mail program). Texts from other
// members and bots reach it, so only http, https and mailto URLs ever leave the app.
class UrlLauncher {
public:
  virtual ~UrlLauncher() = default;

  // True when a program took the URL; false when nothing handled it, also for a refused scheme.
  // Throws UrlLaunchError when the request could not be made.
  virtual bool open(const QUrl &url) = 0;

  // http, https and mailto, with something after the scheme.
  static bool isAllowed(const QUrl &url);

  // The process-wide launcher: the system's, or the one a test put in its place.
  static UrlLauncher &instance();
  // Puts `launcher` in the system's place until it is called again with nullptr. The caller keeps
  // ownership.
  static void setInstance(UrlLauncher *launcher);
};

// The desktop's own opener.
class SystemUrlLauncher final : public UrlLauncher {
public:
  bool open(const QUrl &url) override;
};

// Records what it was asked to open and answers as told; for tests. Refused schemes are recorded
// in `refused` and never reach `opened`.
class FakeUrlLauncher final : public UrlLauncher {
public:
  bool open(const QUrl &url) override;

  void setHandled(bool handled) { m_handled = handled; }
  // A non-empty message makes every later open throw UrlLaunchError with it.
  void setFailure(const QString &message) { m_failure = message; }

  const QList<QUrl> &opened() const { return m_opened; }
  const QList<QUrl> &refused() const { return m_refused; }

private:
  bool m_handled = true;
  QString m_failure;
  QList<QUrl> m_opened;
  QList<QUrl> m_refused;
};

} // namespace ostrel
