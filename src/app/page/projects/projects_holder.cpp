/*
 * Runs the projects screen: it passes the login gate, loads the list, turns it into rows and keeps
 * them in step with the local replica. Replica changes gather in m_changed until the reload timer
 * fires, then either the named projects are read again in place or the whole list is loaded. Both
 * ways end in the row model and in stateChanged, followed by projectsLoaded for a load. The
 * coroutines can outlast the holder, so they look at a QPointer and at isClosed after an await
 * before they touch members again.
 */
#include "app/page/projects/projects_holder.h"

#include "app/current_ostrel.h"
#include "app/kit/alert_if_fail.h"
#include "app/kit/app_overlay.h"
#include "app/kit/turn_queue.h"
#include "app/l10n/app_localizations.h"
#include "app/live/notification_tap.h"
#include "app/local/local_mode.h"
#include "app/nav/app_navigation.h"
#include "app/page/intro/intro_holder.h"
#include "app/search/snippet_spans.h"
#include "app/session/notification_permission.h"
#include "app/session/session.h"
#include "platform/preferences.h"
#include "shared/local_ostrel.h"
#include "shared/utils/run_detached.h"

#include <utility>

namespace ostrel {

bool problemChipShown(const std::optional<SyncState> &state) {
  if (!state)
    return true;
  switch (state->phase) {
  case SyncPhase::authError:
  case SyncPhase::backingOff:
    return true;
  case SyncPhase::idle:
    return state->error.has_value();
  default:
    return false;
  }
}

// The lambdas look up their service at the moment of the call, while local mode, the feedback and
// the sync subscription are bound once, here.
ProjectsHolder::ProjectsHolder(QObject *parent)
    : ProjectsHolder(
          ProjectsParts{
              .localMode = LocalMode::instance(),
              .getProjects = [] { return ostrel().getProjects(); },
              .isLoggedIn = [] { return ostrel::isLoggedIn(); },
              .introShown = [] { return ostrel::introShown(Preferences::instance()); },
              .requestNotifications = [] { return ostrel::requestNotifications(); },
              .setupNotificationTap = [] { ostrel::setupNotificationTap(appNavigator()); },
              .navigate = [](const QString &path, bool clearStack,
                             const QVariant &extra) { appNavigator().navigate(path, clearStack, extra); },
              .openSearchHit =
                  [](const QString &link, const std::function<void()> &close) {
                    ostrel::openSearchHit(appNavigator(), link, close);
                  },
              .syncStates = appSyncStates(),
              .currentSyncState = [] { return appCurrentSyncState(); },
              .feedback = AppOverlay::instance(),
          },
          parent) {}

ProjectsHolder::ProjectsHolder(ProjectsParts parts, QObject *parent)
    : ScreenHolder(parent), m_parts(std::move(parts)), m_rows(this) {
  m_reloadTimer.setSingleShot(true);
  m_reloadTimer.setInterval(m_parts.reloadDelay);
  connect(&m_reloadTimer, &QTimer::timeout, this,
          [this] { TurnQueue::instance().run(this, [this] { reloadChanged(); }); });
}

// Stops the timer and the subscriptions. A load that is already being awaited is not cancelled
// here; it ends at its own isClosed test when it resumes.
void ProjectsHolder::cancelWork() {
  m_reloadTimer.stop();
  disconnect(m_replicaChanges);
  disconnect(m_ownerReady);
  disconnect(m_syncStates);
  disconnect(m_languageChange);
}

// An active local mode without an api counts as filling, since the owner is not known yet. With an
// api the fill lasts until the sync state carries a lastSync; with no sync state at all the answer
// is false.
bool ProjectsHolder::firstFillInProgress() const {
  if (!m_parts.localMode.active())
    return false;
  if (!m_parts.localMode.api())
    return true;
  const std::optional<SyncState> current = m_parts.currentSyncState();
  return current && !current->lastSync;
}

void ProjectsHolder::start() {
  if (isClosed())
    return;
  m_parts.setupNotificationTap();
  wireReplica();
  // Kept for the page's whole life: every fill's new owner (after a sign-in or a reset of the
  // local data) loads the list and follows the new replica.
  m_ownerReady = connect(&m_parts.localMode, &LocalMode::ownerReady, this, &ProjectsHolder::reloadDetached,
                         Qt::QueuedConnection);
  // Read once by hand so the chip has a state before the subscription first reports. An empty
  // state shows the chip.
  m_syncState = m_parts.currentSyncState();
  m_syncStates = m_parts.syncStates(this, [this](const SyncState &state) {
    if (isClosed())
      return;
    m_syncState = state;
    emit stateChanged();
  });
  // The time labels follow the language.
  m_languageChange =
      connect(&ActiveLocalizations::instance(), &ActiveLocalizations::changed, this, [this] { refresh(); });
  // The chip and the first-fill look as they stand now, before any load.
  emit stateChanged();
  alertIfFail(m_parts.feedback, this, [this] { return loginGate(); })();
}

void ProjectsHolder::reload() {
  if (isClosed())
    return;
  alertIfFail(m_parts.feedback, this, [this] { return fetchProjects(); })();
}

// An exception from the load leaves through this coroutine, so the notification request is made
// only after a list has arrived.
QCoro::Task<> ProjectsHolder::loginGate() {
  const QPointer<ProjectsHolder> self(this);
  // Awaited into locals: GCC 12 mishandles a co_await inside a condition.
  const bool signedIn = co_await m_parts.isLoggedIn();
  if (!self || self->isClosed())
    co_return;
  if (signedIn) {
    co_await fetchProjects();
    if (!self || self->isClosed())
      co_return;
    co_await m_parts.requestNotifications();
    co_return;
  }
  const bool shown = co_await m_parts.introShown();
  if (!self || self->isClosed())
    co_return;
  m_parts.navigate(shown ? QStringLiteral("/login") : QStringLiteral("/intro"), true, {});
}

QCoro::Task<> ProjectsHolder::fetchProjects() {
  if (isClosed())
    co_return;
  // Followed before the read starts, so a change that lands while the list is awaited is still
  // noted and schedules another reload.
  wireReplica();
  // The owner of a freshly opened replica is still unknown: its owner-ready signal loads.
  if (m_parts.localMode.active() && !m_parts.localMode.api()) {
    emit stateChanged();
    co_return;
  }
  const QPointer<ProjectsHolder> self(this);
  QList<ProjectView> projects = co_await m_parts.getProjects();
  if (!self || self->isClosed())
    co_return;
  // The list is stored and its rows are made before the signal, so a listener that calls
  // projectList gets the new projects.
  m_projects = std::move(projects);
  refresh();
  emit projectsLoaded();
}

// Without an open replica, or with the one already followed, nothing changes, so this can be
// called before each load. m_followed is a QPointer and turns null when its replica is destroyed,
// so a new replica at the same address is not taken for the old one.
void ProjectsHolder::wireReplica() {
  Replica *const open = m_parts.localMode.replica();
  if (!open || open == m_followed)
    return;
  disconnect(m_replicaChanges);
  m_followed = open;
  m_replicaChanges = open->subscribeBatches(
      this, [this](const ReplicaChanges &changes) { scheduleReload(changes.projects()); });
}

void ProjectsHolder::scheduleReload(const ChangedProjects &changed) {
  // A change of no project (a device's heartbeat) shows nowhere in the list.
  if (isClosed() || changed.isEmpty())
    return;
  // Merged rather than replaced, because several batches can arrive before the timer fires.
  m_changed.merge(changed);
  // Starting a running timer begins its interval again. With the default 500 ms, changes at 0, 300
  // and 600 ms lead to one reload at about 1100 ms.
  m_reloadTimer.start();
}

void ProjectsHolder::reloadChanged() {
  if (isClosed())
    return;
  // Taken out before any work, so changes that arrive during a reload collect in an empty set for
  // the next round.
  const ChangedProjects changed = std::exchange(m_changed, {});
  // Reading single projects needs their ids, a loaded list to update and an api to read from; if
  // one is lacking, the whole list is loaded.
  if (changed.isEvery() || !m_projects || !m_parts.localMode.api()) {
    reloadDetached();
    return;
  }
  try {
    refreshProjects(changed.ids());
  } catch (const std::exception &error) {
    qWarning("projects: the changed projects could not be read: %s", error.what());
    reloadDetached();
  }
}

// Expects a loaded m_projects and an api, both tested by reloadChanged. Rows of unchanged projects
// are reused as they are, which holds only while their time labels belong to the current day.
void ProjectsHolder::refreshProjects(const QSet<QString> &projectIds) {
  LocalOstrel *const api = m_parts.localMode.api();
  const ActivityLabels labels = projectActivityLabels(m_parts.localMode.clock().nowMs());
  // The other rows' labels were made on another day (or the rows are not the list's): every row
  // is made again.
  if (labels.today() != m_labelsDay || m_rows.rows().size() != m_projects->size()) {
    api->refreshProjects(*m_projects, projectIds);
    refresh();
    emit projectsLoaded();
    return;
  }
  // The changes may name projects that the list does not hold, so unread figures are asked for the
  // listed ones alone.
  QStringList listed;
  for (const ProjectView &project : std::as_const(*m_projects)) {
    if (projectIds.contains(project.id))
      listed.append(project.id);
  }
  if (listed.isEmpty())
    return;
  const QHash<QString, ProjectUnread> unread = api->unreadOfProjects(listed);
  // The rows stand in the list's order: the projects that did not change keep their order among
  // themselves, so their rows are taken in turn, without a lookup per row.
  const QList<ProjectListRow> before = m_rows.rows();
  api->refreshProjects(*m_projects, projectIds);
  QList<ProjectListRow> rows;
  rows.reserve(m_projects->size());
  qsizetype next = 0;
  // Walks the refreshed list and the old rows side by side. Say the rows were A, B, C, B has
  // changed and the list now reads B, A, C: B gets a new row, A is taken from the old rows, the
  // old B is skipped and C is taken.
  for (const ProjectView &project : std::as_const(*m_projects)) {
    if (projectIds.contains(project.id)) {
      rows.append(projectListRow(project, labels, unread.value(project.id)));
      continue;
    }
    // The old rows of changed projects are passed over, since their new versions are made above.
    while (next < before.size() && projectIds.contains(before[next].id))
      ++next;
    if (next == before.size() || before[next].id != project.id) {
      // Not the list the rows were made from: every row is made again.
      refresh();
      emit projectsLoaded();
      return;
    }
    rows.append(before[next++]);
  }
  m_rows.setRows(std::move(rows));
  emit stateChanged();
  emit projectsLoaded();
}

void ProjectsHolder::reloadDetached() {
  if (isClosed())
    return;
  // A failed reload keeps the last list; the detached guard logs it.
  runDetached(fetchProjects(), QStringLiteral("projects: reload"));
}

void ProjectsHolder::refresh() {
  if (isClosed())
    return;
  LocalOstrel *const api = m_parts.localMode.api();
  m_botTasks = api && !api->ownedBots().empty();
  // One reading of the clock serves both the labels and m_labelsDay. With two readings around
  // midnight the stored day could differ from the one the labels were made for, and
  // refreshProjects would keep stale labels.
  const qint64 nowMs = m_parts.localMode.clock().nowMs();
  if (m_projects) {
    m_rows.setRows(projectListRows(*m_projects, api, nowMs));
    m_labelsDay = projectActivityLabels(nowMs).today();
  }
  emit stateChanged();
}

// Empty until the first load.
QVariantList ProjectsHolder::projectList() const {
  QVariantList list;
  for (const ProjectView &project : m_projects.value_or(QList<ProjectView>())) {
    list.append(QVariantMap{{QStringLiteral("key"), project.data.key},
                            {QStringLiteral("projectId"), project.id},
                            {QStringLiteral("name"), project.data.name}});
  }
  return list;
}

QVariantList ProjectsHolder::search(const QString &text) const {
  const QString query = text.trimmed();
  const Replica *const replica = m_parts.localMode.replica();
  QVariantList hits;
  if (query.isEmpty() || !replica)
    return hits;
  for (const TaskSearchHit &hit : replica->searchTasks(query))
    hits.append(QVariant::fromValue(SearchHitItem::of(hit)));
  return hits;
}

void ProjectsHolder::openHit(const QString &link) {
  if (isClosed())
    return;
  m_parts.openSearchHit(link, [this] { emit searchClosing(); });
}

void ProjectsHolder::openMyTasks() {
  if (!isClosed())
    m_parts.navigate(QStringLiteral("/inbox"), false, {});
}

void ProjectsHolder::openBotTasks() {
  if (!isClosed())
    m_parts.navigate(QStringLiteral("/bots"), false, {});
}

// The key forms the path and the id travels as the extra value: key "ABC" goes to "/ABC".
void ProjectsHolder::openProject(const QString &key, const QString &projectId) {
  if (!isClosed())
    m_parts.navigate(QStringLiteral("/") + key, false, projectId);
}

} // namespace ostrel
