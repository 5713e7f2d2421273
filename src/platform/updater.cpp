/*
 * Sends a foreground update check to the download page on the feed's site, and keeps the
 * process-wide updater that tests can replace. setFeedUrl has to come before checkForUpdates,
 * which throws while no feed is stored.
 */
#include "platform/updater.h"

#include "platform/url_launcher.h"

namespace ostrel {
namespace {

Updater *replacement = nullptr;

} // namespace

Updater &Updater::instance() {
  // The launcher is fetched once, on the first call; replacing it later does not change this
  // updater.
  static DownloadPageUpdater system(UrlLauncher::instance());
  return replacement ? *replacement : system;
}

void Updater::setInstance(Updater *updater) {
  replacement = updater;
}

void DownloadPageUpdater::setFeedUrl(const QUrl &feed) {
  if (!feed.isValid() || feed.host().isEmpty())
    throw UpdaterError(QStringLiteral("not an update feed address: ") + feed.toString());
  m_feed = feed;
}

QUrl DownloadPageUpdater::downloadPageOf(const QUrl &feed) {
  // The leading slash replaces the feed's whole path and query; scheme, host and port stay.
  return feed.resolved(QUrl(QStringLiteral("/#download")));
}

void DownloadPageUpdater::checkForUpdates() {
  if (m_feed.isEmpty())
    throw UpdaterError(QStringLiteral("no update feed was given"));
  const QUrl page = downloadPageOf(m_feed);
  if (!m_launcher.open(page))
    throw UpdaterError(QStringLiteral("not handled: ") + page.toString());
}

void FakeUpdater::setFeedUrl(const QUrl &feed) {
  record(QStringLiteral("feed ") + feed.toString());
}

void FakeUpdater::checkForUpdates() {
  record(QStringLiteral("check"));
}

void FakeUpdater::checkForUpdatesInBackground() {
  record(QStringLiteral("background check"));
}

void FakeUpdater::record(const QString &call) {
  m_calls.append(call);
  if (!m_failure.isEmpty())
    throw UpdaterError(m_failure);
}

} // namespace ostrel
