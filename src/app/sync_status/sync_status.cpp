/*
 * Turns the sync engine's state and the network watcher's into the words and looks of the status
 * chip and the projects title. Each holder starts from a snapshot, overwrites it with every state
 * delivered while it is open and emits its change signal. Text and look are worked out when read,
 * not stored, so a language switch needs only that signal.
 */
#include "app/sync_status/sync_status.h"

#include "app/local/sync_service.h"
#include "app/utils/formatters.h"

namespace ostrel {
namespace {

QString pickOf(const AppLocalizations &localizations, const QString &ru, const QString &en) {
  return localizations.isRu() ? ru : en;
}

} // namespace

// The phase decides first, then the waiting changes, then the time of the last sync. Idle with 2
// waiting gives the pending text for 2; idle with none waiting and a last sync gives "synced " and
// its time.
QString syncStatusText(const AppLocalizations &localizations, const std::optional<SyncState> &state) {
  if (!state)
    return pickOf(localizations, QStringLiteral("без сети"), QStringLiteral("offline"));
  const QString syncError =
      pickOf(localizations, QStringLiteral("ошибка синка"), QStringLiteral("sync error"));
  const QString syncing = pickOf(localizations, QStringLiteral("синхронизация…"), QStringLiteral("syncing…"));
  switch (state->phase) {
  case SyncPhase::authError:
    return syncError;
  case SyncPhase::backingOff:
    // Waiting changes take the place of the error words here, while syncStatusIsError() still
    // reports an error: with 3 waiting the chip shows the pending text in the error look.
    return state->pendingOps >= 1 ? localizations.syncChipPending(state->pendingOps) : syncError;
  case SyncPhase::syncing:
    return syncing;
  case SyncPhase::idle:
    break;
  }
  if (state->pendingOps >= 1)
    return localizations.syncChipPending(state->pendingOps);
  // Idle with no sync finished yet reads as syncing, since there is no time to show.
  if (!state->lastSync)
    return syncing;
  return pickOf(localizations, QStringLiteral("синхронизировано "), QStringLiteral("synced ")) +
         formatTime(*state->lastSync);
}

// No engine reads as offline, not as an error. An idle state with an error keeps its usual text,
// so this look alone shows the failure.
bool syncStatusIsError(const std::optional<SyncState> &state) {
  if (!state)
    return false;
  return state->phase == SyncPhase::authError || state->phase == SyncPhase::backingOff ||
         (state->phase == SyncPhase::idle && state->error.has_value());
}

SyncStates appSyncStates() {
  // The service is looked up when a holder subscribes, not when this function is made.
  return [](QObject *context, std::function<void(const SyncState &)> listener) {
    return SyncService::instance().subscribeStates(context, std::move(listener));
  };
}

// No running engine gives an empty state, which the chip shows as offline and the title as its
// plain look.
std::optional<SyncState> appCurrentSyncState() {
  if (const SyncEngine *engine = SyncService::instance().engine())
    return engine->state();
  return std::nullopt;
}

SyncChipHolder::SyncChipHolder(QObject *parent)
    : SyncChipHolder(appSyncStates(), appCurrentSyncState(), parent) {}

SyncChipHolder::SyncChipHolder(SyncStates states, std::optional<SyncState> initial, QObject *parent)
    : QObject(parent), m_state(std::move(initial)) {
  // Subscribed after the initial state is stored, so a delivered state replaces the snapshot and
  // not the other way round.
  m_states = states(this, [this](const SyncState &state) {
    if (m_closed)
      return;
    m_state = state;
    emit changed();
  });
  // Signal to signal: the state stays as it is, and QML reads the text again in the new language.
  m_language = connect(&ActiveLocalizations::instance(), &ActiveLocalizations::changed, this,
                       &SyncChipHolder::changed);
}

// Also run by the destructor, so it may run twice; disconnecting an ended connection does nothing.
void SyncChipHolder::close() {
  m_closed = true;
  disconnect(m_states);
  disconnect(m_language);
}

SyncTitleHolder::SyncTitleHolder(QObject *parent)
    : SyncTitleHolder(appSyncStates(), appCurrentSyncState(), NetWatcher::instance(), parent) {}

// The watcher's present state is read at once; otherwise the title would assume a working network
// until the first change.
SyncTitleHolder::SyncTitleHolder(SyncStates states, std::optional<SyncState> initial, NetWatcher &watcher,
                                 QObject *parent)
    : QObject(parent), m_state(std::move(initial)), m_net(watcher.state()) {
  m_states = states(this, [this](const SyncState &state) {
    if (m_closed)
      return;
    m_state = state;
    emit changed();
  });
  m_netStates = connect(&watcher, &NetWatcher::stateChanged, this, [this](NetWatchState state) {
    if (m_closed)
      return;
    m_net = state;
    emit changed();
  });
  m_language = connect(&ActiveLocalizations::instance(), &ActiveLocalizations::changed, this,
                       &SyncTitleHolder::changed);
}

void SyncTitleHolder::close() {
  m_closed = true;
  disconnect(m_states);
  disconnect(m_netStates);
  disconnect(m_language);
}

// The network outranks the sync: while it is not ok, even a running sync shows as connecting. With
// it ok, backing off with 2 waiting is updating, and an auth error with 0 waiting is plain.
SyncTitleHolder::Look SyncTitleHolder::look() const {
  if (m_net != NetWatchState::ok)
    return Look::connecting;
  if (!m_state || (m_state->phase != SyncPhase::syncing && m_state->pendingOps == 0))
    return Look::plain;
  return Look::updating;
}

QString SyncTitleHolder::text() const {
  switch (look()) {
  case Look::connecting:
    return pick(QStringLiteral("Соединение"), QStringLiteral("Connecting"));
  case Look::updating:
    return pick(QStringLiteral("Обновление"), QStringLiteral("Updating"));
  case Look::plain:
    break;
  }
  return pick(QStringLiteral("Проекты"), QStringLiteral("Projects"));
}

// Taken from the same look as the text, so the two agree.
bool SyncTitleHolder::animated() const {
  return look() != Look::plain;
}

} // namespace ostrel
