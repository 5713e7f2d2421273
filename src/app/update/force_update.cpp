/*
 * Decides whether an update is forced, starts the updater and shows a server notice once. The
 * foreground update falls back to the download page when the updater throws, while the delayed
 * background check gives up silently. Addresses for the system's browser go through `openSafely`,
 * so a failed launch ends in a log line. The two coroutines treat failure as "nothing to do": no
 * forced update, no notice.
 */
#include "app/update/force_update.h"

#include "platform/updater.h"
#include "platform/url_launcher.h"
#include "shared/utils/public_web.h"

#include <QCoreApplication>
#include <QCoro/QCoroTimer>
#include <QDebug>
#include <QTimer>

#include <exception>

namespace ostrel {
namespace {

// Covers both ways a launch can fail, a false result and a standard exception; the caller learns
// of neither.
void openSafely(UrlLauncher &launcher, const QUrl &url) {
  try {
    if (!launcher.open(url))
      qWarning().noquote() << QStringLiteral("not handled: ") + url.toString();
  } catch (const std::exception &error) {
    qWarning().noquote() << QStringLiteral("cannot open ") + url.toString() + QStringLiteral(": ") +
                                QString::fromUtf8(error.what());
  }
}

// `parts` is taken by value so that its callbacks live in the coroutine across the waits; the
// objects it refers to must be kept alive by the caller.
QCoro::Task<> waitAndShow(ForcePushParts parts) {
  const std::optional<RemoteForcePush> notice = parts.config.forcePush();
  // With nothing stored the comparison is false and the notice shows. Only the last id is kept, so
  // the ids A, B, A in turn would show A twice.
  if (!notice || parts.preferences.getString(kForcePushSeenKey) == notice->id)
    co_return;
  // Stored before it shows: a notice counts as shown from here on, even when it is lost.
  parts.preferences.setString(kForcePushSeenKey, notice->id);
  // Asks before it sleeps, so a ready navigator costs no wait. The defaults allow 200 sleeps of 50
  // ms, about 10 seconds, with one last question after the final sleep.
  for (int polls = 0; !parts.navigatorReady(); ++polls) {
    if (polls >= parts.polls)
      co_return;
    co_await QCoro::sleepFor(parts.poll);
  }
  parts.show(*notice);
}

} // namespace

QUrl updateFeedUrl() {
  return QUrl(publicWebAddress() + QStringLiteral("/download/appcast-windows.xml"));
}

QUrl downloadPageUrl() {
  return QUrl(publicWebAddress() + QStringLiteral("/#download"));
}

QCoro::Task<bool> forceUpdateRequired(const RemoteConfigStore &config,
                                      std::function<QCoro::Task<QString>()> installedVersion) {
  // Copied before the first suspension, so `config` is not touched after the wait. Without a
  // minimum the installed version is not even asked for.
  const std::optional<QString> minimum = config.minSupportedVersion();
  if (!minimum)
    co_return false;
  try {
    // `installedVersion` is a by-value parameter because a lambda coroutine reaches its captures
    // through the function object, which has to live until the await is over.
    const QString installed = co_await installedVersion();
    co_return versionBelowMinimum(installed, *minimum);
  } catch (...) {
    // An unknown version counts as new enough, so an error here does not lock the user out of the
    // app.
    co_return false;
  }
}

void openForceUpdateFlow(Updater &updater, UrlLauncher &launcher) {
  try {
    // The feed is set before each check, so the check does not depend on an earlier call having
    // done it.
    updater.setFeedUrl(updateFeedUrl());
    updater.checkForUpdates();
  } catch (const std::exception &error) {
    qWarning().noquote() << QStringLiteral("the updater failed, opening the download page: ") +
                                QString::fromUtf8(error.what());
    openSafely(launcher, downloadPageUrl());
  }
}

void checkForDesktopUpdates(Updater &updater, std::chrono::milliseconds delay) {
  // The application as context object cancels the timer when it is destroyed. `updater` is
  // captured by reference and has to outlive the delay.
  QTimer::singleShot(delay, QCoreApplication::instance(), [&updater] {
    try {
      updater.setFeedUrl(updateFeedUrl());
      updater.checkForUpdatesInBackground();
    } catch (...) {
      // The background check is best effort; the user can check from Settings.
    }
  });
}

QCoro::Task<> showForcePushOnce(ForcePushParts parts) {
  try {
    // Also catches what the preferences and the two callbacks throw. A failure after the id was
    // stored still uses the notice up.
    co_await waitAndShow(std::move(parts));
  } catch (...) {
    // A notice that cannot be shown is not worth a failure anywhere.
  }
}

void ForceUpdateActions::update() const {
  openForceUpdateFlow(Updater::instance(), UrlLauncher::instance());
}

void ForceUpdateActions::openDownloadPage() const {
  openSafely(UrlLauncher::instance(), downloadPageUrl());
}

void ForcePushNotice::openUrl() const {
  if (m_notice.url)
    openSafely(UrlLauncher::instance(), QUrl(*m_notice.url));
}

} // namespace ostrel
