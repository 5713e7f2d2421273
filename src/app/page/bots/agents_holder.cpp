/*
 * Keeps the user's bots current, groups them by host for the view and carries out the page's
 * actions. fetch joins the API's answer with what this machine knows (bot configurations, running
 * bots, device rows) and publishes the new state through showState. After start, changes in the
 * local replica lead to another fetch through a one-shot timer, and starting, creating or deleting
 * bots ends in a fetch as well. The holder may close during a wait, so fetch looks at a QPointer
 * and isClosed before it writes the state.
 */
#include "app/page/bots/agents_holder.h"

#include "app/page/bots/agent_entries_model.h"

#include "app/agent_host/agent_service.h"
#include "app/base_url.h"
#include "app/cloud_ostrel.h"
#include "app/current_ostrel.h"
#include "app/kit/alert_if_fail.h"
#include "app/kit/app_overlay.h"
#include "app/kit/dialog_seam.h"
#include "app/l10n/app_localizations.h"
#include "app/local/local_mode.h"
#include "app/local/ostrel_event.h"
#include "app/utils/formatters.h"
#include "platform/clock.h"
#include "shared/local_ostrel.h"
#include "shared/ostrel.h"
#include "shared/utils/json.h"
#include "shared/utils/run_detached.h"

#include <map>

