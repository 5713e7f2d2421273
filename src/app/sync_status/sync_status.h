#pragma once

#include "app/l10n/app_localizations.h"
#include "app/local/net_watcher.h"
#include "shared/sync/sync_engine.h"

#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

namespace ostrel {

// The chip's text for a sync state; none means no engine runs.
QString syncStatusText(const AppLocalizations &localizations, const std::optional<SyncState> &state);
// The error look: an auth error, a back-off, or idle with an error text.
bool syncStatusIsError(const std::optional<SyncState> &state);

// Connects a listener to a stream of sync states (SyncService::subscribeStates).
using SyncStates =
    std::function<QMetaObject::Connection(QObject *context, std::function<void(const SyncState &)>)>;

// The sync service's states and its running engine's current one.
SyncStates appSyncStates();
std::optional<SyncState> appCurrentSyncState();

// The sync status chip: the latest state's text and look, in the active
// language. Closing it ends its subscriptions; nothing changes after that.
class SyncChipHolder : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString text READ text NOTIFY changed)
  Q_PROPERTY(bool error READ error NOTIFY changed)

public:
  // QML: over the app's sync service.
  explicit SyncChipHolder(QObject *parent = nullptr);
  // `initial` until `states` delivers one.
  SyncChipHolder(SyncStates states, std::optional<SyncState> initial, QObject *parent = nullptr);
  ~SyncChipHolder() override { close(); }

  Q_INVOKABLE void close();
  bool isClosed() const { return m_closed; }

  QString text() const { return syncStatusText(ostrel::tr(), m_state); }
  bool error() const { return syncStatusIsError(m_state); }

signals:
  void changed();

private:
  std::optional<SyncState> m_state;
  QMetaObject::Connection m_states;
  QMetaObject::Connection m_language;
  bool m_closed = false;
};

// The projects screen's title: "Connecting" while the network watcher is not
// ok, "Updating" while the sync runs or changes wait, else "Projects"; the
// first two are animated.
class SyncTitleHolder : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString text READ text NOTIFY changed)
  Q_PROPERTY(bool animated READ animated NOTIFY changed)

public:
  // QML: over the app's sync service and network watcher.
  explicit SyncTitleHolder(QObject *parent = nullptr);
  // `watcher` must outlive the holder.
  SyncTitleHolder(SyncStates states, std::optional<SyncState> initial, NetWatcher &watcher,
                  QObject *parent = nullptr);
  ~SyncTitleHolder() override { close(); }

  Q_INVOKABLE void close();
  bool isClosed() const { return m_closed; }

  QString text() const;
  bool animated() const;

signals:
  void changed();

private:
  enum class Look { connecting, updating, plain };
  Look look() const;

  std::optional<SyncState> m_state;
  NetWatchState m_net = NetWatchState::ok;
  QMetaObject::Connection m_states;
  QMetaObject::Connection m_netStates;
  QMetaObject::Connection m_language;
  bool m_closed = false;
};

} // namespace ostrel
