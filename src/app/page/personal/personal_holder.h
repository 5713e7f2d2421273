#pragma once

#include "app/kit/feedback.h"
#include "app/kit/screen_holder.h"
#include "app/theme/ostrel_theme.h"
#include "shared/model/views.h"

#include <QCoro/QCoroTask>
#include <QMetaObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <functional>
#include <optional>

namespace ostrel {

class LocalMode;
class Navigator;
class Ostrel;
class Replica;
class ReplicaChanges;
class SaveButtonHolder;
class Session;
class SyncService;
class ThemeStore;
class UrlLauncher;
class Updater;

// How long after the last "set_member" change the profile reloads.
inline constexpr std::chrono::milliseconds kMemberReloadDelay{500};
// The reason the bots are given when the local data is rebuilt.
inline const QString kResetLocalDataReason = QStringLiteral("пересборка локального режима");

// The name, trimmed, when that is not empty; otherwise the e-mail.
QString personalDisplayName(const OstrelUser &user);
// The first code point of the trimmed name, upper-cased; empty for an empty name.
QString avatarLetter(const QString &displayName);
// The privacy policy page under the service's public web address, in the interface language.
QUrl privacyPolicyUrl(bool ru);
// "mailto:" + the support address.
QUrl supportMailUrl();
// The question before a log-out that would drop `pending` unsynced operations.
QString logOutQuestion(qint64 pending);

// What the Settings screen shows of the signed-in user.
struct PersonalState {
  Q_GADGET
  Q_PROPERTY(QString displayName READ displayName)
  Q_PROPERTY(QString email READ email)
  Q_PROPERTY(QString avatarLetter READ letter)

public:
  OstrelUser user;

  QString displayName() const { return personalDisplayName(user); }
  QString email() const { return user.email; }
  QString letter() const { return avatarLetter(displayName()); }
};

// What the screen reads and drives; every reference outlives the holder.
struct PersonalParts {
  // Its owner-ready signal, open replica and data API.
  LocalMode &localMode;
  // The REST client: the account's e-mail, rename and deletion go to the service even in local mode.
  std::function<Ostrel &()> cloud;
  SyncService &sync;
  std::function<QCoro::Task<>(QString reason)> stopAgents;
  std::function<QCoro::Task<>()> startAgents;
  Session &session;
  Navigator &navigator;
  ThemeStore &theme;
  UrlLauncher &urls;
  Updater &updater;
  Feedback &feedback;
  std::function<QCoro::Task<QString>()> appVersion;
  std::chrono::milliseconds reloadDelay = kMemberReloadDelay;
};

// The Settings screen's state: the user loaded from the replica whenever its owner is ready or
// a member changes, and the screen's actions around the account and the local data.
class PersonalHolder : public ScreenHolder {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(bool loaded READ loaded NOTIFY stateChanged)
  Q_PROPERTY(ostrel::PersonalState state READ shownState NOTIFY stateChanged)
  Q_PROPERTY(QString themeMode READ themeMode NOTIFY themeModeChanged)
  Q_PROPERTY(bool resetting READ resetting NOTIFY resettingChanged)
  Q_PROPERTY(QString footer READ footer NOTIFY footerChanged)
  Q_PROPERTY(QString supportEmail READ supportEmail CONSTANT)

public:
  // QML's: over the app's local mode, REST client, sync, bots, session, navigation and overlay.
  explicit PersonalHolder(QObject *parent = nullptr);
  PersonalHolder(PersonalParts parts, QObject *parent = nullptr);
  ~PersonalHolder() override { close(); }

  const std::optional<PersonalState> &state() const { return m_state; }
  bool loaded() const { return m_state.has_value(); }
  PersonalState shownState() const { return m_state.value_or(PersonalState{}); }
  QString themeMode() const;
  bool resetting() const { return m_resetting; }
  QString footer() const { return m_footer; }
  QString supportEmail() const;

  // The first load, through alertIfFail, and the footer's version.
  Q_INVOKABLE void start();
  // The rename dialog's answer: its field's text, when answered yes.
  Q_INVOKABLE void rename(const QString &fieldText);
  Q_INVOKABLE void setThemeMode(const QString &name);
  // The app's theme of that brightness, for the theme cards' miniatures.
  Q_INVOKABLE ostrel::OstrelTheme previewTheme(bool dark) const;
  // The confirmed reset.
  Q_INVOKABLE void resetLocalData();
  // The question to ask before logging out; empty when nothing would be lost.
  Q_INVOKABLE QString logOutQuestion() const;
  // The answered (or unasked) log-out.
  Q_INVOKABLE void logOut();
  // The delete dialog's button.
  Q_INVOKABLE void deleteAccount(ostrel::SaveButtonHolder *button);
  Q_INVOKABLE void checkForUpdates();
  Q_INVOKABLE void showIntro();
  Q_INVOKABLE void showLogs();
  Q_INVOKABLE void openPrivacyPolicy();
  Q_INVOKABLE void contactSupport();

  // The steps behind the actions, for tests that await them.
  QCoro::Task<> fetchWhoami();
  QCoro::Task<> save(QString newName);
  QCoro::Task<> renameTo(QString fieldText);
  QCoro::Task<> resetLocalDataSteps();
  QCoro::Task<> logOutSteps();
  QCoro::Task<> deleteAccountSteps();

signals:
  void stateChanged();
  void themeModeChanged();
  void resettingChanged();
  void footerChanged();
  // The service has deleted the account and the sign-in screen is on top.
  void accountDeleted();

protected:
  void cancelWork() override;

private:
  // Follows the open replica's change stream when it is another one than the wired one.
  void wireReplica();
  void onReplicaChanges(const ReplicaChanges &changes);
  void reloadAfterChange();
  void setResetting(bool resetting);
  void emitIfAlive(PersonalState next);

  PersonalParts m_parts;
  std::optional<PersonalState> m_state;
  QMetaObject::Connection m_ownerReady;
  QMetaObject::Connection m_replicaChanges;
  QMetaObject::Connection m_themeChanges;
  // Null once the wired replica is closed: a new one may come at the same address.
  QPointer<Replica> m_wiredReplica;
  QTimer m_reload;
  bool m_resetting = false;
  QString m_footer;
};

} // namespace ostrel

Q_DECLARE_METATYPE(ostrel::PersonalState)
