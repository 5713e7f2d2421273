#pragma once

#include "agent/providers.h"
#include "app/agent_host/mac_bot.h"
#include "app/kit/save_button_holder.h"
#include "app/kit/screen_holder.h"
#include "app/page/agent_details/console_command.h"
#include "app/page/bot_setup/bot_setup_wizard.h"
#include "shared/model/views.h"

#include <QCoro/QCoroTask>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

namespace ostrel {

class DialogSeam;
class Feedback;

// The rules card's text when a bot has none.
inline const QString kNoRulesRu = QStringLiteral("Правил нет — действует только общий устав.");
inline const QString kNoRulesEn = QStringLiteral("No rules — only the shared charter applies.");
// Why a rules save recorded nothing: the rules live in this machine's replica.
inline const QString kRulesNeedLocalModeRu =
    QStringLiteral("Правила не сохранены: они хранятся в локальной реплике, а локальный режим выключен");
inline const QString kRulesNeedLocalModeEn =
    QStringLiteral("The rules were not saved: they live in the local replica, and local mode is off");
// The reasons the bot host logs when the page stops a bot.
inline const QString kRestartForSettingsReason = QStringLiteral("перезапуск: применились новые настройки");
inline const QString kDeleteBotReason = QStringLiteral("удаление бота");
// The project-context tokens when neither the bot nor the Bots screen sets them.
inline constexpr qint64 kDefaultProjectContextTokens = 30000;

// The range the project-context tokens of a bot may take.
inline constexpr qint64 kMinProjectContextTokens = 1000;
inline constexpr qint64 kMaxProjectContextTokens = 100000;

// The tokens field's text, trimmed, as a whole number; none when empty or not a whole number.
std::optional<qint64> readContextTokens(const QString &text);
// The range error the tokens field shows for `text`, or the empty text.
QString contextTokensError(const QString &text);

// What the settings dialog saves into a bot's "config.json"; blank values remove their keys.
struct BotSettingsUpdate {
  QString configPath;
  std::optional<qint64> tokens;
  QString model;
  QString provider;
  // Removes the bot's own tokens (set exactly when the field was empty).
  bool clearTokens = false;
  QString runner;
  QString runnerPath;
  QString workdir;
};

inline const QUrl kBotSettingsDialog{
    QStringLiteral("qrc:/Ostrel/App/page/agent_details/qml/BotSettingsDialog.qml")};

// The page of one bot: its own copies of the name, the local configuration and the log tail,
// and the flows that change the bot (rename, rules, delete). The agent shown follows the Bots
// screen's list; the page refreshes that list after each change.
class AgentDetailsHolder : public ScreenHolder {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QVariantMap state READ state NOTIFY changed)
  Q_PROPERTY(bool busy READ busy NOTIFY changed)
  // The settings dialog's working directory while it is open.
  Q_PROPERTY(QString dialogWorkdir READ dialogWorkdir NOTIFY dialogWorkdirChanged)

public:
  // Everything the page calls out to.
  struct Parts {
    // The Bots screen's current agent with this id, if it lists one.
    std::function<std::optional<AgentView>(const QString &agentId)> listedAgent;
    // The Bots screen's context-token default, if it has one.
    std::function<std::optional<qint64>()> contextTokenDefault;
    // Calls `onChange` while `context` lives whenever the Bots screen's state changes.
    std::function<void(QObject *context, std::function<void()> onChange)> followTab;
    std::function<QCoro::Task<>()> fetch;
    std::function<QCoro::Task<>(QString agentId, QString name)> renameAgent;
    // Records the rules in local mode; false, recording nothing, without it (the save then
    // fails with kRulesNeedLocalMode).
    std::function<bool(const QString &memberId, const QString &rules)> setMemberRules;
    // The Bots screen's delete: the member deleted, then a fetch.
    std::function<QCoro::Task<>(QString agentId)> deleteAgent;
    std::function<QCoro::Task<>(QString configPath, QString reason)> stopBot;
    std::function<QCoro::Task<>(QString configPath)> deleteMacBot;
    std::function<QList<MacBot>()> localMacBots;
    std::function<QString(const QString &configPath)> logTail;
    std::function<QCoro::Task<RunnerDetection>()> detectRunners;
    std::function<QCoro::Task<QStringList>(QString runnerPath)> runnerModels;
    std::function<QCoro::Task<QList<ModelProvider>>()> loadProviders;
    std::function<QCoro::Task<>(BotSettingsUpdate update)> updateConfig;
    std::function<QCoro::Task<QStringList>()> startAll;
    std::function<QCoro::Task<std::optional<QString>>()> pickDirectory;
    // Closes the page.
    std::function<void()> closePage;
    // Null: the holder's own seam over the page it lives in.
    DialogSeam *dialogs = nullptr;
    Feedback *feedback = nullptr;
  };

