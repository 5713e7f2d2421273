#pragma once

#include "app/agent_host/mac_bot.h"
#include "app/kit/feedback.h"
#include "app/kit/save_button_holder.h"
#include "app/kit/screen_holder.h"
#include "shared/model/rows.h"
#include "shared/model/views.h"

#include <QAbstractListModel>
#include <QCoro/QCoroTask>
#include <QList>
#include <QMap>
#include <QMetaObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace ostrel {

class AgentEntriesModel;
class AgentService;
class Clock;
class DialogSeam;
class LocalMode;
class Ostrel;
class OstrelApi;
class QuickDialogSeam;
class Replica;

// The quiet time after the last replica change before the bots tab reads again.
inline constexpr std::chrono::milliseconds kAgentsRefetchDelay{300};

// The two dialogs of a bot on another machine.
inline const QUrl kVmBotDialog{QStringLiteral("qrc:/Ostrel/App/page/bots/qml/VmBotDialog.qml")};
inline const QUrl kVmConfigDialog{QStringLiteral("qrc:/Ostrel/App/page/bots/qml/VmConfigDialog.qml")};

// What the bots tab shows, replaced at every fetch.
struct AgentsState {
  // None until the first fetch.
  std::optional<QList<AgentView>> agents;
  QList<MacBot> bots;
  bool running = false;
  std::optional<int> contextTokenDefault;
  QMap<QString, DeviceRow> devices;
  std::optional<QString> thisDeviceId;

  // The first configuration of this machine that belongs to the agent: a local one by its
  // member id, any other by its e-mail.
  std::optional<MacBot> configOf(const AgentView &agent) const;
};

// The bars of the battery icon for a charge level: 0 up to 5, then one more for each 15 up to
// 85, 6 above.
int batteryBars(qint64 level);

// One line of the bots list: a host's header or a bot's tile.
struct AgentEntry {
  Q_GADGET
  Q_PROPERTY(bool header MEMBER header)
  Q_PROPERTY(bool noDevice MEMBER noDevice)
  Q_PROPERTY(QString line MEMBER line)
  Q_PROPERTY(bool online MEMBER online)
  Q_PROPERTY(QString presence MEMBER presence)
  Q_PROPERTY(int battery MEMBER battery)
  Q_PROPERTY(int batteryBars MEMBER batteryBars)
  Q_PROPERTY(bool batteryLow MEMBER batteryLow)
  Q_PROPERTY(bool coffee MEMBER coffee)
  Q_PROPERTY(QString coffeeText MEMBER coffeeText)
  Q_PROPERTY(QString coffeeButton MEMBER coffeeButton)
  Q_PROPERTY(QString coffeeCommand MEMBER coffeeCommand)
  Q_PROPERTY(QString deviceId MEMBER deviceId)
  Q_PROPERTY(QString agentId MEMBER agentId)
  Q_PROPERTY(QString title MEMBER title)
  Q_PROPERTY(QString email MEMBER email)
  Q_PROPERTY(bool onThisMachine MEMBER onThisMachine)
  Q_PROPERTY(bool divider MEMBER divider)

public:
  bool header = false;
  // Header: the group of bots without a host.
  bool noDevice = false;
  // Header: icon, label and " · this Mac".
  QString line;
  bool online = false;
  QString presence;
  // Header: -1 without a level to show.
  int battery = -1;
  int batteryBars = 0;
  bool batteryLow = false;
  // Header of another Mac: the keep-awake line; `coffeeCommand` is what its button sends.
  bool coffee = false;
  QString coffeeText;
  QString coffeeButton;
  QString coffeeCommand;
  QString deviceId;
  // Tile.
  QString agentId;
  QString title;
  QString email;
  bool onThisMachine = false;
  // Tile: a thin line above it, between two tiles of one host.
  bool divider = false;

  bool operator==(const AgentEntry &) const = default;
};

// The headers and tiles of the list: groups by host id (sorted), then the bots without a host.
QList<AgentEntry> groupedAgentEntries(const AgentsState &state, qint64 nowMs);

// The configuration to paste on a machine of its own for a bot: "server", "token", "memberId" and,
// when not blank, "name", indented with two spaces.
QString vmBotConfig(const QString &server, const QString &token, const QString &memberId,
                    const QString &name);

class AgentsHolder;