namespace ostrel {

// A local bot is matched by its member id, any other by email, and the first match wins. No value
// means that the bot has no configuration on this machine.
std::optional<MacBot> AgentsState::configOf(const AgentView &agent) const {
  for (const MacBot &bot : bots) {
    const bool matches = bot.local ? bot.memberId == agent.user.id : bot.email() == agent.user.email;
    if (matches)
      return bot;
  }
  return std::nullopt;
}

// Between the two ends a bar stands for 15 points: 26 to 40 give 2 and 71 to 85 give 5. The lowest
// step is wider, 6 to 25 giving 1, because for 6 the division (6 - 11) / 15 is cut to 0.
int batteryBars(qint64 level) {
  if (level <= 5)
    return 0;
  if (level > 85)
    return 6;
  return int((level - 11) / 15) + 1;
}

namespace {

const QString kVmPrefix = QStringLiteral("agent-");

AgentEntry hostHeader(const std::optional<QString> &hostId, const std::optional<DeviceRow> &row,
                      bool thisDevice, qint64 nowMs) {
  AgentEntry header;
  header.header = true;
  // The header of bots without a host carries only its flag and text; the device id, presence and
  // controls stay at their defaults.
  if (!hostId) {
    header.noDevice = true;
    header.line = pick(QStringLiteral("Без устройства"), QStringLiteral("No device"));
    return header;
  }
  // The id is the fallback label. A host with the VM prefix shows its id even when its row has a
  // name, and an empty name counts as none.
  QString label = *hostId;
  if (hostId->startsWith(kVmPrefix))
    label = pick(QStringLiteral("виртуалка"), QStringLiteral("VM")) + u' ' + *hostId;
  else if (row && row->name && !row->name->isEmpty())
    label = *row->name;
  const bool mac = row && row->platform == QStringLiteral("mac");
  header.line = (mac ? QStringLiteral("💻") : QStringLiteral("🖥")) + u' ' + label;
  if (thisDevice)
    header.line += QStringLiteral(" · ") + pick(QStringLiteral("этот Mac"), QStringLiteral("this Mac"));
  header.deviceId = *hostId;
  // This machine counts as online whatever its row says, even with no row at all.
  header.online = thisDevice || isDeviceOnline(row, nowMs);
  header.presence = devicePresenceText(row, thisDevice, nowMs);
  // The battery of an offline device is not shown. The low mark is apart from the bars: 20 and 25
  // both give one bar, but only 20 is low.
  if (header.online && row && row->battery) {
    header.battery = int(*row->battery);
    header.batteryBars = batteryBars(*row->battery);
    header.batteryLow = *row->battery <= 20;
  }
  // The controls are for other macs only. A true mac flag implies a row, so the row can be read
  // below without another test.
  if (mac && !thisDevice) {
    header.coffee = true;
    // The button and its command offer the opposite of the current state.
    if (row->caffeine) {
      header.coffeeText = pick(QStringLiteral("не спит ☕ — управлять с телефона"),
                               QStringLiteral("awake ☕ — control from your phone"));
      header.coffeeButton = pick(QStringLiteral("Уложить"), QStringLiteral("Put to sleep"));
      header.coffeeCommand = QStringLiteral("caffeine_off");
    } else {
      header.coffeeText = pick(QStringLiteral("кофе выключен"), QStringLiteral("coffee off"));
      header.coffeeButton = pick(QStringLiteral("Включить кофе"), QStringLiteral("Turn coffee on"));
      header.coffeeCommand = QStringLiteral("caffeine_on");
    }
  }
  return header;
}

} // namespace

QList<AgentEntry> groupedAgentEntries(const AgentsState &state, qint64 nowMs) {
  QList<AgentEntry> entries;
  // Before the first answer the list is empty, just as with no bots.
  if (!state.agents)
    return entries;
  // The map sorts the hosts by id, so the groups keep their order from fetch to fetch and the
  // model can update rows in place. The pointers lead into state.agents, which does not change
  // during this call.
  std::map<QString, QList<const AgentView *>> hosted;
  QList<const AgentView *> homeless;
  for (const AgentView &agent : *state.agents) {
    if (agent.host)
      hosted[*agent.host].append(&agent);
    else
      homeless.append(&agent);
  }
  const auto addGroup = [&](const std::optional<QString> &hostId, const QList<const AgentView *> &agents) {
    const std::optional<DeviceRow> row = hostId && state.devices.contains(*hostId)
                                             ? std::optional(state.devices.value(*hostId))
                                             : std::nullopt;
    // Two empty optionals compare equal, so without the first test the group with no host would
    // count as this device while the device id is unknown.
    entries.append(hostHeader(hostId, row, hostId && hostId == state.thisDeviceId, nowMs));
    for (qsizetype i = 0; i < agents.size(); ++i) {
      const AgentView &agent = *agents[i];
      AgentEntry tile;
      tile.agentId = agent.user.id;
      tile.title = displayName(agent.user);
      tile.email = agent.user.email;
      tile.onThisMachine = state.configOf(agent).has_value();
      // A divider stands between tiles, so the first one under a header has none.
      tile.divider = i > 0;
      entries.append(tile);
    }
  };
  for (const auto &[hostId, agents] : hosted)
    addGroup(hostId, agents);
  // Bots without a host come last, and their header appears only if there are some.
  if (!homeless.isEmpty())
    addGroup(std::nullopt, homeless);
  return entries;
}

QString vmBotConfig(const QString &server, const QString &token, const QString &memberId,
                    const QString &name) {
  Json config = Json::object();
  config["server"] = server.toStdString();
  config["token"] = token.toStdString();
  config["memberId"] = memberId.toStdString();
  // A blank name leaves the key out instead of writing an empty string.
  if (const QString trimmed = name.trimmed(); !trimmed.isEmpty())
    config["name"] = trimmed.toStdString();
  return QString::fromStdString(config.dump(2));
}

// One object for the whole process, made at first use and returned by reference, so that what is
// set on it is seen by later callers.
AgentsPageHooks &agentsPageHooks() {
  static AgentsPageHooks hooks;
  return hooks;
}

// The API and the base address are given as functions and so are looked up at each use, not once
// here.
AgentsHolder::AgentsHolder(QObject *parent)
    : AgentsHolder(AgentsParts{
                       .localMode = LocalMode::instance(),
                       .api = []() -> OstrelApi & { return ostrel(); },
                       .rest = cloudOstrel(),
                       .baseUrl = [] { return ostrelBaseUrl(); },
                       .agentService = AgentService::instance(),
                       .macBots = [] { return localMacBots(); },
                       .feedback = AppOverlay::instance(),
                       .hooks = agentsPageHooks(),
                       .nowMs = [] { return Clock::system().nowMs(); },
                   },
                   parent) {}

AgentsHolder::AgentsHolder(AgentsParts parts, QObject *parent)
    : ScreenHolder(parent), m_parts(std::move(parts)), m_entryModel(new AgentEntriesModel(this)) {
  // A seam of its own is made only when none was passed in; dialogs relies on one of the two being
  // there.
  if (!m_parts.dialogs)
    m_ownDialogs = std::make_unique<QuickDialogSeam>(this, this);
  // Each start of a running timer begins the delay again, so a burst of changes ends in one fetch,
  // refetchDelay after the last of them.
  m_refetch.setSingleShot(true);
  m_refetch.setInterval(m_parts.refetchDelay);
  connect(&m_refetch, &QTimer::timeout, this, [this] { fetchDetached(); });
}

AgentsHolder::~AgentsHolder() {
  close();
}

DialogSeam &AgentsHolder::dialogs() {
  return m_parts.dialogs ? *m_parts.dialogs : *m_ownDialogs;
}

// Stops what could begin a new fetch. One that is already waiting is not cancelled here; it checks
// isClosed when its answer comes.
void AgentsHolder::cancelWork() {
  m_refetch.stop();
  disconnect(m_changes);
  disconnect(m_ownerReady);
  disconnect(m_languageChange);
}

QList<AgentEntry> AgentsHolder::entries() const {
  return groupedAgentEntries(m_state, m_parts.nowMs());
}

QAbstractListModel *AgentsHolder::entryModel() const {
  return m_entryModel;
}

void AgentsHolder::showState() {
  // The rows are brought up to date before the signal, so a listener that reads the model finds
  // the new ones.
  m_entryModel->setEntries(entries());
  emit stateChanged();
}

void AgentsHolder::start() {
  if (isClosed())
    return;
  // Followed before the first fetch, so that a change arriving while it waits schedules another.
  follow();
  // A replica opened later (a first fill, a reset of the local data) is followed once its owner
  // is known.
  m_ownerReady = connect(&m_parts.localMode, &LocalMode::ownerReady, this, [this] {
    follow();
    scheduleFetch();
  });
  // The header texts are chosen while the entries are built, so a new language needs them rebuilt
  // but nothing fetched.
  m_languageChange = connect(&ActiveLocalizations::instance(), &ActiveLocalizations::changed, this,
                             &AgentsHolder::showState);
  alertIfFail(m_parts.feedback, this, [this] { return fetch(); })();
}

void AgentsHolder::refresh() {
  if (isClosed())
    return;
  alertIfFail(m_parts.feedback, this, [this] { return fetch(); })();
}

void AgentsHolder::follow() {
  Replica *const open = m_parts.localMode.replica();
  // The same replica is not subscribed to twice, which makes repeated calls harmless.
  if (!open || open == m_followed)
    return;
  // The old subscription has to go before its handle is overwritten, or it would go on scheduling
  // fetches.
  disconnect(m_changes);
  m_followed = open;
  m_changes = open->subscribeBatches(this, [this](const ReplicaChanges &) { scheduleFetch(); });
}

void AgentsHolder::scheduleFetch() {
  if (!isClosed())
    m_refetch.start();
}

void AgentsHolder::fetchDetached() {
  if (isClosed())
    return;
  // A failed later fetch keeps the last list; the detached guard logs it.
  runDetached(fetch(), QStringLiteral("bots: fetch"));
}

QCoro::Task<> AgentsHolder::fetch() {
  if (isClosed())
    co_return;
  const QPointer<AgentsHolder> self(this);
  std::optional<MyAgents> answer;
  std::exception_ptr failure;
  try {
    answer = co_await m_parts.api().getMyAgents();
  } catch (...) {
    // Kept until the holder has been checked: a failure that arrives after closing is dropped.
    failure = std::current_exception();
  }
  if (!self || self->isClosed())
    co_return;
  // A failed request is raised only while there is no list to show. Later the old bots stay and
  // the local facts below are still renewed.
  if (failure && !m_state.agents)
    std::rethrow_exception(failure);
  // Works on a copy, so that values missing from the answer keep their last state and an exception
  // on the way leaves m_state whole.
  AgentsState next = m_state;
  if (answer) {
    next.agents = answer->agents;
    if (answer->initialProjectContextTokens)
      next.contextTokenDefault = answer->initialProjectContextTokens;
  }
  next.bots = m_parts.macBots();
  next.running = m_parts.agentService.isRunning();
  // Built anew each time, so removed devices disappear. With no local API the map stays empty and
  // the headers fall back on host ids.
  next.devices.clear();
  LocalOstrel *const local = m_parts.localMode.api();
  if (local)
    for (const DeviceRow &row : local->devices())
      next.devices.insert(row.id, row);
  // Asked for until it is known, then kept.
  if (!next.thisDeviceId && local) {
    try {
      next.thisDeviceId = m_parts.localMode.deviceId();
    } catch (const std::exception &) {
      // Not ensured yet: the next fetch asks again.
    }
  }
  m_state = std::move(next);
  showState();
}

QCoro::Task<QStringList> AgentsHolder::startDaemons() {
  const QPointer<AgentsHolder> self(this);
  const QStringList lines = co_await m_parts.agentService.startAll();
  if (self && !self->isClosed())
    co_await self->fetch();
  co_return lines;
}

void AgentsHolder::startDaemonsFromPage(SaveButtonHolder *button) {
  if (isClosed())
    return;
  const Action action = [this]() -> QCoro::Task<> {
    const QPointer<AgentsHolder> self(this);
    const QStringList lines = co_await startDaemons();
    if (!self || self->isClosed())
      co_return;
    // No lines from the service counts as success; otherwise its lines are themselves the notice.
    const QString notice = lines.isEmpty()
                               ? pick(QStringLiteral("Демоны запущены"), QStringLiteral("Daemons started"))
                               : lines.join(u'\n');
    m_parts.feedback.notice(notice);
    emit daemonsStarted(notice);
  };
  if (button)
    button->press(m_parts.feedback, this, action);
  else
    alertIfFail(m_parts.feedback, this, action)();
}

QCoro::Task<> AgentsHolder::deleteAgent(QString agentId) {
  const QPointer<AgentsHolder> self(this);
  // A failed deletion goes to the caller and skips the fetch. The tile leaves the list with the
  // fetched answer, not before.
  co_await m_parts.api().deleteAgent(agentId);
  if (self && !self->isClosed())
    co_await self->fetch();
}

// Changes nothing in the list itself: the header's text and button follow the device row, which a
// later fetch reads.
void AgentsHolder::sendCoffee(const QString &deviceId, const QString &command) {
  if (isClosed())
    return;
  if (LocalOstrel *const local = m_parts.localMode.api())
    local->sendDeviceCmd(deviceId, command);
  QString notice = pick(QStringLiteral("Команда ушла — мак подтвердит, когда услышит"),
                        QStringLiteral("Command sent — the mac will confirm when it hears"));
  if (command == QStringLiteral("caffeine_on"))
    notice += QStringLiteral(" (") +
              pick(QStringLiteral("включится, когда мак проснётся"),
                   QStringLiteral("will turn on once the mac wakes up")) +
              u')';
  m_parts.feedback.notice(notice);
}

void AgentsHolder::openVmBotWizard() {
  if (isClosed())
    return;
  runDetached(vmBotWizard(), QStringLiteral("bots: bot on a VM"));
}

QCoro::Task<> AgentsHolder::vmBotWizard() {
  const QPointer<AgentsHolder> self(this);
  DialogRequest ask{.component = kVmBotDialog};
  const QVariant answer = co_await dialogs().show(std::move(ask));
  if (!self || self->isClosed())
    co_return;
  // A blank name, or an answer with no text, ends the wizard before anything is created.
  const QString name = answer.toString().trimmed();
  if (name.isEmpty())
    co_return;
  try {
    // The bot comes first, because the token is claimed for its member id.
    const CreatedAgent created = co_await m_parts.api().createAgent(name);
    // The usage event of kind "vm"; the analytics service never comes up on this host.
    ostrelEvent();
    const QString memberId = created.agent.id;
    const QString label = created.agent.getNameOrEmail();
    // The service issues the token also in local mode: the bot syncs a replica of its own.
    const QString token = co_await m_parts.rest.claimSyncAgentToken(memberId, label);
    const QString config = vmBotConfig(m_parts.baseUrl(), token, memberId, name);
    if (!self || self->isClosed())
      co_return;
    DialogRequest shown{.component = kVmConfigDialog};
    shown.properties.insert(QStringLiteral("config"), config);
    co_await dialogs().show(std::move(shown));
  } catch (...) {
    // A bot created before the failure stays.
    if (self && !self->isClosed())
      m_parts.feedback.alert(pick(QStringLiteral("Не удалось!"), QStringLiteral("Failed")),
                             failureMessage(std::current_exception()));
  }
  // Runs after a failure too, so that a bot created before it appears in the list.
  if (self && !self->isClosed())
    co_await self->fetch();
}

void AgentsHolder::openSetupWizard() {
  if (!isClosed() && m_parts.hooks.openSetupWizard)
    m_parts.hooks.openSetupWizard(*this);
}

void AgentsHolder::openBotDetails(const QString &agentId) {
  if (isClosed() || !m_parts.hooks.openBotDetails || !m_state.agents)
    return;
  // An id that the last fetched list does not hold opens nothing. The configuration passed on
  // comes from that same fetch and is absent for a bot not set up on this machine.
  for (const AgentView &agent : *m_state.agents)
    if (agent.user.id == agentId) {
      m_parts.hooks.openBotDetails(*this, agent, m_state.configOf(agent));
      return;
    }
}

} // namespace ostrel
