/*
 * Runs the settings screen around one optional user. fetchWhoami reads that user from the local
 * API and publishes it through emitIfAlive; it runs at start, when the local owner becomes ready,
 * and after a quiet period following member changes in the replica. Rename, reset and account
 * deletion go through the cloud client instead. The public actions mostly start a coroutine and
 * return at once, so the coroutines hold a QPointer and check it after a wait before using the
 * screen again.
 */
#include "app/page/personal/personal_holder.h"

#include "app/agent_host/agent_service.h"
#include "app/app_info.h"
#include "app/cloud_ostrel.h"
#include "app/kit/alert_if_fail.h"
#include "app/kit/app_overlay.h"
#include "app/kit/save_button_holder.h"
#include "app/kit/turn_queue.h"
#include "app/l10n/app_localizations.h"
#include "app/local/local_mode.h"
#include "app/local/sync_service.h"
#include "app/local/theme_store.h"
#include "app/nav/app_navigation.h"
#include "app/nav/navigation.h"
#include "app/page/personal/support_address.h"
#include "app/session/session.h"
#include "app/session/settings_session_actions.h"
#include "platform/updater.h"
#include "platform/url_launcher.h"
#include "shared/ostrel.h"
#include "shared/replica/ops.h"
#include "shared/replica/replica.h"
#include "shared/request_model.h"
#include "shared/utils/public_web.h"
#include "shared/utils/run_detached.h"

#include <QClipboard>
#include <QGuiApplication>

