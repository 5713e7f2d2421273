#pragma once

#include <QList>
#include <QString>
#include <QUrl>

#include <stdexcept>

namespace ostrel {

class UrlLauncher;

// The updater could not do what was asked.
class UpdaterError : public std::runtime_error {
public:
  explicit UpdaterError(const QString &message) : std::runtime_error(message.toStdString()) {}
};

// The app's auto-updater, driven by an update feed: a foreground check shows the updater's own
// dialogs, a background check only acts when it finds something. Every call throws
// UpdaterError when the updater cannot do it.
class Updater {
public:
  virtual ~Updater() = default;

  virtual void setFeedUrl(const QUrl &feed) = 0;
  virtual void checkForUpdates() = 0;
  virtual void checkForUpdatesInBackground() = 0;

  // The process-wide updater: the system's, or the one a test put in its place.
  static Updater &instance();
  // Puts `updater` in the system's place until it is called again with nullptr. The caller keeps
  // ownership.
  static void setInstance(Updater *updater);
};

// The updater of a platform whose app does not update itself: it downloads and runs nothing.
// Its foreground check sends the user to the download page of the feed's site ("/#download"),
// through the URL launcher; its background check does nothing.
class DownloadPageUpdater final : public Updater {
public:
  // `launcher` must outlive the updater.
  explicit DownloadPageUpdater(UrlLauncher &launcher) : m_launcher(launcher) {}

  void setFeedUrl(const QUrl &feed) override;
  // Fails without a feed, and when nothing took the page.
  void checkForUpdates() override;
  void checkForUpdatesInBackground() override {}

  // The download page of the feed's site.
  static QUrl downloadPageOf(const QUrl &feed);

private:
  UrlLauncher &m_launcher;
  QUrl m_feed;
};

// Records the calls in order ("feed URL", "check", "background check"); for tests. While
// failing, every call throws after it was recorded.
class FakeUpdater final : public Updater {
public:
  void setFeedUrl(const QUrl &feed) override;
  void checkForUpdates() override;
  void checkForUpdatesInBackground() override;

  void setFailure(const QString &message) { m_failure = message; }
  const QList<QString> &calls() const { return m_calls; }

private:
  void record(const QString &call);

  QString m_failure;
  QList<QString> m_calls;
};

} // namespace ostrel
