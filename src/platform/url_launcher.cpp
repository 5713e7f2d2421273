/*
 * Checks a URL's scheme before passing it to the desktop, and holds the launcher that tests can
 * replace. Both launchers apply isAllowed first, so a test sees the same refusals as the real app.
 */
#include "platform/url_launcher.h"

#include <QDesktopServices>

namespace ostrel {

namespace {

UrlLauncher *replacement = nullptr;

} // namespace

bool UrlLauncher::isAllowed(const QUrl &url) {
  if (!url.isValid())
    return false;
  const QString scheme = url.scheme().toLower();
  // A mailto URL has no host; its address is the path, so that is tested.
  if (scheme == QLatin1String("mailto"))
    return !url.path().isEmpty();
  return (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty();
}

UrlLauncher &UrlLauncher::instance() {
  static SystemUrlLauncher system;
  return replacement ? *replacement : system;
}

void UrlLauncher::setInstance(UrlLauncher *launcher) {
  replacement = launcher;
}

bool SystemUrlLauncher::open(const QUrl &url) {
  if (!isAllowed(url))
    return false;
  return QDesktopServices::openUrl(url);
}

bool FakeUrlLauncher::open(const QUrl &url) {
  if (!isAllowed(url)) {
    m_refused.append(url);
    return false;
  }
  if (!m_failure.isEmpty())
    throw UrlLaunchError(m_failure);
  m_opened.append(url);
  return m_handled;
}

} // namespace ostrel
