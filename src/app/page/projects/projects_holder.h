#pragma once

#include "app/kit/feedback.h"
#include "app/kit/screen_holder.h"
#include "app/page/projects/project_rows.h"
#include "app/sync_status/sync_status.h"
#include "shared/model/views.h"
#include "shared/replica/replica.h"

#include <QCoro/QCoroTask>
#include <QDate>
#include <QList>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <functional>
#include <optional>

namespace ostrel {

class LocalMode;

// The quiet time after the last replica change before the list loads again.
inline constexpr std::chrono::milliseconds kProjectsReloadDelay{500};

// The sync problem chip shows without an engine, on an auth error, in a back-off, and when idle
// with an error text; never while syncing.
bool problemChipShown(const std::optional<SyncState> &state);

// What the projects list reads and where it goes; every reference outlives the holder.
struct ProjectsParts {
  LocalMode &localMode;
  // The data API object's project list.
  std::function<QCoro::Task<QList<ProjectView>>()> getProjects;
  std::function<QCoro::Task<bool>()> isLoggedIn;
  std::function<QCoro::Task<bool>()> introShown;
  std::function<QCoro::Task<>()> requestNotifications;
  std::function<void()> setupNotificationTap;
  // An in-app path, optionally as the only page, with the navigation's extra value.
  std::function<void(const QString &path, bool clearStack, const QVariant &extra)> navigate;
  // Runs `close`, then goes to the hit's link.
  std::function<void(const QString &link, const std::function<void()> &close)> openSearchHit;
  SyncStates syncStates;
  std::function<std::optional<SyncState>()> currentSyncState;
  Feedback &feedback;
  std::chrono::milliseconds reloadDelay = kProjectsReloadDelay;
};

// The projects list's state: the login gate, the loaded list (none until the first load) with
// its rows, the board entries, the first-fill and sync-problem looks and the task search. It
// follows local mode's open replica: a burst of its changes reloads once, after the quiet
// time, reading again only the projects the changes named unless they named every project, and
// every new owner (a first fill, a reset) loads the list again.
class ProjectsHolder : public ScreenHolder {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(bool loaded READ loaded NOTIFY stateChanged)
  Q_PROPERTY(int count READ count NOTIFY stateChanged)
  Q_PROPERTY(bool botTasks READ botTasks NOTIFY stateChanged)
  Q_PROPERTY(bool firstFillInProgress READ firstFillInProgress NOTIFY stateChanged)
  Q_PROPERTY(bool problemChip READ problemChip NOTIFY stateChanged)
  Q_PROPERTY(ostrel::ProjectRowsModel *rows READ rows CONSTANT)

public:
  // QML's: over the app's local mode, data API, session, navigator and sync service.
  explicit ProjectsHolder(QObject *parent = nullptr);
  ProjectsHolder(ProjectsParts parts, QObject *parent = nullptr);
  ~ProjectsHolder() override { close(); }

  bool loaded() const { return m_projects.has_value(); }
  int count() const { return m_projects ? int(m_projects->size()) : 0; }
  const std::optional<QList<ProjectView>> &projects() const { return m_projects; }
  // "Bot Tasks" shows: the owner has bots (read at each change of the state).
  bool botTasks() const { return m_botTasks; }
  // The account's replica is still filled for the first time.
  bool firstFillInProgress() const;
  bool problemChip() const { return problemChipShown(m_syncState); }
  ProjectRowsModel *rows() { return &m_rows; }

  // The page is built: the banners' set-up, the replica's changes, then the login gate.
  Q_INVOKABLE void start();
  // After a project was created: loads through the failure alert.
  Q_INVOKABLE void reload();
  // The loaded list for the home shell's hook: {key, projectId, name} each.
  Q_INVOKABLE QVariantList projectList() const;
  // The open replica's hits for the trimmed text, at most 50 (none for a blank one or without a
  // replica).
  Q_INVOKABLE QVariantList search(const QString &text) const;
  // A tapped hit: `searchClosing` is emitted, then the app goes to the link.
  Q_INVOKABLE void openHit(const QString &link);
  // The taps of the page standing alone.
  Q_INVOKABLE void openMyTasks();
  Q_INVOKABLE void openBotTasks();
  Q_INVOKABLE void openProject(const QString &key, const QString &projectId);

  // Loads the list, unless the replica's owner is still unknown.
  QCoro::Task<> fetchProjects();
  // Signed in: the first load, then the notifications' request; else the intro or the sign-in
  // screen alone.
  QCoro::Task<> loginGate();

signals:
  void stateChanged();
  // Each load's list is in: the home shell's hook receives it.
  void projectsLoaded();
  // The search box empties before a hit is opened.
  void searchClosing();

protected:
  void cancelWork() override;

private:
  // Follows the open replica's changes; a replica other than the followed one is followed anew.
  void wireReplica();
  void scheduleReload(const ChangedProjects &changed);
  void reloadDetached();
  // After the quiet time: the changed projects' rows again, or the whole list when the changes
  // named every project or no list from the replica is loaded.
  void reloadChanged();
  // Rows, badges and the board entries again from the replica as it is now.
  void refresh();
  // The rows of the listed projects among `projectIds` again from the replica as it is now.
  void refreshProjects(const QSet<QString> &projectIds);

  ProjectsParts m_parts;
  std::optional<QList<ProjectView>> m_projects;
  ProjectRowsModel m_rows;
  bool m_botTasks = false;
  std::optional<SyncState> m_syncState;
  QPointer<Replica> m_followed;
  QMetaObject::Connection m_replicaChanges;
  QMetaObject::Connection m_ownerReady;
  QMetaObject::Connection m_syncStates;
  QMetaObject::Connection m_languageChange;
  QTimer m_reloadTimer;
  // What the replica's changes named since the last reload.
  ChangedProjects m_changed;
  // The day the rows' time labels were made on.
  QDate m_labelsDay;
};

} // namespace ostrel
