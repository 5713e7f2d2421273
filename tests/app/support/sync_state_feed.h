#pragma once

#include "app/sync_status/sync_status.h"

#include <QMetaMethod>
#include <QObject>

namespace ostrel::test {

// A stream of sync states that a test sends by hand, delivered at once.
class SyncStateFeed : public QObject {
  Q_OBJECT

public:
  SyncStates states() {
    return [this](QObject *context, std::function<void(const SyncState &)> listener) {
      return connect(this, &SyncStateFeed::state, context, std::move(listener));
    };
  }
  void send(const SyncState &sent) { emit state(sent); }
  bool hasListeners() { return isSignalConnected(QMetaMethod::fromSignal(&SyncStateFeed::state)); }

signals:
  void state(const ostrel::SyncState &state);
};

} // namespace ostrel::test
