#pragma once

#include "agent/providers.h"
#include "app/agent_host/bot_check.h"
#include "app/agent_host/runner_discovery.h"
#include "app/page/agent_details/agent_details_holder.h"
#include "app/page/bot_setup/bot_setup_wizard.h"
#include "app/page/bots/agents_holder.h"

#include <QPointer>

#include <functional>

namespace ostrel {

class AgentService;
class DialogSeam;
class Feedback;
class HostTools;
class LocalOstrel;
class OstrelApi;

// What the setup wizard and the bot details page work with: the app's services, or a test's.
struct BotScreenServices {
  std::function<OstrelApi &()> api;
  // Local mode's replica-backed API, or null: the rules are recorded only there.
  std::function<LocalOstrel *()> localApi;
  AgentService &agentService;
  HostTools &tools;
  Feedback &feedback;
  std::function<QCoro::Task<QList<ModelProvider>>()> loadProviders;
  RunnerProbeLimits probeLimits;
  BotCheckParts check;

  static BotScreenServices app();
};

// The runners found, in the order they are looked for, with the notes.
RunnerDetection orderedRunners(const DetectedRunners &detected);

// A wizard run's parts over the Bots tab of `holder`, its dialogs through `dialogs`.
BotSetupParts botSetupParts(QPointer<AgentsHolder> holder, DialogSeam &dialogs, BotScreenServices services);
// The details page's parts, following the Bots tab of `holder` while it is there; null
// `dialogs`: the page's own seam.
AgentDetailsHolder::Parts agentDetailsParts(QPointer<AgentsHolder> holder, DialogSeam *dialogs,
                                            BotScreenServices services, std::function<void()> closePage);

// Runs one setup wizard over the Bots tab of `holder`, with dialogs over its page; the wizard
// goes when its run ends or with the tab, its dialogs with the tab.
void runSetupWizard(AgentsHolder &holder, BotScreenServices services);

// The Bots tab's hooks: "+" and "Настроить бота" run the wizard; a tile opens the bot's details
// through `openDetails`.
AgentsPageHooks botScreenHooks(
    BotScreenServices services,
    std::function<void(AgentsHolder &, const AgentView &, const std::optional<MacBot> &)> openDetails);

// The Bots tab whose tile opened the details page last; null once that tab has gone.
QPointer<AgentsHolder> &detailsBotsTab();

// Fills the app's Bots tab hooks: the wizard over the app's services, and a tile pushing its
// bot's details page. Before the first Bots tab is built.
void installBotScreenHooks();

} // namespace ostrel
