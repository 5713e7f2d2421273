#include "app/page/agent_details/agent_details_holder.h"

#include "app/kit/alert_if_fail.h"
#include "app/kit/dialog_seam.h"
#include "app/kit/feedback.h"
#include "app/l10n/app_localizations.h"
#include "app/agent_host/agent_service.h"
#include "app/current_ostrel.h"
#include "app/kit/app_overlay.h"
#include "app/local/local_mode.h"
#include "app/nav/router.h"
#include "shared/local_ostrel.h"
#include "shared/utils/run_detached.h"

#include <QPointer>

#include <stdexcept>

namespace ostrel {
namespace {

const QUrl kRenameAgentDialog{QStringLiteral("qrc:/Ostrel/App/page/agent_details/qml/RenameAgentDialog.qml")};
const QUrl kAgentRulesDialog{QStringLiteral("qrc:/Ostrel/App/page/agent_details/qml/AgentRulesDialog.qml")};

QString orDash(const std::optional<QString> &value) {
  return value && !value->isEmpty() ? *value : QStringLiteral("—");
}

} // namespace

AgentDetailsHolder::AgentDetailsHolder(QObject *parent)
    : ScreenHolder(parent), m_ownDialogs(std::make_unique<QuickDialogSeam>(this)) {
  m_parts = Parts{
      .listedAgent = [](const QString &) { return std::optional<AgentView>(); },
      .contextTokenDefault = [] { return std::optional<qint64>(); },
      .fetch = []() -> QCoro::Task<> { co_return; },
      .renameAgent = [](QString agentId, QString name) -> QCoro::Task<> {
        co_await ostrel().renameAgent(std::move(agentId), std::move(name));
      },
      .setMemberRules =
          [](const QString &memberId, const QString &rules) {
            LocalOstrel *local = LocalMode::instance().api();
            if (!local)
              throw std::runtime_error("no local mode to record the rules in");
            local->setMemberRules(memberId, rules);
          },
      .deleteAgent = [](QString agentId) -> QCoro::Task<> { co_await ostrel().deleteAgent(std::move(agentId)); },
      .stopBot = [](QString configPath, QString reason) -> QCoro::Task<> {
        co_await AgentService::instance().stopBot(std::move(configPath), std::move(reason));
      },
      .deleteMacBot = [](QString) -> QCoro::Task<> { co_return; },
      .localMacBots = [] { return localMacBots(); },
      .logTail =
          [](const QString &configPath) {
            try {
              return macBotLogTail(configPath);
            } catch (const std::exception &e) {
              return QString::fromUtf8(e.what());
            }
          },
      .closePage = [] { Router::instance().pop(); },
      .dialogs = m_ownDialogs.get(),
      .feedback = &AppOverlay::instance(),
  };
}

AgentDetailsHolder::AgentDetailsHolder(Parts parts, AgentView agent, std::optional<MacBot> config, QObject *parent)
    : ScreenHolder(parent), m_parts(std::move(parts)) {
  show(std::move(agent), std::move(config));
}

AgentDetailsHolder::~AgentDetailsHolder() {
  close();
}

QVariantMap AgentDetailsHolder::pageParams(const AgentView &agent, const std::optional<MacBot> &config) {
  return {{QStringLiteral("agent"), QString::fromStdString(agent.toJson().dump())},
          {QStringLiteral("configPath"), config ? config->configPath : QString()}};
}

void AgentDetailsHolder::open(const QVariantMap &params) {
  const std::string text = params.value(QStringLiteral("agent")).toString().toStdString();
  const Json json = Json::parse(text, nullptr, false);
  if (!json.is_object())
    return;
  const QString configPath = params.value(QStringLiteral("configPath")).toString();
  std::optional<MacBot> config;
  for (const MacBot &bot : m_parts.localMacBots())
    if (!configPath.isEmpty() && bot.configPath == configPath)
      config = bot;
  show(AgentView::fromJson(json), std::move(config));
}

void AgentDetailsHolder::show(AgentView agent, std::optional<MacBot> config) {
  m_agent = std::move(agent);
  m_config = std::move(config);
  m_name = m_agent.user.name.value_or(QString());
  m_logTail = m_config ? m_parts.logTail(m_config->configPath) : QString();
  emit changed();
}

AgentView AgentDetailsHolder::agent() const {
  if (m_parts.listedAgent)
    if (auto listed = m_parts.listedAgent(m_agent.user.id))
      return *listed;
  return m_agent;
}

QString AgentDetailsHolder::rules() const {
  const AgentView shown = agent();
  if (shown.rules)
    return *shown.rules;
  return m_config && m_config->rules ? *m_config->rules : QString();
}

ConsoleCommand AgentDetailsHolder::console() const {
  return m_config ? consoleCommand(*m_config) : ConsoleCommand{};
}

QVariantMap AgentDetailsHolder::state() const {
  const AgentView shown = agent();
  const QString trimmedRules = rules().trimmed();
  QVariantMap state{
      {QStringLiteral("title"), m_name.isEmpty() ? shown.user.email : m_name},
      {QStringLiteral("name"), m_name.isEmpty() ? pick(QStringLiteral("Без имени"), QStringLiteral("No name")) : m_name},
      {QStringLiteral("email"), shown.user.email},
      {QStringLiteral("rules"), trimmedRules.isEmpty() ? pick(kNoRulesRu, kNoRulesEn) : trimmedRules},
      {QStringLiteral("noRules"), trimmedRules.isEmpty()},
      {QStringLiteral("hasConfig"), m_config.has_value()},
  };
  if (!m_config)
    return state;
  const std::optional<qint64> ownTokens = m_config->initialProjectContextTokens;
  const qint64 tokens = ownTokens.value_or(
      m_parts.contextTokenDefault ? m_parts.contextTokenDefault().value_or(kDefaultProjectContextTokens)
                                  : kDefaultProjectContextTokens);
  state.insert(QStringLiteral("runner"), m_config->runner);
  state.insert(QStringLiteral("provider"), orDash(m_config->provider));
  state.insert(QStringLiteral("model"), orDash(m_config->model));
  state.insert(QStringLiteral("directory"), m_config->workdir && !m_config->workdir->isEmpty()
                                                ? *m_config->workdir
                                                : pick(QStringLiteral("не задан"), QStringLiteral("not set")));
  state.insert(QStringLiteral("tokens"),
               ownTokens ? QString::number(tokens)
                         : QString::number(tokens) + QStringLiteral(" · ") +
                               pick(QStringLiteral("серверный дефолт"), QStringLiteral("server default")));
  const ConsoleCommand command = console();
  state.insert(QStringLiteral("console"), command.shown);
  state.insert(QStringLiteral("consoleCopy"), command.copied);
  state.insert(QStringLiteral("logTail"), m_logTail);
  return state;
}

void AgentDetailsHolder::rename() {
  runDetached(renameFlow(), QStringLiteral("renaming a bot"));
}

void AgentDetailsHolder::editRules() {
  runDetached(alertIfFailSync(*m_parts.feedback, this, [this] { return rulesFlow(); }, false),
              QStringLiteral("a bot's rules"));
}

void AgentDetailsHolder::refreshLog() {
  refresh();
}

void AgentDetailsHolder::deleteBot() {
  const QString title = pick(QStringLiteral("Удалить бота "), QStringLiteral("Delete bot ")) + agent().user.email + u'?';
  m_parts.feedback->confirm(title, QString(), [self = QPointer<AgentDetailsHolder>(this)] {
    if (!self)
      return;
    runDetached(alertIfFailSync(*self->m_parts.feedback, self, [self] { return self->deleteFlow(); }, false),
                QStringLiteral("deleting a bot"));
  });
}

QCoro::Task<> AgentDetailsHolder::renameFlow() {
  const QPointer<AgentDetailsHolder> self(this);
  const DialogRequest request{.component = kRenameAgentDialog, .properties = {{QStringLiteral("name"), m_name}}};
  const QVariant answer = co_await m_parts.dialogs->show(request);
  if (!self || self->isClosed() || !answer.isValid())
    co_return;
  const QString name = answer.toString().trimmed();
  if (name.isEmpty())
    co_return;
  const QString agentId = m_agent.user.id;
  const auto renameAgent = m_parts.renameAgent;
  const Action action = [renameAgent, agentId, name] { return renameAgent(agentId, name); };
  try {
    co_await alertIfFailSync(*m_parts.feedback, this, action);
  } catch (...) {
    co_return;
  }
  if (!self || self->isClosed())
    co_return;
  self->m_name = name;
  emit self->changed();
  co_await self->m_parts.fetch();
}

QCoro::Task<> AgentDetailsHolder::rulesFlow() {
  const QPointer<AgentDetailsHolder> self(this);
  const DialogRequest request{.component = kAgentRulesDialog, .properties = {{QStringLiteral("rules"), rules()}}};
  const QVariant answer = co_await m_parts.dialogs->show(request);
  if (!self || self->isClosed() || !answer.isValid() || !self->m_parts.setMemberRules)
    co_return;
  self->m_parts.setMemberRules(self->m_agent.user.id, answer.toString());
  const auto fetch = self->m_parts.fetch;
  Feedback *feedback = self->m_parts.feedback;
  co_await fetch();
  if (self && !self->isClosed())
    feedback->notice(pick(QStringLiteral("Сохранено — бот возьмёт правила в следующем прогоне"),
                          QStringLiteral("Saved — the bot picks them up on its next run")));
}

QCoro::Task<> AgentDetailsHolder::deleteFlow() {
  const QPointer<AgentDetailsHolder> self(this);
  const Parts parts = m_parts;
  const QString agentId = m_agent.user.id;
  const std::optional<MacBot> config = m_config;
  co_await parts.deleteAgent(agentId);
  if (config) {
    const QString path = config->configPath;
    co_await parts.stopBot(path, kDeleteBotReason);
    co_await parts.deleteMacBot(path);
  }
  if (self && !self->isClosed())
    parts.closePage();
}

bool AgentDetailsHolder::belongs(const MacBot &bot) const {
  const AgentView shown = agent();
  return bot.local ? bot.memberId == shown.user.id : bot.email() == shown.user.email;
}

void AgentDetailsHolder::refresh() {
  std::optional<MacBot> found;
  for (const MacBot &bot : m_parts.localMacBots())
    if (belongs(bot))
      found = bot;
  if (!found)
    return;
  m_config = std::move(found);
  m_logTail = m_parts.logTail(m_config->configPath);
  emit changed();
}

void openAgentDetails(const AgentView &agent, const std::optional<MacBot> &config) {
  Router::instance().pushPage(kAgentDetailsPage, AgentDetailsHolder::pageParams(agent, config));
}

} // namespace ostrel
