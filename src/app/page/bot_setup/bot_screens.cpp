/*
 * Connects the bot screens to the app: it turns a set of services into the callback bundles that
 * the setup wizard and the details page run on, and hangs both screens on the Bots tab's hooks.
 * Small coroutines and converters at the top reshape records and keep their arguments alive across
 * waits. The tab is held through a QPointer in the callbacks, so each use tests it first and falls
 * back to doing nothing, an empty answer or a direct API call. Services are captured by value or
 * as pointers to the referenced objects, which must outlive the callbacks. The hooks have to be
 * installed before a tab uses them.
 */
#include "app/page/bot_setup/bot_screens.h"

#include "app/agent_host/agent_service.h"
#include "app/agent_host/mac_bot_files.h"
#include "app/current_ostrel.h"
#include "app/kit/app_overlay.h"
#include "app/kit/dialog_seam.h"
#include "app/local/local_mode.h"
#include "app/local/ostrel_event.h"
#include "platform/host_tools.h"
#include "shared/local_ostrel.h"
#include "shared/utils/run_detached.h"

namespace ostrel {
namespace {

// The parts below hand their work to these coroutines, which keep by value what they use: a
// part may be called from a copy that goes before the work ends. A part whose arguments are
// records is a coroutine itself: GCC 12 frees such an argument twice when a plain lambda passes
// it on to a coroutine.

QCoro::Task<RunnerDetection> detect(HostTools &tools, RunnerProbeLimits limits) {
  // The reference is used across this wait, so the HostTools object must live until the probe
  // ends; the limits are a copy in the coroutine's frame.
  const DetectedRunners detected = co_await detectRunnersDetailed(tools, limits);
  co_return orderedRunners(detected);
}

QCoro::Task<QStringList> modelsOf(QString runnerPath, RunnerProbeLimits limits) {
  QStringList models = co_await runnerModels(runnerPath, limits);
  co_return models;
}

QCoro::Task<> fetchTab(QPointer<AgentsHolder> holder) {
  // The pointer is tested when the coroutine runs, not when the callback was made, so a tab that
  // has gone turns the fetch into a no-op.
  if (holder)
    co_await holder->fetch();
}

NewMacBot newMacBot(const BotSetupConfig &config) {
  const RunnerChoice &choice = config.choice;
  // An empty model or provider string means no choice was made and becomes nullopt: a choice with
  // model "" and provider "x" gives no model and provider "x".
  return NewMacBot{
      .memberId = config.agentId,
      .model = choice.model.isEmpty() ? std::nullopt : std::optional(choice.model),
      .name = config.name,
      .provider = choice.provider.isEmpty() ? std::nullopt : std::optional(choice.provider),
      .runner = choice.runner,
      .runnerPath = choice.runnerPath,
      .workdir = config.workdir,
  };
}

// Resolves the chosen provider id to its full record, since the check takes the record while the
// config holds just the id.
BotCheck botCheck(const QString &configPath, const BotSetupConfig &config,
                  const QList<ModelProvider> &providers) {
  std::optional<ModelProvider> provider;
  // The loop runs to the end, so the last entry wins if two share an id. An id that matches none
  // leaves the provider as nullopt.
  for (const ModelProvider &known : providers)
    if (known.id == config.choice.provider)
      provider = known;
  return BotCheck{
      .configPath = configPath,
      .model = config.choice.model,
      .provider = provider,
      .runner = config.choice.runner,
      .runnerPath = config.choice.runnerPath,
      .memberId = config.agentId,
      .workdir = config.workdir,
  };
}

// Takes `api` as a function rather than a reference, so the API is looked up only on the branch
// that needs it.
QCoro::Task<> deleteAgentFrom(QPointer<AgentsHolder> holder, std::function<OstrelApi &()> api,
                              QString agentId) {
  // The Bots tab deletes and fetches; without it the member goes all the same.
  if (holder)
    co_await holder->deleteAgent(agentId);
  else
    co_await api().deleteAgent(agentId);
}

// Carries the new values and the clear flag side by side. The config's path is not part of the
// result; the caller passes it separately.
MacBotSettings macBotSettings(const BotSettingsUpdate &update) {
  return MacBotSettings{
      .contextTokens = update.tokens,
      .model = update.model,
      .provider = update.provider,
      .clearContextTokens = update.clearTokens,
      .runner = update.runner,
      .runnerPath = update.runnerPath,
      .workdir = update.workdir,
  };
}

} // namespace

// The two APIs are wrapped in functions and looked up again at each call, so a screen that stays
// open follows a change of the current one. The service, tools and feedback are references bound
// once, here. The probe limits are not named and keep their defaults.
BotScreenServices BotScreenServices::app() {
  return BotScreenServices{
      .api = []() -> OstrelApi & { return ostrel(); },
      .localApi = [] { return LocalMode::instance().api(); },
      .agentService = AgentService::instance(),
      .tools = HostTools::instance(),
      .feedback = AppOverlay::instance(),
      .loadProviders = [] { return ostrel::loadProviders(); },
      .check = BotCheckParts::app(),
  };
}

// The order matters beyond display: the wizard preselects the first entry. With known names a, b,
// c and c and a found, the result is a, c.
RunnerDetection orderedRunners(const DetectedRunners &detected) {
  RunnerDetection detection{.notes = detected.notes};
  // Walking the known names instead of the found ones sets the order, and also drops a found
  // runner whose name is not in the list.
  for (const QString &runner : kRunnerNames)
    if (detected.found.contains(runner))
      detection.found.append({runner, detected.found.value(runner)});
  return detection;
}

BotSetupParts botSetupParts(QPointer<AgentsHolder> holder, DialogSeam &dialogs, BotScreenServices services) {
  // `services` is a parameter that dies on return, but its members here are references, so these
  // addresses are those of the services themselves and stay valid in the lambdas.
  HostTools *const tools = &services.tools;
  AgentService *const agentService = &services.agentService;
  const RunnerProbeLimits limits = services.probeLimits;
  return BotSetupParts{
      .hostName = [tools] { return tools->hostName(); },
      .pickDirectory = [tools] { return tools->pickDirectory(); },
      .detectRunners = [tools, limits] { return detect(*tools, limits); },
      .runnerModels = [limits](QString runnerPath) { return modelsOf(runnerPath, limits); },
      .loadProviders = services.loadProviders,
      .createAgent = [api = services.api](QString name) { return api().createAgent(name); },
      .deleteAgent = [api = services.api](QString agentId) { return api().deleteAgent(agentId); },
      .event = [](const QString &name, const QVariantMap &parameters) { ostrelEvent(name, parameters); },
      .writeConfig = [](BotSetupConfig config) -> QCoro::Task<QString> {
        // The config is a by-value parameter of the coroutine, so it is still there after the wait
        // even if the caller's copy has gone.
        QString path = co_await writeMacBotConfig(newMacBot(config));
        co_return path;
      },
      .verify = [services](QString configPath, BotSetupConfig config,
                           QString) -> QCoro::Task<BotCheckResult> {
        // The bot works on this machine's replica: the check needs no service token.
        const QList<ModelProvider> providers = co_await services.loadProviders();
        // Providers are loaded anew for each check, so a provider id picked after a failed check
        // is resolved against the current list.
        BotCheckResult result =
            co_await verifyBotEndToEnd(botCheck(configPath, config, providers), services.check);
        co_return result;
      },
      .deleteMacBot = [](QString configPath) { return deleteMacBot(configPath); },
      .startAll = [agentService] { return agentService->startAll(); },
      .isBotRunning =
          [agentService](const QString &configPath) { return agentService->isBotRunning(configPath); },
      .fetch = [holder] { return fetchTab(holder); },
      .notice = [feedback = &services.feedback](const QString &text) { feedback->notice(text); },
      .contextShown = [holder] { return holder && !holder->isClosed(); },
      .dialogs = &dialogs,
  };
}

// Unlike the wizard's parts, these read the tab's state and follow its changes. The lambdas hold
// the QPointer, so the page may outlive the tab: lookups then answer nullopt and deletion goes
// straight to the API.
AgentDetailsHolder::Parts agentDetailsParts(QPointer<AgentsHolder> holder, DialogSeam *dialogs,
                                            BotScreenServices services, std::function<void()> closePage) {
  HostTools *const tools = &services.tools;
  AgentService *const agentService = &services.agentService;
  const RunnerProbeLimits limits = services.probeLimits;
  return AgentDetailsHolder::Parts{
      .listedAgent = [holder](const QString &agentId) -> std::optional<AgentView> {
        // The agent list is optional: until it has been loaded the answer is nullopt, the same as
        // for an id not in it. A match is returned as a copy, so later state changes do not touch
        // it.
        if (holder && holder->state().agents)
          for (const AgentView &agent : *holder->state().agents)
            if (agent.user.id == agentId)
              return agent;
        return std::nullopt;
      },
      .contextTokenDefault = [holder]() -> std::optional<qint64> {
        if (holder && holder->state().contextTokenDefault)
          return *holder->state().contextTokenDefault;
        return std::nullopt;
      },
      .followTab =
          [holder](QObject *context, std::function<void()> onChange) {
            // `context` bounds the connection: Qt drops it when either the tab or the context
            // object is destroyed, so `onChange` is not called for a page that has gone. Without a
            // tab nothing is connected.
            if (holder)
              QObject::connect(holder, &AgentsHolder::stateChanged, context, std::move(onChange));
          },
      .fetch = [holder] { return fetchTab(holder); },
      .renameAgent = [api = services.api](QString agentId,
                                          QString name) { return api().renameAgent(agentId, name); },
      .setMemberRules =
          [localApi = services.localApi](const QString &memberId, const QString &rules) {
            LocalOstrel *const local = localApi();
            if (local)
              local->setMemberRules(memberId, rules);
            // False tells the caller that there was no local API and the rules were not recorded.
            return local != nullptr;
          },
      .deleteAgent = [holder,
                      api = services.api](QString agentId) { return deleteAgentFrom(holder, api, agentId); },
      .stopBot = [agentService](QString configPath,
                                QString reason) { return agentService->stopBot(configPath, reason); },
      .deleteMacBot = [](QString configPath) { return deleteMacBot(configPath); },
      .localMacBots = [] { return localMacBots(); },
      .logTail =
          [](const QString &configPath) {
            try {
              return macBotLogTail(configPath);
            } catch (const std::exception &e) {
              // A log that cannot be read yields the exception's text in place of the tail, so the
              // caller gets a string to show either way.
              return QString::fromUtf8(e.what());
            }
          },
      .detectRunners = [tools, limits] { return detect(*tools, limits); },
      .runnerModels = [limits](QString runnerPath) { return modelsOf(runnerPath, limits); },
      .loadProviders = services.loadProviders,
      .updateConfig = [](BotSettingsUpdate update) -> QCoro::Task<> {
        // The path picks the file and the converted record says what to change in it; `update`
        // lives in the coroutine's frame until the write ends.
        co_await updateMacBotConfig(update.configPath, macBotSettings(update));
      },
      .startAll = [agentService] { return agentService->startAll(); },
      .pickDirectory = [tools] { return tools->pickDirectory(); },
      .closePage = closePage,
      .dialogs = dialogs,
      .feedback = &services.feedback,
  };
}

void runSetupWizard(AgentsHolder &holder, BotScreenServices services) {
  // The seam finds the tab's page from the tab and stays with it: the closing dialog of a run
  // is still open when the run's wizard goes. One serves every run over that tab.
  const QString seamName = QStringLiteral("botSetupDialogs");
  // Looks among direct children only, so a seam of the same name deeper in the tree is not taken
  // by mistake.
  auto *seam = holder.findChild<QuickDialogSeam *>(seamName, Qt::FindDirectChildrenOnly);
  if (!seam) {
    seam = new QuickDialogSeam(&holder, &holder);
    seam->setObjectName(seamName);
  }
  // The tab is the wizard's parent, so closing the tab in mid-run destroys the wizard. The
  // coroutines in the wizard therefore test a QPointer to themselves after their waits.
  auto *wizard = new BotSetupWizard(botSetupParts(&holder, *seam, services), &holder);
  // The wizard is passed as an argument, not captured: arguments are copied into the coroutine's
  // frame, while captures would die with the temporary lambda at the first wait.
  runDetached(
      [](QPointer<BotSetupWizard> wizard) -> QCoro::Task<> {
        co_await wizard->run();
        // The tab may have destroyed the wizard during the run; the QPointer is then null and it
        // is not deleted a second time.
        if (wizard)
          wizard->deleteLater();
      }(wizard),
      QStringLiteral("the bot setup wizard"));
}

AgentsPageHooks botScreenHooks(
    BotScreenServices services,
    std::function<void(AgentsHolder &, const AgentView &, const std::optional<MacBot> &)> openDetails) {
  return AgentsPageHooks{
      .openSetupWizard = [services](AgentsHolder &holder) { runSetupWizard(holder, services); },
      .openBotDetails = std::move(openDetails),
  };
}

QPointer<AgentsHolder> &detailsBotsTab() {
  // Starts null and lives for the whole process. Callers get a reference, so they can assign the
  // tab as well as read it.
  static QPointer<AgentsHolder> tab;
  return tab;
}

void installBotScreenHooks() {
  agentsPageHooks() =
      botScreenHooks(BotScreenServices::app(),
                     [](AgentsHolder &holder, const AgentView &agent, const std::optional<MacBot> &config) {
                       // Recorded before the page is opened, so whatever opening it runs can
                       // already read the tab.
                       detailsBotsTab() = &holder;
                       openAgentDetails(agent, config);
                     });
}

} // namespace ostrel
