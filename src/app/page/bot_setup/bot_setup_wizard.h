#pragma once

#include "agent/providers.h"
#include "app/agent_host/bot_check.h"
#include "shared/ostrel_api.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPair>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

namespace ostrel {

class DialogSeam;

// The analytics event of a bot created on this machine.
inline const QString kBotCreatedEvent = QStringLiteral("bot_created");

// Owns a QObject that a dialog shows: the dialog is deleted from the event loop, so the object
// goes from there too, after it.
struct DeleteLater {
  void operator()(QObject *object) const { object->deleteLater(); }
};

// The wizard's dialogs.
namespace bot_setup_dialog {
inline const QUrl kName{QStringLiteral("qrc:/Ostrel/App/page/bot_setup/qml/BotNameDialog.qml")};
inline const QUrl kWorkdir{QStringLiteral("qrc:/Ostrel/App/page/bot_setup/qml/BotWorkdirDialog.qml")};
inline const QUrl kNoRunner{QStringLiteral("qrc:/Ostrel/App/page/bot_setup/qml/NoRunnerDialog.qml")};
inline const QUrl kRunner{QStringLiteral("qrc:/Ostrel/App/page/bot_setup/qml/BotRunnerDialog.qml")};
inline const QUrl kChecking{QStringLiteral("qrc:/Ostrel/App/page/bot_setup/qml/BotCheckingDialog.qml")};
inline const QUrl kFix{QStringLiteral("qrc:/Ostrel/App/page/bot_setup/qml/BotFixDialog.qml")};
inline const QUrl kMessage{QStringLiteral("qrc:/Ostrel/App/page/bot_setup/qml/BotSetupMessageDialog.qml")};
inline const QUrl kRunnerHelp{QStringLiteral("qrc:/Ostrel/App/page/bot_setup/qml/RunnerHelpDialog.qml")};
// The progress shown while the runners and providers are looked up (the wizard and the details page).
inline const QUrl kRunnerProbe{QStringLiteral("qrc:/Ostrel/App/page/bot_setup/qml/RunnerProbeProgress.qml")};
} // namespace bot_setup_dialog

// The runners found on this machine, in the order opencode, claude, codex, with the notes of
// what was not found or did not run.
struct RunnerDetection {
  QList<QPair<QString, QString>> found;
  QStringList notes;
};

// The runner step's answer: the runner, its executable, the provider id ("" none) and the model
// ("" the runner's own default).
struct RunnerChoice {
  QString runner;
  QString runnerPath;
  QString provider;
  QString model;
};

// What the configuration writer and the check are given.
struct BotSetupConfig {
  QString agentId;
  QString name;
  QString workdir;
  RunnerChoice choice;
};

// What a wizard run calls out to.
struct BotSetupParts {
  std::function<QString()> hostName;
  std::function<QCoro::Task<std::optional<QString>>()> pickDirectory;
  std::function<QCoro::Task<RunnerDetection>()> detectRunners;
  std::function<QCoro::Task<QStringList>(QString runnerPath)> runnerModels;
  // The model providers the runner dialog's picker offers.
  std::function<QCoro::Task<QList<ModelProvider>>()> loadProviders;
  std::function<QCoro::Task<CreatedAgent>(QString name)> createAgent;
  std::function<QCoro::Task<>(QString agentId)> deleteAgent;
  std::function<void(const QString &name, const QVariantMap &parameters)> event;
  // Writes the bot's configuration (again: the same file); its path.
  std::function<QCoro::Task<QString>(BotSetupConfig config)> writeConfig;
  // The check end to end, as the bot host will run the bot; raises when it cannot run.
  std::function<QCoro::Task<BotCheckResult>(QString configPath, BotSetupConfig config, QString token)> verify;
  std::function<QCoro::Task<>(QString configPath)> deleteMacBot;
  std::function<QCoro::Task<QStringList>()> startAll;
  std::function<bool(const QString &configPath)> isBotRunning;
  // The Bots screen's refresh.
  std::function<QCoro::Task<>()> fetch;
  std::function<void(const QString &text)> notice;
  // Whether the screen that opened the wizard is still shown.
  std::function<bool()> contextShown;
  DialogSeam *dialogs = nullptr;
};

// One run of the bot setup wizard: the questions (name, working directory, runner), then the
// bot created, configured and checked, with the fix-or-cancel loop and the rollback. Its
// dialogs call its invokables while they are open.
class BotSetupWizard : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the Bots screen")
  // The working-directory dialog's current folder.
  Q_PROPERTY(QString workdir READ workdir NOTIFY workdirChanged)

public:
  explicit BotSetupWizard(BotSetupParts parts, QObject *parent = nullptr);

  // The whole run; ends when the wizard does.
  QCoro::Task<> run();

  QString workdir() const { return m_workdir; }
  // The working-directory dialog's "Выбрать…": a chosen folder becomes the current one.
  Q_INVOKABLE void chooseDirectory();
  // The runner help over the open dialog.
  Q_INVOKABLE void showRunnerHelp();

signals:
  void workdirChanged();

private:
  struct WorkdirAnswer {
    bool back = false;
    bool cancelled = false;
    std::optional<QString> workdir;
  };
  struct RunnerAnswer {
    bool back = false;
    RunnerChoice choice;
  };
  enum class FailChoice { fix, abort };

  QCoro::Task<WorkdirAnswer> askWorkdir();
  QCoro::Task<std::optional<RunnerAnswer>> askRunner();
  QCoro::Task<> install(QString name, QString workdir, RunnerChoice choice);
  QCoro::Task<BotCheckResult> runVerifyStep(QString configPath, BotSetupConfig config, QString token);
  QCoro::Task<FailChoice> askFixAfterFailedVerify(QString output);
  // A closing dialog ("rolledBack", "done" or "error"), shown without waiting.
  void showMessage(const QString &kind, const QString &title, const QString &text, const QString &detail,
                   const QString &email);

  BotSetupParts m_parts;
  QString m_workdir;
};

} // namespace ostrel
