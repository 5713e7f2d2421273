/*
 * Backs the page of one bot: it keeps the handed agent, its local configuration, its name and its
 * log tail, and builds from them the map of values that QML reads. open() or the second
 * constructor fills these through show(), and later changes emit `changed` so that state() is read
 * again. The flows are coroutines that wait for dialogs and services reached through m_parts. The
 * holder can be closed or destroyed during such a wait, so a flow keeps a QPointer to it, checks
 * that before it touches the page again, and copies beforehand what it needs after that.
 */
#include "app/page/agent_details/agent_details_holder.h"

#include "app/kit/alert_if_fail.h"
#include "app/kit/dialog_seam.h"
#include "app/kit/feedback.h"
#include "app/l10n/app_localizations.h"
#include "app/nav/router.h"
#include "app/page/bot_setup/bot_screens.h"
#include "app/page/bots/provider_model_picker.h"
#include "shared/utils/run_detached.h"

#include <QPointer>
#include <QQmlEngine>

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace ostrel {
namespace {

const QUrl kRenameAgentDialog{QStringLiteral("qrc:/Ostrel/App/page/agent_details/qml/RenameAgentDialog.qml")};
const QUrl kAgentRulesDialog{QStringLiteral("qrc:/Ostrel/App/page/agent_details/qml/AgentRulesDialog.qml")};

QString orDash(const std::optional<QString> &value) {
  return value && !value->isEmpty() ? *value : QStringLiteral("—");
}

} // namespace

// No bot is shown yet: m_agent stays default until open() is called. The lambda handed over pops
// the router's top page when it runs.
AgentDetailsHolder::AgentDetailsHolder(QObject *parent)
    : ScreenHolder(parent), m_parts(agentDetailsParts(detailsBotsTab(), nullptr, BotScreenServices::app(),
                                                      [] { Router::instance().pop(); })) {
  prepare();
}

AgentDetailsHolder::AgentDetailsHolder(Parts parts, AgentView agent, std::optional<MacBot> config,
                                       QObject *parent)
    : ScreenHolder(parent), m_parts(std::move(parts)) {
  prepare();
  show(std::move(agent), std::move(config));
}

void AgentDetailsHolder::prepare() {
  // The page's texts are in the app's language: a switch shows them again.
  connect(&ActiveLocalizations::instance(), &ActiveLocalizations::changed, this,
          &AgentDetailsHolder::changed);
  // The agent shown is the Bots screen's: its every fetch may bring new rules or a new name.
  if (m_parts.followTab)
    m_parts.followTab(this, [this] {
      // The subscription lasts as long as the holder, which may be closed before it is destroyed;
      // a closed page emits nothing.
      if (!isClosed())
        emit changed();
    });
  if (m_parts.dialogs)
    return;
  // The dialogs are objects of the holder, which the page owns: they go with the page.
  m_ownDialogs = std::make_unique<QuickDialogSeam>(this, this);
  // A plain pointer into m_ownDialogs, and the copies of Parts made by the flows share it. With
  // the holder's own seam it is valid only while the holder lives, so a flow must check the holder
  // before using it.
  m_parts.dialogs = m_ownDialogs.get();
}

AgentDetailsHolder::~AgentDetailsHolder() {
  // close() runs here while the members, the dialog seam among them, still exist.
  close();
}

// Only the path of the configuration travels; open() looks the configuration up again among this
// machine's bots. The agent travels whole, as text.
QVariantMap AgentDetailsHolder::pageParams(const AgentView &agent, const std::optional<MacBot> &config) {
  return {{QStringLiteral("agent"), QString::fromStdString(agent.toJson().dump())},
          {QStringLiteral("configPath"), config ? config->configPath : QString()}};
}

void AgentDetailsHolder::open(const QVariantMap &params) {
  const std::string text = params.value(QStringLiteral("agent")).toString().toStdString();
  // With exceptions turned off, malformed text gives a value that is not an object, and the page
  // then stays as it was.
  const Json json = Json::parse(text, nullptr, false);
  if (!json.is_object())
    return;
  const QString configPath = params.value(QStringLiteral("configPath")).toString();
  std::optional<MacBot> config;
  // An empty path matches no bot, and with several matches the last one wins. If none has the path
  // any more, the page opens without a configuration.
  for (const MacBot &bot : m_parts.localMacBots())
    if (!configPath.isEmpty() && bot.configPath == configPath)
      config = bot;
  show(AgentView::fromJson(json), std::move(config));
  // Not waited for: the page appears at once with the provider's id, and the name replaces it when
  // the list arrives.
  runDetached(loadProviderNames(), QStringLiteral("the bot's providers"));
}

void AgentDetailsHolder::show(AgentView agent, std::optional<MacBot> config) {
  m_agent = std::move(agent);
  m_config = std::move(config);
  // Read from m_agent because `agent` has been moved from. The name is a copy of its own: a later
  // fetch does not change it, only renameFlow and the next show() do.
  m_name = m_agent.user.name.value_or(QString());
  m_logTail = m_config ? m_parts.logTail(m_config->configPath) : QString();
  emit changed();
}

// Looked up by the handed agent's id at each call; m_agent itself is not updated from the list and
// serves as the fallback.
AgentView AgentDetailsHolder::agent() const {
  if (m_parts.listedAgent)
    if (auto listed = m_parts.listedAgent(m_agent.user.id))
      return *listed;
  return m_agent;
}

QString AgentDetailsHolder::rules() const {
  const AgentView shown = agent();
  // Rules that are set but empty still win: an agent with "" shows no rules even if the
  // configuration has some.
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
      {QStringLiteral("name"),
       m_name.isEmpty() ? pick(QStringLiteral("Без имени"), QStringLiteral("No name")) : m_name},
      {QStringLiteral("email"), shown.user.email},
      {QStringLiteral("rules"), trimmedRules.isEmpty() ? pick(kNoRulesRu, kNoRulesEn) : trimmedRules},
      {QStringLiteral("noRules"), trimmedRules.isEmpty()},
      {QStringLiteral("hasConfig"), m_config.has_value()},
  };
  // The keys below exist only with a local configuration, so the page has to look at "hasConfig"
  // before it reads them.
  if (!m_config)
    return state;
  const std::optional<qint64> ownTokens = m_config->initialProjectContextTokens;
  // The bot's own value comes first, then the Bots screen's default, then the constant. An own
  // 8000 shows "8000"; without one, a default of 50000 shows "50000 · server default", and without
  // either the number is 30000.
  const qint64 tokens = ownTokens.value_or(
      m_parts.contextTokenDefault ? m_parts.contextTokenDefault().value_or(kDefaultProjectContextTokens)
                                  : kDefaultProjectContextTokens);
  state.insert(QStringLiteral("runner"), m_config->runner);
  // Starts as the id, or a dash without a provider, and becomes the name once m_providers knows
  // the id. Until the list has loaded, or if loading fails, the id stays.
  QString provider = orDash(m_config->provider);
  for (const ModelProvider &known : m_providers)
    if (m_config->provider && known.id == *m_config->provider)
      provider = known.name;
  state.insert(QStringLiteral("provider"), provider);
  state.insert(QStringLiteral("model"), orDash(m_config->model));
  state.insert(QStringLiteral("directory"),
               m_config->workdir && !m_config->workdir->isEmpty()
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

// `what` labels the detached run and is unused when a button takes the flow.
void AgentDetailsHolder::runFlow(SaveButtonHolder *button, std::function<QCoro::Task<>()> flow,
                                 const QString &what) {
  if (button)
    button->press(*m_parts.feedback, this, std::move(flow));
  else
    runDetached(alertIfFailSync(*m_parts.feedback, this, std::move(flow), false), what);
}

void AgentDetailsHolder::editRules(SaveButtonHolder *button) {
  runFlow(
      button, [this] { return rulesFlow(); }, QStringLiteral("a bot's rules"));
}

void AgentDetailsHolder::refreshLog() {
  // Reads the configuration again along with the log; if none belongs to the agent, the old log
  // stays too.
  refresh();
}

void AgentDetailsHolder::deleteBot() {
  const QString title =
      pick(QStringLiteral("Удалить бота "), QStringLiteral("Delete bot ")) + agent().user.email + u'?';
  // The answer may come after the page is gone, so the callback holds a QPointer and not `this`.
  m_parts.feedback->confirm(title, QString(), [self = QPointer<AgentDetailsHolder>(this)] {
    if (!self)
      return;
    runDetached(alertIfFailSync(
                    *self->m_parts.feedback, self, [self] { return self->deleteFlow(); }, false),
                QStringLiteral("deleting a bot"));
  });
}

QCoro::Task<> AgentDetailsHolder::renameFlow() {
  const QPointer<AgentDetailsHolder> self(this);
  const DialogRequest request{.component = kRenameAgentDialog,
                              .properties = {{QStringLiteral("name"), m_name}}};
  const QVariant answer = co_await m_parts.dialogs->show(request);
  // An invalid answer means the dialog gave none. A valid but blank name is dropped below and
  // changes nothing.
  if (!self || self->isClosed() || !answer.isValid())
    co_return;
  const QString name = answer.toString().trimmed();
  if (name.isEmpty())
    co_return;
  const QString agentId = m_agent.user.id;
  const auto renameAgent = m_parts.renameAgent;
  // The action owns copies of the function, the id and the name, so it can run on without the
  // holder.
  const Action action = [renameAgent, agentId, name] { return renameAgent(agentId, name); };
  try {
    co_await alertIfFailSync(*m_parts.feedback, this, action);
  } catch (...) {
    // Reporting the failure is left to alertIfFailSync. Ending here keeps the old name on the
    // page.
    co_return;
  }
  if (!self || self->isClosed())
    co_return;
  // Set by hand, since agent() does not feed m_name, and before the fetch, so the new name shows
  // without waiting for it.
  self->m_name = name;
  emit self->changed();
  co_await self->m_parts.fetch();
}

QCoro::Task<> AgentDetailsHolder::rulesFlow() {
  const QPointer<AgentDetailsHolder> self(this);
  const DialogRequest request{.component = kAgentRulesDialog,
                              .properties = {{QStringLiteral("rules"), rules()}}};
  const QVariant answer = co_await m_parts.dialogs->show(request);
  // Unlike a name, an empty text is a valid answer here: it clears the rules.
  if (!self || self->isClosed() || !answer.isValid())
    co_return;
  const QString text = answer.toString();
  // false means nothing was recorded. The throw comes before m_agent is changed, so the page keeps
  // the old rules and the failure goes to whoever runs the flow.
  if (!self->m_parts.setMemberRules(self->m_agent.user.id, text))
    throw std::runtime_error(pick(kRulesNeedLocalModeRu, kRulesNeedLocalModeEn).toStdString());
  // The handed agent shows the new rules too when the Bots screen does not list it.
  self->m_agent.rules = text.trimmed();
  emit self->changed();
  // Copied into the coroutine because the holder, and m_parts with it, may be destroyed during the
  // fetch; the function being run must outlive that wait.
  const auto fetch = self->m_parts.fetch;
  Feedback *feedback = self->m_parts.feedback;
  co_await fetch();
  if (self && !self->isClosed())
    feedback->notice(pick(QStringLiteral("Сохранено — бот возьмёт правила в следующем прогоне"),
                          QStringLiteral("Saved — the bot picks them up on its next run")));
}

QCoro::Task<> AgentDetailsHolder::deleteFlow() {
  const QPointer<AgentDetailsHolder> self(this);
  // Everything the deletion needs is copied first: once begun, it goes on to stop the bot and
  // remove its folder even if the page goes away meanwhile.
  const Parts parts = m_parts;
  const QString agentId = m_agent.user.id;
  const std::optional<MacBot> config = m_config;
  // The member goes first. If this throws, the local bot is neither stopped nor removed, and the
  // page stays open.
  co_await parts.deleteAgent(agentId);
  if (config) {
    const QString path = config->configPath;
    co_await parts.stopBot(path, kDeleteBotReason);
    co_await parts.deleteMacBot(path);
  }
  // A page already closed must not be closed again: an action that pops the router's top page
  // would then take away another one.
  if (self && !self->isClosed())
    parts.closePage();
}

// " 5000 " gives 5000; "", "5k", "1.5" and a number too large for 64 bits give none. The range is
// not checked here, so "0" gives 0.
std::optional<qint64> readContextTokens(const QString &text) {
  bool ok = false;
  const qint64 value = text.trimmed().toLongLong(&ok);
  return ok ? std::optional(value) : std::nullopt;
}

QString contextTokensError(const QString &text) {
  const std::optional<qint64> tokens = readContextTokens(text);
  // Both limits are allowed: 1000 and 100000 pass, 999 gives the error. An empty field is no
  // error, since it stands for no value of the bot's own.
  if (!tokens || (*tokens >= kMinProjectContextTokens && *tokens <= kMaxProjectContextTokens))
    return QString();
  return pick(QStringLiteral("Число от 1000 до 100000"), QStringLiteral("A number between 1000 and 100000"));
}

void AgentDetailsHolder::changeSettings(SaveButtonHolder *button) {
  runFlow(
      button, [this] { return settingsFlow(); }, QStringLiteral("a bot's settings"));
}

void AgentDetailsHolder::chooseDirectory() {
  // The pointer is passed as an argument, which the coroutine keeps in its frame. A capture would
  // live in the temporary lambda and be gone after the first suspension.
  runDetached(
      [](QPointer<AgentDetailsHolder> self) -> QCoro::Task<> {
        const auto pick = self->m_parts.pickDirectory;
        const std::optional<QString> folder = co_await pick();
        // No folder means the choice was cancelled. A chosen one goes only into the dialog's
        // value; the configuration changes when settingsFlow saves.
        if (self && !self->isClosed() && folder) {
          self->m_dialogWorkdir = *folder;
          emit self->dialogWorkdirChanged();
        }
      }(this),
      QStringLiteral("choosing the bot's folder"));
}

QCoro::Task<> AgentDetailsHolder::loadProviderNames() {
  const QPointer<AgentDetailsHolder> self(this);
  const auto load = m_parts.loadProviders;
  QList<ModelProvider> providers;
  try {
    providers = co_await load();
  } catch (...) {
    // The provider row then shows the provider's id.
    co_return;
  }
  if (!self || self->isClosed())
    co_return;
  self->m_providers = providers;
  emit self->changed();
}

QCoro::Task<> AgentDetailsHolder::settingsFlow() {
  // The flag bars a second run while the runners are being probed; it is cleared before the
  // settings dialog opens.
  if (m_busy || !m_config)
    co_return;
  const QPointer<AgentDetailsHolder> self(this);
  const Parts parts = m_parts;
  m_busy = true;
  emit changed();
  // The user cannot dismiss this dialog, so the flow must close it itself, by the handle kept
  // here, after success and after failure alike.
  const int progress =
      parts.dialogs->open(DialogRequest{.component = bot_setup_dialog::kRunnerProbe, .dismissable = false});
  RunnerDetection detection;
  QStringList openCodeModels;
  QList<ModelProvider> providers;
  std::exception_ptr failure;
  try {
    detection = co_await parts.detectRunners();
    // Models are asked only of "opencode"; if it is not found, the list stays empty.
    for (const auto &[runner, path] : detection.found)
      if (runner == QLatin1String("opencode"))
        openCodeModels = co_await parts.runnerModels(path);
    providers = co_await parts.loadProviders();
  } catch (...) {
    // Kept and not thrown at once, so that closing the progress dialog and clearing m_busy below
    // happen on both paths.
    failure = std::current_exception();
  }
  if (!self || self->isClosed())
    co_return;
  parts.dialogs->close(progress);
  m_busy = false;
  emit changed();
  if (failure)
    std::rethrow_exception(failure);

  // One snapshot serves the dialog and the save, even if m_config is replaced while the dialog is
  // open.
  const MacBot config = *m_config;
  QList<QPair<QString, QString>> runners = detection.found;
  const bool configuredFound = std::any_of(runners.cbegin(), runners.cend(),
                                           [&](const auto &runner) { return runner.first == config.runner; });
  // A configured runner that detection missed stays on offer if its path is known, so opening the
  // settings does not force a switch.
  if (!configuredFound && config.runnerPath && !config.runnerPath->isEmpty())
    runners.append({config.runner, *config.runnerPath});
  if (runners.isEmpty()) {
    parts.dialogs->open(DialogRequest{
        .component = bot_setup_dialog::kMessage,
        .properties = {
            {QStringLiteral("kind"), QStringLiteral("error")},
            {QStringLiteral("titleText"),
             pick(QStringLiteral("Раннер и модель"), QStringLiteral("Runner and model"))},
            {QStringLiteral("text"), pick(QStringLiteral("Не найден ни один раннер — установите Claude Code, "
                                                         "OpenCode или Codex CLI и повторите."),
                                          QStringLiteral("No runner found — install Claude Code, OpenCode or "
                                                         "Codex CLI and retry."))}}});
    co_return;
  }
  // Asked again because the list may have grown. If detection finds only "opencode" and the bot
  // runs "x", "x" is selected when its path is stored, otherwise "opencode" as the first found.
  const bool keepsRunner = std::any_of(runners.cbegin(), runners.cend(),
                                       [&](const auto &runner) { return runner.first == config.runner; });
  QVariantList runnerRows;
  for (const auto &[runner, path] : runners)
    runnerRows << QVariantMap{{QStringLiteral("name"), runner}, {QStringLiteral("path"), path}};
  // A configured provider that has gone is still offered under its id.
  if (config.provider &&
      std::none_of(providers.cbegin(), providers.cend(),
                   [&](const ModelProvider &provider) { return provider.id == *config.provider; }))
    providers.append(ModelProvider{
        .id = *config.provider, .name = *config.provider, .kind = QStringLiteral("openai-compatible")});
  const QString selected = keepsRunner ? config.runner : runners.first().first;
  const std::unique_ptr<ProviderModelPicker, DeleteLater> picker(new ProviderModelPicker);
  // C++ ownership keeps the QML engine from deleting the picker. The unique_ptr holds it until the
  // flow ends, so it outlives the wait for the dialog's answer.
  QQmlEngine::setObjectOwnership(picker.get(), QQmlEngine::CppOwnership);
  picker->setProviders(std::move(providers));
  picker->setRunner(selected);
  picker->setRunnerModels(openCodeModels);
  // The stored choice is set last, when the providers, the runner and its models are in place.
  picker->setInitial(config.provider.value_or(QString()), config.model.value_or(QString()));
  // Shown only as a hint. The field itself stays empty when the bot has no value of its own, so
  // saving it untouched does not write the default into the configuration.
  const std::optional<qint64> defaultTokens =
      parts.contextTokenDefault ? parts.contextTokenDefault() : std::nullopt;
  // Filled before the dialog opens, as the dialog gets the holder as a property. chooseDirectory
  // changes this value, and the save reads it from here and not from the answer.
  m_dialogWorkdir = config.workdir.value_or(QString());
  emit dialogWorkdirChanged();
  const DialogRequest request{
      .component = kBotSettingsDialog,
      .properties = {
          {QStringLiteral("holder"), QVariant::fromValue<QObject *>(this)},
          {QStringLiteral("runners"), runnerRows},
          {QStringLiteral("selected"), selected},
          {QStringLiteral("picker"), QVariant::fromValue<QObject *>(picker.get())},
          {QStringLiteral("tokens"), config.initialProjectContextTokens
                                         ? QString::number(*config.initialProjectContextTokens)
                                         : QString()},
          {QStringLiteral("tokensHint"),
           QString::number(defaultTokens.value_or(kDefaultProjectContextTokens))},
      }};
  const QVariant answer = co_await parts.dialogs->show(request);
  if (!self || self->isClosed() || !answer.isValid())
    co_return;
  const QVariantMap chosen = answer.toMap();
  const QString runner = chosen.value(QStringLiteral("runner")).toString();
  QString runnerPath;
  for (const auto &[name, path] : runners)
    if (name == runner)
      runnerPath = path;
  const std::optional<qint64> tokens = readContextTokens(chosen.value(QStringLiteral("tokens")).toString());
  // "8000" sets tokens to 8000 and leaves clearTokens false; an empty field gives no tokens and
  // sets clearTokens, which removes the bot's own value. A runner name not in the list would leave
  // runnerPath empty.
  const BotSettingsUpdate update{.configPath = config.configPath,
                                 .tokens = tokens,
                                 .model = chosen.value(QStringLiteral("model")).toString(),
                                 .provider = chosen.value(QStringLiteral("provider")).toString(),
                                 .clearTokens = !tokens,
                                 .runner = runner,
                                 .runnerPath = runnerPath,
                                 .workdir = self->m_dialogWorkdir};
  // Written before the restart, so the bot starts with the new settings; if the write throws, the
  // bot has not been stopped. These steps use copies only and go on even if the page closes.
  co_await parts.updateConfig(update);
  co_await parts.stopBot(config.configPath, kRestartForSettingsReason);
  co_await parts.startAll();
  // Shows the saved configuration from this machine right away, without waiting for the fetch.
  if (self && !self->isClosed())
    self->refresh();
  co_await parts.fetch();
  if (self && !self->isClosed())
    parts.feedback->notice(
        pick(QStringLiteral("Сохранено. Демоны перезапущены."), QStringLiteral("Saved. Daemons restarted.")));
}

bool AgentDetailsHolder::belongs(const MacBot &bot) const {
  const AgentView shown = agent();
  // A local bot is matched by its member id, the others by email.
  return bot.local ? bot.memberId == shown.user.id : bot.email() == shown.user.email;
}

void AgentDetailsHolder::refresh() {
  std::optional<MacBot> found;
  for (const MacBot &bot : m_parts.localMacBots())
    if (belongs(bot))
      found = bot;
  if (!found)
    return;
  // The log is read by the path just taken, which may differ from the one shown before, so the
  // configuration is replaced first.
  m_config = std::move(found);
  m_logTail = m_parts.logTail(m_config->configPath);
  emit changed();
}

void openAgentDetails(const AgentView &agent, const std::optional<MacBot> &config) {
  // The router keeps these params as they are through a rebuild. Later changes to the agent reach
  // the page through agent(), not through them.
  Router::instance().pushPage(kAgentDetailsPage, AgentDetailsHolder::pageParams(agent, config));
}

} // namespace ostrel
