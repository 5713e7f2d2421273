#pragma once

#include "app/agent_host/mac_bot.h"
#include "app/kit/screen_holder.h"
#include "app/page/agent_details/console_command.h"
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
// The reasons the bot host logs when the page stops a bot.
inline const QString kRestartForSettingsReason = QStringLiteral("перезапуск: применились новые настройки");
inline const QString kDeleteBotReason = QStringLiteral("удаление бота");
// The project-context tokens when neither the bot nor the Bots screen sets them.
inline constexpr qint64 kDefaultProjectContextTokens = 30000;

// The page of one bot: its own copies of the name, the local configuration and the log tail,
// and the flows that change the bot (rename, rules, delete). The agent shown follows the Bots
// screen's list; the page refreshes that list after each change.
class AgentDetailsHolder : public ScreenHolder {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QVariantMap state READ state NOTIFY changed)

public:
  // Everything the page calls out to.
  struct Parts {
    // The Bots screen's current agent with this id, if it lists one.
    std::function<std::optional<AgentView>(const QString &agentId)> listedAgent;
    // The Bots screen's context-token default, if it has one.
    std::function<std::optional<qint64>()> contextTokenDefault;
    std::function<QCoro::Task<>()> fetch;
    std::function<QCoro::Task<>(QString agentId, QString name)> renameAgent;
    // Local mode's rules writer; null without local mode.
    std::function<void(const QString &memberId, const QString &rules)> setMemberRules;
    // The Bots screen's delete: the member deleted, then a fetch.
    std::function<QCoro::Task<>(QString agentId)> deleteAgent;
    std::function<QCoro::Task<>(QString configPath, QString reason)> stopBot;
    std::function<QCoro::Task<>(QString configPath)> deleteMacBot;
    std::function<QList<MacBot>()> localMacBots;
    std::function<QString(const QString &configPath)> logTail;
    // Closes the page.
    std::function<void()> closePage;
    DialogSeam *dialogs = nullptr;
    Feedback *feedback = nullptr;
  };

  // Over the app's services; open() hands it its bot.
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
  Q_INVOKABLE void editRules();
  Q_INVOKABLE void refreshLog();
  Q_INVOKABLE void deleteBot();

  QCoro::Task<> renameFlow();
  QCoro::Task<> rulesFlow();
  // Deletes the member, stops the bot and removes its folder, then closes the page.
  QCoro::Task<> deleteFlow();
  // Every configuration of this machine that belongs to the agent replaces the shown one, the
  // last found winning; none keeps what is shown.
  void refresh();

signals:
  void changed();

private:
  bool belongs(const MacBot &bot) const;

  void show(AgentView agent, std::optional<MacBot> config);

  Parts m_parts;
  std::unique_ptr<DialogSeam> m_ownDialogs;
  AgentView m_agent;
  std::optional<MacBot> m_config;
  QString m_name;
  QString m_logTail;
};

// The page type the router pushes for a bot.
inline const QString kAgentDetailsPage = QStringLiteral("AgentDetailsPage");

// Pushes the details page of `agent` with its local configuration, if any.
void openAgentDetails(const AgentView &agent, const std::optional<MacBot> &config);

} // namespace ostrel