// Where the tab's taps lead; the bot screens fill them.
struct AgentsPageHooks {
  std::function<void(AgentsHolder &)> openSetupWizard;
  std::function<void(AgentsHolder &, const AgentView &, const std::optional<MacBot> &)> openBotDetails;
};
// The app's hooks; empty ones do nothing.
AgentsPageHooks &agentsPageHooks();

// What the tab reads and where it goes; every reference outlives the holder.
struct AgentsParts {
  LocalMode &localMode;
  std::function<OstrelApi &()> api;
  // The service's own client: the token of a bot on another machine comes from it.
  Ostrel &rest;
  std::function<QString()> baseUrl;
  AgentService &agentService;
  std::function<QList<MacBot>()> macBots;
  Feedback &feedback;
  // Null: the holder's own seam over the page it lives in.
  DialogSeam *dialogs = nullptr;
  AgentsPageHooks hooks;
  std::function<qint64()> nowMs;
  std::chrono::milliseconds refetchDelay = kAgentsRefetchDelay;
};

// The state of the bots tab: the account's bots grouped by host, this machine's configurations,
// whether the bots run, the hosts' presence. It follows the open replica: a burst of changes
// fetches once after the quiet time, and a replica opened later (a first fill, a reset) is
// followed when its owner is known.
class AgentsHolder : public ScreenHolder {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(bool loaded READ loaded NOTIFY stateChanged)
  Q_PROPERTY(QAbstractListModel *entries READ entryModel CONSTANT)
  Q_PROPERTY(bool hasAgents READ hasAgents NOTIFY stateChanged)
  Q_PROPERTY(bool hasLocalBots READ hasLocalBots NOTIFY stateChanged)
  Q_PROPERTY(bool running READ running NOTIFY stateChanged)

public:
  // QML's: over the app's local mode, data API, REST client, bot host and overlay.
  explicit AgentsHolder(QObject *parent = nullptr);
  explicit AgentsHolder(AgentsParts parts, QObject *parent = nullptr);
  ~AgentsHolder() override;

  const AgentsState &state() const { return m_state; }
  bool loaded() const { return m_state.agents.has_value(); }
  bool hasAgents() const { return m_state.agents && !m_state.agents->isEmpty(); }
  bool hasLocalBots() const { return !m_state.bots.isEmpty(); }
  bool running() const { return m_state.running; }
  QList<AgentEntry> entries() const;
  // The list's rows as the view shows them, kept up to date with the state and the language.
  QAbstractListModel *entryModel() const;

  // The page is built: follows the replica and fetches through the failure alert.
  Q_INVOKABLE void start();
  // Pull to refresh.
  Q_INVOKABLE void refresh();
  // Reads everything again. Before the first list a failure of the bots' list goes to the
  // caller; later the previous list stays.
  QCoro::Task<> fetch();
  // Starts every local bot, fetches, and gives the lines of the bots that did not start.
  QCoro::Task<QStringList> startDaemons();
  // "Start bots": startDaemons, then its notice; a button given shows its progress meanwhile and
  // takes no second press.
  Q_INVOKABLE void startDaemonsFromPage(ostrel::SaveButtonHolder *button = nullptr);
  QCoro::Task<> deleteAgent(QString agentId);

  // The keep-awake button of another Mac's header.
  Q_INVOKABLE void sendCoffee(const QString &deviceId, const QString &command);
  // "Bot on a VM": its two dialogs, the bot and its token.
  Q_INVOKABLE void openVmBotWizard();
  QCoro::Task<> vmBotWizard();

  Q_INVOKABLE void openSetupWizard();
  Q_INVOKABLE void openBotDetails(const QString &agentId);

signals:
  void stateChanged();
  // A "Start bots" press has ended, with its notice's text (empty when it failed).
  void daemonsStarted(const QString &notice);

protected:
  void cancelWork() override;

private:
  DialogSeam &dialogs();
  void follow();
  void scheduleFetch();
  void fetchDetached();
  void showState();

  AgentsParts m_parts;
  AgentsState m_state;
  AgentEntriesModel *m_entryModel;
  std::unique_ptr<QuickDialogSeam> m_ownDialogs;
  QPointer<Replica> m_followed;
  QMetaObject::Connection m_changes;
  QMetaObject::Connection m_ownerReady;
  QMetaObject::Connection m_languageChange;
  QTimer m_refetch;
};

} // namespace ostrel

Q_DECLARE_METATYPE(ostrel::AgentEntry)
