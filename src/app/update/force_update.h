#pragma once

#include "app/local/remote_config_store.h"
#include "platform/preferences.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <functional>
#include <optional>

namespace ostrel {

class Updater;
class UrlLauncher;

// The id of the last server notice shown.
inline const QString kForcePushSeenKey = QStringLiteral("ostrel.forcePush.seen");
// The background update check waits this long after a normal start.
inline constexpr std::chrono::milliseconds kUpdateCheckDelay{5'000};
// A server notice waits for the navigator in steps of this length, at most this many.
inline constexpr std::chrono::milliseconds kNavigatorPoll{50};
inline constexpr int kNavigatorPolls = 200;

// Both under the service's public web address; OSTREL_API_URL does not move them.
QUrl updateFeedUrl();
QUrl downloadPageUrl();

// Whether the installed version is below the configuration's minimum; false without a minimum
// and whenever the version cannot be read or compared.
QCoro::Task<bool> forceUpdateRequired(const RemoteConfigStore &config,
                                      std::function<QCoro::Task<QString>()> installedVersion);
// The update screen's button: the updater's foreground check on the feed, or, when the updater
// fails, the download page.
void openForceUpdateFlow(Updater &updater, UrlLauncher &launcher);
// Once, `delay` from now: the updater's background check on the feed; every failure swallowed.
void checkForDesktopUpdates(Updater &updater, std::chrono::milliseconds delay = kUpdateCheckDelay);

// What the one-time server notice works with; every reference outlives the wait.
struct ForcePushParts {
  const RemoteConfigStore &config;
  Preferences &preferences;
  // Whether the app's frame is up to show a dialog.
  std::function<bool()> navigatorReady;
  std::function<void(const RemoteForcePush &notice)> show;
  std::chrono::milliseconds poll = kNavigatorPoll;
  int polls = kNavigatorPolls;
};

// Shows the notice of the configuration loaded at start once per id: its id is stored first,
// then it waits for the navigator, and without one in time the notice is lost. Never fails.
QCoro::Task<> showForcePushOnce(ForcePushParts parts);

// The update screen's two buttons.
class ForceUpdateActions : public QObject {
  Q_OBJECT
  QML_ELEMENT

public:
  explicit ForceUpdateActions(QObject *parent = nullptr) : QObject(parent) {}

  // "Обновить": the updater, else the download page.
  Q_INVOKABLE void update() const;
  // "Скачать на сайте": the download page.
  Q_INVOKABLE void openDownloadPage() const;
};

// The server notice as its dialog shows it.
class ForcePushNotice : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the app for its notice dialog")
  Q_PROPERTY(QString title READ title CONSTANT)
  Q_PROPERTY(QString body READ body CONSTANT)
  Q_PROPERTY(bool hasUrl READ hasUrl CONSTANT)

public:
  explicit ForcePushNotice(RemoteForcePush notice, QObject *parent = nullptr)
      : QObject(parent), m_notice(std::move(notice)) {}

  QString title() const { return m_notice.title.value_or(QString()); }
  QString body() const { return m_notice.body; }
  bool hasUrl() const { return m_notice.url.has_value(); }
  // "Открыть": the notice's address in the system's program; the dialog stays.
  Q_INVOKABLE void openUrl() const;

private:
  RemoteForcePush m_notice;
};

} // namespace ostrel
