#pragma once

#include "agent/config.h"
#include "agent/daemon.h"
#include "agent/local_mcp.h"
#include "agent/run.h"
#include "platform/clock.h"
#include "shared/local_ostrel.h"

#include <QCoro/QCoroTask>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace ostrel {

class AttachmentStore;
class DeviceHub;
class LocalMode;
class Ostrel;

// The local file of an attachment for a bot's run: the attachment store's copy, else a download
// into the store. Never fails: any problem gives none.
class EmbedAttachmentFetcher final : public AttachmentFetcher {
public:
  // `store` gives the open replica's store or null; `rest` must outlive the fetcher.
  EmbedAttachmentFetcher(std::function<AttachmentStore *()> store, Ostrel &rest);
  QCoro::Task<std::optional<QString>> localFile(AttachmentView attachment) override;

private:
  std::function<AttachmentStore *()> m_store;
  Ostrel &m_rest;
};

// What the host works with; every reference must outlive it.
struct AgentServiceParts {
  LocalMode &localMode;
  DeviceHub &deviceHub;
  // The app log's mirror of every bot line.
  std::function<void(QString)> appLog;
  std::function<AttachmentStore *()> attachmentStore;
  Ostrel &rest;
  // The bots' "config.json" paths; the bots folder's by default.
  std::function<QStringList()> configPaths = [] { return namedAgentConfigs(); };
  const Clock *clock = &Clock::system();
  // While the first fill is pending, `startAll` looks again after each pause, up to the count.
  std::chrono::milliseconds bootstrapPause{250};
  int bootstrapChecks = 480;
  DaemonTimings daemonTimings;
};

class AgentService;

// One running bot: its configuration, its data API acting as the bot, its MCP server and its
// daemon.
class BotRunner {
public:
  static QCoro::Task<std::unique_ptr<BotRunner>> start(AgentService &host, AgentConfig config,
                                                       QString configPath);
  QCoro::Task<> stop();

  const AgentConfig &config() const { return m_config; }
  Daemon &daemon() const { return *m_daemon; }

private:
  AgentConfig m_config;
  std::unique_ptr<LocalOstrel> m_api;
  std::unique_ptr<LocalMcp> m_mcp;
  std::unique_ptr<Daemon> m_daemon;
};

// The in-app host of this machine's local bots: one daemon per configuration found in the bots
// folder whose bot is not hosted on another device, over the app's one replica. It never
// restarts a bot by itself. One process-wide instance in the app; tests make their own.
class AgentService : public QObject {
  Q_OBJECT
public:
  explicit AgentService(AgentServiceParts parts);
  ~AgentService() override;

  static AgentService &instance();

  // Starts every eligible bot that is not running; one line (folder name + ": " + error) per
  // bot that did not start.
  QCoro::Task<QStringList> startAll();
  QCoro::Task<> stopBot(QString configPath, QString reason);
  QCoro::Task<> stopAll(QString reason);
  // Asks every running daemon to stop its run of that task.
  void stopRun(const QString &taskKey);
  bool isRunning() const { return !m_bots.empty(); }
  bool isBotRunning(const QString &configPath) const;

  // Writes `memberId` (and `name` when given) into a bot's configuration file.
  using ConfigWriter = std::function<void(QString memberId, std::optional<QString> name)>;
  // The configuration to start: unchanged when its member is among `liveBots` (its name written
  // into the file when missing), else rebound to the one live bot of the same name.
  static QCoro::Task<AgentConfig> rebindStaleMember(AgentConfig config, std::function<void(QString)> log,
                                                    ConfigWriter writer, QList<OstrelUser> liveBots);
  // Sets "memberId" and, when given, "name" in the file at `configPath`, keeping its other keys
  // in their order.
  static void writeConfigMember(const QString &configPath, const QString &memberId,
                                const std::optional<QString> &name);

  // One line of a bot's "agent.log", mirrored into the app log unless `mirror` is false.
  void log(const QString &configPath, const QString &text, bool mirror = true) const;
  // A daemon's fatal callback: stops its bot with the reason "фатальная ошибка: " + text, and
  // nothing starts it again before the next startAll.
  static QCoro::Task<> fatalStop(QPointer<AgentService> host, QString configPath, QString text);

private:
  friend class BotRunner;
  struct Entry {
    QString path;
    std::unique_ptr<BotRunner> runner;
  };

  QCoro::Task<AgentConfig> rebindIfStale(AgentConfig config, QString configPath);
  void watchBotMoves();
  std::unique_ptr<BotRunner> take(const QString &configPath);

  AgentServiceParts m_parts;
  std::vector<Entry> m_bots; // in start order
  QSet<QString> m_starting;  // reserved before the first wait of a start
  QPointer<Replica> m_watched;
  QMetaObject::Connection m_moves;
};

} // namespace ostrel