namespace ostrel {
namespace {

const QString kLoginLocation = QStringLiteral("/login");

QString failedTitle() {
  return pick(QStringLiteral("Не удалось!"), QStringLiteral("Failed"));
}

// The reset's steps up to the refilled replica and the restarted bots; true when the fill
// succeeded. Works on a copy of the parts: the screen may go while it waits.
QCoro::Task<bool> rebuildLocalData(PersonalParts parts) {
  Ostrel &cloud = parts.cloud();
  // Asked first: without a connection nothing has been stopped or deleted yet.
  const QCoro::Task<OstrelUser> asking = cloud.whoami();
  const OstrelUser account = co_await asking;
  // The order matters: the bots stop first, then sync, and only then is local mode deactivated, so
  // neither is still running when its data goes. The fill comes last and uses the e-mail fetched
  // above, before anything was torn down.
  const QCoro::Task<> stopping = parts.stopAgents(kResetLocalDataReason);
  co_await stopping;
  parts.sync.stop();
  parts.localMode.deactivate();
  const QCoro::Task<bool> filling = parts.sync.bootstrapNewDevice(account.email);
  const bool filled = co_await filling;
  // The bots are started for a false fill result too; the caller decides what the user sees.
  const QCoro::Task<> starting = parts.startAgents();
  co_await starting;
  co_return filled;
}

} // namespace

QString personalDisplayName(const OstrelUser &user) {
  const QString name = user.name.value_or(QString()).trimmed();
  return name.isEmpty() ? user.email : name;
}

QString avatarLetter(const QString &displayName) {
  const QString trimmed = displayName.trimmed();
  if (trimmed.isEmpty())
    return {};
  // A code point beyond the basic plane is two UTF-16 units: an emoji stays whole.
  const qsizetype length =
      trimmed.size() > 1 && trimmed.at(0).isHighSurrogate() && trimmed.at(1).isLowSurrogate() ? 2 : 1;
  return trimmed.first(length).toUpper();
}

QUrl privacyPolicyUrl(bool ru) {
  return QUrl(publicWebAddress() + QStringLiteral("/licence_agreements/") +
              (ru ? QStringLiteral("policy_RU.html") : QStringLiteral("policy_ENG.html")));
}

QUrl supportMailUrl() {
  return QUrl(QStringLiteral("mailto:") + supportEmailAddress());
}

QString logOutQuestion(qint64 pending) {
  // Words the question for whatever count it gets; PersonalHolder::logOutQuestion is what leaves
  // it out when nothing is pending.
  const QString count = QString::number(pending);
  return pick(QStringLiteral("Несинхронизированные локальные правки (") + count +
                  QStringLiteral(") при выходе пропадут. Всё равно выйти?"),
              QStringLiteral("You have ") + count +
                  QStringLiteral(" unsynced local changes — logging out will discard them. Log out anyway?"));
}

PersonalHolder::PersonalHolder(QObject *parent)
    : PersonalHolder(
          PersonalParts{.localMode = LocalMode::instance(),
                        .cloud = []() -> Ostrel & { return cloudOstrel(); },
                        .sync = SyncService::instance(),
                        .stopAgents = [](QString reason) { return AgentService::instance().stopAll(reason); },
                        .startAgents = []() -> QCoro::Task<> {
                          // A bot that does not start says so in the app log.
                          const QStringList failures = co_await AgentService::instance().startAll();
                          // The failures are dropped on purpose, so a bot that does not start does
                          // not make the reset fail.
                          Q_UNUSED(failures);
                        },
                        .session = Session::instance(),
                        .navigator = appNavigator(),
                        .theme = ThemeStore::instance(),
                        .urls = UrlLauncher::instance(),
                        .updater = Updater::instance(),
                        .feedback = AppOverlay::instance(),
                        .appVersion = [] { return installedAppVersion(); }},
          parent) {}

PersonalHolder::PersonalHolder(PersonalParts parts, QObject *parent)
    : ScreenHolder(parent), m_parts(std::move(parts)) {
  // Single-shot, so that each new start postpones the one pending reload instead of adding
  // another.
  m_reload.setSingleShot(true);
  m_reload.setInterval(m_parts.reloadDelay);
  connect(&m_reload, &QTimer::timeout, this,
          [this] { TurnQueue::instance().run(this, [this] { reloadAfterChange(); }); });
  // The connections are kept as members so that cancelWork can cut them while the object still
  // exists. This signal reloads directly, without the timer's delay.
  m_ownerReady =
      connect(&m_parts.localMode, &LocalMode::ownerReady, this, &PersonalHolder::reloadAfterChange);
  m_themeChanges = connect(&m_parts.theme, &ThemeStore::modeChanged, this, [this] {
    if (!isClosed())
      emit themeModeChanged();
  });
}

void PersonalHolder::cancelWork() {
  disconnect(m_ownerReady);
  disconnect(m_replicaChanges);
  disconnect(m_themeChanges);
  // Without this, a reload scheduled just before closing would still fire its timeout.
  m_reload.stop();
}

QString PersonalHolder::themeMode() const {
  return themeModeName(m_parts.theme.mode());
}

QString PersonalHolder::supportEmail() const {
  return supportEmailAddress();
}

void PersonalHolder::start() {
  if (isClosed())
    return;
  // Only this first load reports its failure to the user; later reloads keep the shown profile and
  // log the failure.
  alertIfFail(m_parts.feedback, this, [this] { return fetchWhoami(); })();
  // The lambda takes its values as parameters rather than captures. Parameters are copied into the
  // coroutine frame, whereas captures live in the temporary lambda, which is gone once this
  // statement ends while the coroutine may still be waiting.
  runDetached(
      [](QPointer<PersonalHolder> self, std::function<QCoro::Task<QString>()> version) -> QCoro::Task<> {
        const QString installed = co_await version();
        if (!self || self->isClosed())
          co_return;
        self->m_footer = QStringLiteral("Ostrel ") + installed;
        emit self->footerChanged();
      }(QPointer<PersonalHolder>(this), m_parts.appVersion),
      QStringLiteral("settings: installed version"));
}

QCoro::Task<> PersonalHolder::fetchWhoami() {
  // With local mode inactive nothing is published and the state stays as it was; the owner-ready
  // signal brings the load back later.
  if (isClosed() || !m_parts.localMode.active())
    co_return;
  LocalOstrel *api = m_parts.localMode.api();
  if (!api)
    co_return;
  // Wired before the read, so a member change that lands while whoami is waiting still schedules a
  // reload.
  wireReplica();
  const QPointer<PersonalHolder> self(this);
  OstrelUser user = co_await api->whoami();
  if (!self || self->isClosed())
    co_return;
  emitIfAlive(PersonalState{std::move(user)});
}

void PersonalHolder::wireReplica() {
  Replica *replica = m_parts.localMode.replica();
  // fetchWhoami calls this on each load, so the check keeps the same replica from being subscribed
  // twice.
  if (!replica || replica == m_wiredReplica.data())
    return;
  m_wiredReplica = replica;
  disconnect(m_replicaChanges);
  // A reload pending for the previous replica is no longer needed, since the fetch that called
  // this is about to read the new one.
  m_reload.stop();
  m_replicaChanges =
      replica->subscribeBatches(this, [this](const ReplicaChanges &changes) { onReplicaChanges(changes); });
}

void PersonalHolder::onReplicaChanges(const ReplicaChanges &changes) {
  // Batches without a member change cannot alter the profile and are ignored.
  if (isClosed() || !changes.contains(OpType::setMember))
    return;
  // Restarts the countdown. With the default 500 ms, changes at 0, 200 and 400 ms lead to one
  // reload at 900 ms.
  m_reload.start();
}

// The timer's and the owner-ready signal's loads: a failure keeps the last state and is logged.
void PersonalHolder::reloadAfterChange() {
  if (isClosed())
    return;
  runDetached(fetchWhoami(), QStringLiteral("settings: reload the profile"));
}

QCoro::Task<> PersonalHolder::save(QString newName) {
  // Needs a loaded user, because the new name is later written into a copy of it.
  if (isClosed() || !m_state)
    co_return;
  const QPointer<PersonalHolder> self(this);
  UserSettings settings{newName};
  Ostrel &cloud = m_parts.cloud();
  const QCoro::Task<QString> update = cloud.updateSettings(std::move(settings));
  const QString updated = co_await update;
  Q_UNUSED(updated);
  if (!self || self->isClosed() || !self->m_state)
    co_return;
  // The user is copied after the wait, so a reload that finished during the request keeps its
  // other fields. Publishing the new name here shows it at once, without waiting for the change to
  // come back through the replica.
  OstrelUser user = self->m_state->user;
  user.name = newName;
  user.is_deleted = false;
  self->emitIfAlive(PersonalState{std::move(user)});
}

void PersonalHolder::rename(const QString &fieldText) {
  if (isClosed())
    return;
  runDetached(renameTo(fieldText), QStringLiteral("settings: rename"));
}

QCoro::Task<> PersonalHolder::renameTo(QString fieldText) {
  const QString name = fieldText.trimmed();
  // A blank name is ignored without a message, and nothing is sent.
  if (name.isEmpty() || isClosed())
    co_return;
  const QPointer<PersonalHolder> self(this);
  Action action = [this, name] { return save(name); };
  // Awaited, unlike the alertIfFail call in start, so that the notice below cannot appear before
  // the saving task has finished.
  const QCoro::Task<> saving = alertIfFailSync(m_parts.feedback, this, std::move(action));
  co_await saving;
  if (self && !self->isClosed())
    self->m_parts.feedback.notice(pick(QStringLiteral("Сохранено"), QStringLiteral("Saved")));
}

void PersonalHolder::setThemeMode(const QString &name) {
  if (isClosed())
    return;
  // An unknown name changes nothing. themeModeChanged is not emitted here: it follows from the
  // store's own signal, which also covers changes made elsewhere.
  if (const std::optional<ThemeMode> mode = themeModeFromName(name))
    m_parts.theme.set(*mode);
}

OstrelTheme PersonalHolder::previewTheme(bool dark) const {
  return ostrelTheme(dark ? Brightness::dark : Brightness::light);
}

void PersonalHolder::resetLocalData() {
  // A second press is ignored while a reset runs. This works because a QCoro task runs at once up
  // to its first suspension, so the flag is already set when the first call returns.
  if (isClosed() || m_resetting)
    return;
  runDetached(resetLocalDataSteps(), QStringLiteral("settings: reset the local data"));
}

QCoro::Task<> PersonalHolder::resetLocalDataSteps() {
  if (isClosed())
    co_return;
  const QPointer<PersonalHolder> self(this);
  // Set before any wait, both to block a second reset and to let the screen show progress.
  setResetting(true);
  // Started from a named copy: the screen may go while it runs, and GCC 12 mishandles
  // temporaries inside a co_await expression.
  PersonalParts parts = m_parts;
  const QCoro::Task<bool> rebuild = rebuildLocalData(std::move(parts));
  std::exception_ptr failure;
  bool filled = false;
  try {
    const bool done = co_await rebuild;
    filled = done;
  } catch (...) {
    // The exception is kept rather than passed on, so the flag below is cleared on failure as well
    // as on success.
    failure = std::current_exception();
  }
  // Two checks with different results: a destroyed screen has nothing left to update, while one
  // that is closed but still alive gets its flag cleared and shows no message.
  if (!self)
    co_return;
  self->setResetting(false);
  if (self->isClosed())
    co_return;
  Feedback &feedback = self->m_parts.feedback;
  if (failure) {
    feedback.alert(failedTitle(), failureMessage(failure));
    co_return;
  }
  // The rebuild ended without an exception but the data was not filled, so the user goes to the
  // sign-in screen instead of seeing an alert.
  if (!filled) {
    self->m_parts.navigator.navigate(kLoginLocation, true);
    co_return;
  }
  feedback.notice(pick(QStringLiteral("Локальные данные пересобраны"), QStringLiteral("Local data rebuilt")));
}

QString PersonalHolder::logOutQuestion() const {
  const qint64 pending = m_parts.sync.pendingOps();
  // The ostrel:: prefix is required: inside this method the plain name means the member itself,
  // which hides the free function. With no pending operations the answer is empty and the caller
  // need not ask.
  return pending > 0 ? ostrel::logOutQuestion(pending) : QString();
}

void PersonalHolder::logOut() {
  if (isClosed())
    return;
  // Pending operations are not checked again here; asking the question first is up to the caller.
  runDetached(logOutSteps(), QStringLiteral("settings: log out"));
}

QCoro::Task<> PersonalHolder::logOutSteps() {
  Action action = [this]() { return signOutFromSettings(m_parts.session, m_parts.navigator); };
  const QCoro::Task<> signingOut = alertIfFailSync(m_parts.feedback, this, std::move(action));
  co_await signingOut;
}

void PersonalHolder::deleteAccount(SaveButtonHolder *button) {
  if (isClosed() || !button)
    return;
  // The button runs the steps and handles their failure, so deleteAccountSteps lets exceptions
  // through.
  button->press(m_parts.feedback, this, [this] { return deleteAccountSteps(); });
}

QCoro::Task<> PersonalHolder::deleteAccountSteps() {
  const QPointer<PersonalHolder> self(this);
  Ostrel &cloud = m_parts.cloud();
  const QCoro::Task<> deletion = deleteAccountFromSettings(m_parts.session, cloud, m_parts.navigator);
  co_await deletion;
  // Reached only when the deletion did not throw. Only existence is checked, not isClosed, because
  // the deletion is also given the navigator and the screen may already be closed when the signal
  // is due.
  if (self)
    emit self->accountDeleted();
}

void PersonalHolder::checkForUpdates() {
  if (isClosed())
    return;
  // The plain call is wrapped in a coroutine so that an exception from it becomes a failed task,
  // which alertIfFail can show.
  alertIfFail(m_parts.feedback, this, [this]() -> QCoro::Task<> {
    m_parts.updater.checkForUpdates();
    co_return;
  })();
}

void PersonalHolder::showIntro() {
  if (!isClosed())
    m_parts.navigator.navigate(QStringLiteral("/intro?replay=1"));
}

void PersonalHolder::showLogs() {
  if (!isClosed())
    m_parts.navigator.navigate(QStringLiteral("/logs"));
}

void PersonalHolder::openPrivacyPolicy() {
  if (isClosed())
    return;
  // A launch that fails is not shown; it reaches the app log.
  runDetached(
      [](UrlLauncher &urls, QUrl url) -> QCoro::Task<> {
        // Thrown inside a coroutine, a launch error is stored in the task for runDetached and does
        // not reach the QML caller.
        urls.open(url);
        co_return;
      }(m_parts.urls, privacyPolicyUrl(ActiveLocalizations::instance().ru())),
      QStringLiteral("settings: open the privacy policy"));
}

void PersonalHolder::contactSupport() {
  if (isClosed())
    return;
  // A false result and a UrlLaunchError both count as no mail program and lead to the clipboard;
  // any other exception passes through.
  bool handled = false;
  try {
    handled = m_parts.urls.open(supportMailUrl());
  } catch (const UrlLaunchError &) {
    handled = false;
  }
  if (handled)
    return;
  QGuiApplication::clipboard()->setText(supportEmailAddress());
  m_parts.feedback.notice(pick(QStringLiteral("Почтовая программа не нашлась — адрес скопирован"),
                               QStringLiteral("No mail app found — the address has been copied")));
}

void PersonalHolder::setResetting(bool resetting) {
  // Setting the same value again emits nothing.
  if (m_resetting == resetting)
    return;
  m_resetting = resetting;
  emit resettingChanged();
}

void PersonalHolder::emitIfAlive(PersonalState next) {
  if (isClosed())
    return;
  // The single place where the user is replaced, so loaded, shownState and the signal stay in
  // step.
  m_state = std::move(next);
  emit stateChanged();
}

} // namespace ostrel