  // Over the app's services and the Bots tab that opened it; open() hands it its bot.
  explicit AgentDetailsHolder(QObject *parent = nullptr);
  AgentDetailsHolder(Parts parts, AgentView agent, std::optional<MacBot> config, QObject *parent = nullptr);
  ~AgentDetailsHolder() override;

  // The page's route values: "agent" (the agent's JSON text) and "configPath" (its local
  // configuration's path, or empty).
  static QVariantMap pageParams(const AgentView &agent, const std::optional<MacBot> &config);
  // Shows the bot the route values name.
  Q_INVOKABLE void open(const QVariantMap &params);

  // The page's values for QML: title, name, email, rules, noRules, hasConfig, runner, provider,
  // model, directory, tokens, console (as shown), consoleCopy (whole), logTail.
  QVariantMap state() const;

  // The agent as the Bots screen lists it now, else as it was handed.
  AgentView agent() const;
  const std::optional<MacBot> &config() const { return m_config; }
  QString name() const { return m_name; }
  QString logTail() const { return m_logTail; }
  // The rules the card shows, untrimmed: the agent's, else the configuration's.
  QString rules() const;
  ConsoleCommand console() const;

  // The rename dialog, then the rename.
  Q_INVOKABLE void rename();
  // The rules dialog, then the save; a button given shows its progress until the flow ends.
  Q_INVOKABLE void editRules(ostrel::SaveButtonHolder *button = nullptr);
  Q_INVOKABLE void refreshLog();
  Q_INVOKABLE void deleteBot();
  // The settings flow; a button given shows its progress until the flow ends.
  Q_INVOKABLE void changeSettings(ostrel::SaveButtonHolder *button = nullptr);
  // The settings dialog's "Выбрать…".
  Q_INVOKABLE void chooseDirectory();
  Q_INVOKABLE QString tokensError(const QString &text) const { return contextTokensError(text); }

  bool busy() const { return m_busy; }
  QString dialogWorkdir() const { return m_dialogWorkdir; }
  // Loads the providers, for the provider row's name.
  QCoro::Task<> loadProviderNames();
  // Detects the runners, asks for the settings and saves them, restarting the bot.
  QCoro::Task<> settingsFlow();

  QCoro::Task<> renameFlow();
  QCoro::Task<> rulesFlow();
  // Deletes the member, stops the bot and removes its folder, then closes the page.
  QCoro::Task<> deleteFlow();
  // Every configuration of this machine that belongs to the agent replaces the shown one, the
  // last found winning; none keeps what is shown.
  void refresh();

signals:
  void changed();
  void dialogWorkdirChanged();

private:
  bool belongs(const MacBot &bot) const;
  // Follows the app's language; makes the holder's own dialog seam when the parts give none.
  void prepare();

  void show(AgentView agent, std::optional<MacBot> config);
  // Runs a flow of the page: through the button when one is given, its failure alerted.
  void runFlow(SaveButtonHolder *button, std::function<QCoro::Task<>()> flow, const QString &what);

  Parts m_parts;
  std::unique_ptr<DialogSeam> m_ownDialogs;
  AgentView m_agent;
  std::optional<MacBot> m_config;
  QString m_name;
  QString m_logTail;
  QList<ModelProvider> m_providers;
  bool m_busy = false;
  QString m_dialogWorkdir;
};

// The page type the router pushes for a bot.
inline const QString kAgentDetailsPage = QStringLiteral("AgentDetailsPage");

// Pushes the details page of `agent` with its local configuration, if any.
void openAgentDetails(const AgentView &agent, const std::optional<MacBot> &config);

} // namespace ostrel
