/*
 * Runs the local bots inside the application. `startAll` goes through the config files, repairs a
 * stale member id, and lets `BotRunner::start` build the chain of replica API, MCP server and
 * daemon for each bot that no other device hosts. Running bots sit in `m_bots` and those being
 * started in `m_starting`, both keyed by config path. A bot leaves through `stopBot` or `stopAll`,
 * or when its member row names another host. Most steps suspend, so objects that may vanish
 * meanwhile are held by guarded pointers and checked again after each wait.
 */
#include "app/agent_host/agent_service.h"

#include "agent/mcp_setup.h"
#include "agent/owner_only_file.h"
#include "agent/providers.h"
#include "agent/runner/agent_runner.h"
#include "app/agent_host/device_hub.h"
#include "app/cloud_ostrel.h"
#include "app/local/app_log.h"
#include "app/local/attachment_service.h"
#include "app/local/local_mode.h"
#include "shared/attachments/attachment_store.h"
#include "shared/ostrel.h"
#include "shared/utils/errors.h"
#include "shared/utils/json.h"
#include "shared/utils/run_detached.h"

#include <QCoroTimer>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>

namespace ostrel {

namespace {

// The bot's folder serves as its short name: "/bots/alpha/config.json" gives "alpha".
QString folderName(const QString &configPath) {
  return QFileInfo(QFileInfo(configPath).path()).fileName();
}

QString textOf(const std::exception &error) {
  return QString::fromUtf8(error.what());
}

} // namespace

// --- EmbedAttachmentFetcher ---

EmbedAttachmentFetcher::EmbedAttachmentFetcher(std::function<AttachmentStore *()> store, Ostrel &rest)
    : m_store(std::move(store)), m_rest(rest) {}

// Every failure, from a missing store to a broken download, becomes "no file", so the caller has
// no exception to handle.
QCoro::Task<std::optional<QString>> EmbedAttachmentFetcher::localFile(AttachmentView attachment) {
  try {
    // Asked for on each call, since there may be no store at the moment.
    AttachmentStore *store = m_store ? m_store() : nullptr;
    if (!store)
      co_return std::nullopt;
    if (std::optional<QString> local = store->localFile(attachment.id))
      co_return local;
    QString downloaded = co_await downloadToLocal(*store, m_rest, attachment);
    co_return downloaded;
  } catch (const std::exception &) {
    co_return std::nullopt;
  }
}

// --- BotRunner ---

QCoro::Task<std::unique_ptr<BotRunner>> BotRunner::start(AgentService &host, AgentConfig config,
                                                         QString configPath) {
  Replica *replica = host.m_parts.localMode.replica();
  if (!replica)
    throw OstrelError(QStringLiteral("Бот — над репликой приложения: войдите в аккаунт"));
  if (!config.memberId)
    throw OstrelError(QStringLiteral("В конфиге нет memberId"));
  const QString memberId = *config.memberId;
  auto runner = std::make_unique<BotRunner>();
  runner->m_config = config;
  runner->m_api = std::make_unique<LocalOstrel>(*replica, memberId);
  // The callbacks below can be called after the replica has been closed, so they hold this guard
  // and not the raw pointer.
  QPointer<Replica> guarded(replica);
  // Read from the replica at each call, so an edited charter takes effect without restarting the
  // bot; a closed replica gives an empty text.
  McpGuideSource charter = [guarded] {
    return guarded ? guarded->getMeta(QStringLiteral("charter")).value_or(QString()) : QString();
  };
  const std::optional<QString> configRules = config.rules;
  // The rules in the member row win over those in the config file. An absent member, absent rules
  // or an empty text fall back to the config.
  McpBotRules rules = [guarded, memberId, configRules]() -> std::optional<QString> {
    if (guarded)
      if (const std::optional<MemberRow> member = guarded->member(memberId);
          member && member->rules && !member->rules->isEmpty())
        return member->rules;
    return configRules;
  };
  runner->m_mcp = std::make_unique<LocalMcp>(*runner->m_api, charter, rules);
  // Started before the assistant's config is written, because that config needs the port and the
  // token, which are known only now.
  const LocalMcpAddress address = co_await runner->m_mcp->start();

  // From here on a failure closes the MCP server again.
  std::exception_ptr failure;
  try {
    std::optional<ModelProvider> provider;
    if (config.provider) {
      const QString providerId = *config.provider;
      provider = co_await loadProvider(providerId);
    }
    const QString url = QStringLiteral("http://127.0.0.1:") + QString::number(address.port);
    const QString mcpPath =
        co_await writeBotMcpConfig(config.model, configPath, provider, config.runner, url, address.token);
    std::shared_ptr<const AgentRunner> agentRunner =
        AgentRunner::byName(config.runner, mcpPath, config.model, config.runnerPath, provider);

    // The same key is read for the starting point and written by `onWatermark`, so a restarted bot
    // goes on from the inbox position it last saved.
    const QString watermarkKey = LocalOstrel::inboxWatermarkKey(memberId);
    DaemonParts parts;
    parts.config = config;
    parts.api = runner->m_api.get();
    parts.runner = agentRunner;
    parts.configPath = configPath;
    parts.attachments =
        std::make_shared<EmbedAttachmentFetcher>(host.m_parts.attachmentStore, host.m_parts.rest);
    parts.initialWatermark = replica->getMeta(watermarkKey);
    // The daemon's callbacks hold the service only through this guard, so a late call does nothing
    // once the service is gone.
    QPointer<AgentService> hostGuard(&host);
    parts.log = [hostGuard, configPath](QString line) {
      if (hostGuard)
        hostGuard->log(configPath, line);
    };
    parts.onFatal = [hostGuard, configPath](QString text) {
      return AgentService::fatalStop(hostGuard, configPath, text);
    };
    parts.onWatermark = [guarded, watermarkKey](QString value) {
      if (guarded)
        guarded->setMeta(watermarkKey, value);
    };
    parts.botRules = rules;
    // Each batch of replica changes wakes the daemon; what changed is not passed on. With the
    // replica gone, an empty connection is returned.
    parts.wake.push_back(
        [guarded](QObject *context, std::function<void()> onEvent) -> QMetaObject::Connection {
          if (!guarded)
            return {};
          return guarded->subscribeBatches(context, [onEvent](const ReplicaChanges &) { onEvent(); });
        });
    parts.clock = host.m_parts.clock;
    parts.timings = host.m_parts.daemonTimings;
    runner->m_daemon = std::make_unique<Daemon>(std::move(parts));
    co_await runner->m_daemon->start();
    // The replica may have been closed during the waits above, and it is used directly below.
    // Throwing here also stops the daemon that has just started.
    if (!guarded)
      throw OstrelError(QStringLiteral("Бот — над репликой приложения: войдите в аккаунт"));

    // The handler is not bound to this bot: `stopRun` passes the task key in the payload to every
    // running bot, so it does not matter which bot registered it.
    host.m_parts.deviceHub.registerCmd(QStringLiteral("run_stop"),
                                       [hostGuard](const DeviceCmdRow &command) -> QCoro::Task<> {
                                         if (hostGuard)
                                           hostGuard->stopRun(command.payload);
                                         co_return;
                                       });
    // Done last, so that this device is named as the bot's host only once the daemon runs.
    // `startAll` and the move watcher compare this value with their own device id.
    runner->m_api->setMemberHost(memberId, replica->deviceId());
  } catch (...) {
    // A coroutine cannot wait inside a catch block, so the exception is carried out and rethrown
    // after the cleanup.
    failure = std::current_exception();
  }
  if (failure) {
    // The daemon exists only if the failure came after it was built; the MCP server is always
    // running at this point.
    if (runner->m_daemon)
      co_await runner->m_daemon->stop();
    co_await runner->m_mcp->stop();
    std::rethrow_exception(failure);
  }
  co_return runner;
}

QCoro::Task<> BotRunner::stop() {
  // The daemon goes first, because the assistant it runs is configured to call the MCP server.
  // Either part may be absent.
  if (m_daemon)
    co_await m_daemon->stop();
  if (m_mcp)
    co_await m_mcp->stop();
}

// --- AgentService ---

AgentService::AgentService(AgentServiceParts parts) : m_parts(std::move(parts)) {
  CaffeineService::instance();
}

AgentService::~AgentService() {
  QObject::disconnect(m_moves);
}

AgentService &AgentService::instance() {
  static AgentService service(
      AgentServiceParts{LocalMode::instance(), DeviceHub::instance(), [](QString line) { appLog(line); },
                        [] { return AttachmentService::instance().store(); }, cloudOstrel()});
  return service;
}

void AgentService::log(const QString &configPath, const QString &text, bool mirror) const {
  // Only the first 19 characters are kept, as in "2030-01-02T03:04:05", which drops a zone suffix.
  const QString stamp = QDateTime::fromMSecsSinceEpoch(m_parts.clock->nowMs()).toString(Qt::ISODate).left(19);
  QFile file(QFileInfo(configPath).path() + QStringLiteral("/agent.log"));
  // A log file that cannot be opened is skipped, and the line still reaches the application log.
  if (file.open(QIODevice::Append))
    file.write((u'[' + stamp + QStringLiteral("] ") + text + u'\n').toUtf8());
  if (mirror && m_parts.appLog)
    m_parts.appLog(QStringLiteral("бот ") + folderName(configPath) + QStringLiteral(": ") + text);
}

bool AgentService::isBotRunning(const QString &configPath) const {
  return std::any_of(m_bots.begin(), m_bots.end(),
                     [&](const Entry &entry) { return entry.path == configPath; });
}

// Takes the bot out of the list before anyone waits for its end, so a second stop of the same path
// finds nothing and the bot no longer counts as running.
std::unique_ptr<BotRunner> AgentService::take(const QString &configPath) {
  auto found = std::find_if(m_bots.begin(), m_bots.end(),
                            [&](const Entry &entry) { return entry.path == configPath; });
  if (found == m_bots.end())
    return nullptr;
  std::unique_ptr<BotRunner> runner = std::move(found->runner);
  m_bots.erase(found);
  return runner;
}

QCoro::Task<QStringList> AgentService::startAll() {
  const QPointer<AgentService> self(this);
  // The wait is bounded: after `bootstrapChecks` pauses the start goes on even if the bootstrap is
  // still pending.
  for (int check = 0; check < m_parts.bootstrapChecks && m_parts.localMode.bootstrapPending(); ++check) {
    const std::chrono::milliseconds pause = m_parts.bootstrapPause;
    co_await QCoro::sleepFor(pause);
    if (!self)
      co_return QStringList();
  }
  QStringList failures;
  QStringList paths = m_parts.configPaths();
  std::sort(paths.begin(), paths.end());
  for (const QString &path : paths) {
    // A bot in the middle of its start is not in `m_bots` yet, so both collections have to be
    // asked.
    if (isBotRunning(path) || m_starting.contains(path))
      continue;
    // Reserved before the first wait, so that overlapping calls never start it twice.
    m_starting.insert(path);
    std::optional<QString> failure;
    // One broken bot must not keep the others from starting: its error is collected and the loop
    // goes on.
    try {
      AgentConfig config = co_await AgentConfig::load(path);
      if (!self)
        co_return failures;
      // Configs that are not local are passed over without a message or a failure.
      if (config.isLocal) {
        config = co_await rebindIfStale(config, path);
        if (!self)
          co_return failures;
        // Fetched again for each bot, after the waits, because the open replica may have changed
        // since. Without a replica `member` stays empty and `BotRunner::start` reports the error.
        Replica *replica = m_parts.localMode.replica();
        std::optional<MemberRow> member =
            replica && config.memberId ? replica->member(*config.memberId) : std::nullopt;
        // A bot hosted by another device is left alone, so that two devices do not run it at once.
        // An empty host, or this device's own id, lets it start.
        if (member && member->host && !member->host->isEmpty() && *member->host != replica->deviceId()) {
          log(path, QStringLiteral("⏸ Бот работает на ") + *member->host +
                        QStringLiteral(" — embed не поднимаю"));
        } else {
          std::unique_ptr<BotRunner> runner = co_await BotRunner::start(*this, config, path);
          // With the service gone there is no list to hold the new bot, so it is stopped here
          // before its runner is destroyed.
          if (!self) {
            co_await runner->stop();
            co_return failures;
          }
          m_bots.push_back(Entry{path, std::move(runner)});
          log(path, QStringLiteral("▲ Поднимаю бота в приложении (локальный)"));
        }
      }
    } catch (const std::exception &error) {
      failure = textOf(error);
    }
    if (!self)
      co_return failures;
    // Reached after success, skip and failure alike, so a bot that failed can be tried again by
    // the next call.
    m_starting.remove(path);
    if (failure)
      failures.append(folderName(path) + QStringLiteral(": ") + *failure);
  }
  // Replaces the watcher only if the replica is a different one, so repeated starts do not pile up
  // subscriptions.
  watchBotMoves();
  co_return failures;
}

QCoro::Task<AgentConfig> AgentService::rebindIfStale(AgentConfig config, QString configPath) {
  LocalOstrel *owner = m_parts.localMode.api();
  if (!owner)
    co_return config;
  const QList<OstrelUser> participants = co_await owner->getPossibleParticipants();
  QList<OstrelUser> liveBots;
  for (const OstrelUser &user : participants) {
    // Candidates are agents that are not deleted and belong to this user or to nobody. Another
    // user's bot with the same name is thereby never taken over.
    const std::optional<MemberRow> member = owner->replica().member(user.id);
    if (member && member->kind == QStringLiteral("agent") && !member->deleted &&
        (!member->owner || *member->owner == owner->actorId()))
      liveBots.append(user);
  }
  const QPointer<AgentService> self(this);
  std::function<void(QString)> logLine = [self, configPath](QString text) {
    if (self)
      self->log(configPath, text, false);
  };
  ConfigWriter writer = [configPath](QString memberId, std::optional<QString> name) {
    writeConfigMember(configPath, memberId, name);
  };
  AgentConfig rebound = co_await rebindStaleMember(config, logLine, writer, liveBots);
  co_return rebound;
}

// Finds the bot's member again after the replica was rebuilt with new ids. A known id is kept;
// otherwise the name must match exactly one live bot. If the config says "m1" and "Helper" while
// the only "Helper" is now "m7", the config is rewritten to "m7".
QCoro::Task<AgentConfig> AgentService::rebindStaleMember(AgentConfig config, std::function<void(QString)> log,
                                                         ConfigWriter writer, QList<OstrelUser> liveBots) {
  const QString memberId = config.memberId.value_or(QString());
  for (const OstrelUser &user : liveBots) {
    if (user.id != memberId)
      continue;
    // The name is the only way to find the bot once its id is lost, so it is saved while the id
    // still works. The returned config stays unchanged.
    if (!config.name && user.name && !user.name->trimmed().isEmpty()) {
      writer(memberId, user.name);
      log(QStringLiteral("🩹 Дописал имя бота в конфиг — после пересборки реплики конфиг "
                         "перепривяжется "
                         "сам"));
    }
    co_return config;
  }
  // Neither the id nor a name leads to a member, so nothing is left to search by.
  if (!config.name)
    throw OstrelError(
        QStringLiteral("Члена ") + memberId +
        QStringLiteral(" нет в реплике, имени бота в конфиге тоже — пересоздайте бота на экране «Агенты»"));
  QList<OstrelUser> named;
  for (const OstrelUser &user : liveBots)
    if (user.name == config.name)
      named.append(user);
  if (named.isEmpty())
    throw OstrelError(QStringLiteral("Бота «") + *config.name +
                      QStringLiteral("» нет в реплике — пересоздайте его на экране «Агенты»"));
  // With two bots of one name a choice could bind the config to the wrong one, so the user has to
  // settle it.
  if (named.size() > 1)
    throw OstrelError(QStringLiteral("В реплике несколько ботов «") + *config.name +
                      QStringLiteral("» — удалите дубликат или переименуйте, потом перезапустите ботов"));
  AgentConfig rebound = config;
  rebound.memberId = named.front().id;
  rebound.server = QStringLiteral("local");
  // Written before the bot starts; if writing fails, the exception ends this start and the next
  // attempt searches again.
  writer(*rebound.memberId, rebound.name);
  log(QStringLiteral(
          "🩹 Перепривязал бота к пересобранной реплике: ") +
      memberId + QStringLiteral(" → ") + *rebound.memberId);
  co_return rebound;
}

void AgentService::writeConfigMember(const QString &configPath, const QString &memberId,
                                     const std::optional<QString> &name) {
  QFile file(configPath);
  if (!file.open(QIODevice::ReadOnly))
    throw OstrelError(QStringLiteral("Конфиг не читается: ") + configPath);
  // Parsing without exceptions gives a discarded value for malformed text, which the object check
  // below rejects, so a damaged file is never overwritten.
  Json config = Json::parse(file.readAll().toStdString(), nullptr, false);
  if (!config.is_object())
    throw OstrelError(QStringLiteral("Конфиг не JSON-объект: ") + configPath);
  // Only these fields are replaced in the parsed object, so settings this code does not know
  // survive the rewrite.
  config["memberId"] = memberId.toStdString();
  if (name)
    config["name"] = name->toStdString();
  // The file may hold the bot's token: the owner-only atomic writer, as for every such file.
  writeOwnerOnlyFile(configPath, QByteArray::fromStdString(config.dump(2)));
}

QCoro::Task<> AgentService::stopBot(QString configPath, QString reason) {
  std::unique_ptr<BotRunner> runner = take(configPath);
  if (!runner)
    co_return;
  log(configPath, QStringLiteral("⏹ ") + reason);
  co_await runner->stop();
}

QCoro::Task<> AgentService::stopAll(QString reason) {
  // The list is emptied before the first wait, so calls that arrive during the shutdown no longer
  // find these bots.
  std::vector<Entry> bots = std::move(m_bots);
  m_bots.clear();
  for (Entry &entry : bots) {
    log(entry.path, QStringLiteral("⏹ ") + reason);
    co_await entry.runner->stop();
  }
}

void AgentService::stopRun(const QString &taskKey) {
  // The key does not tell which bot works on the task, so every daemon is asked.
  for (const Entry &entry : m_bots)
    entry.runner->daemon().stopRun(taskKey);
}

// Static and given a guard, because the daemon may report its fatal error after the service has
// been destroyed.
QCoro::Task<> AgentService::fatalStop(QPointer<AgentService> host, QString configPath, QString text) {
  if (!host)
    co_return;
  const QString reason = QStringLiteral("фатальная ошибка: ") + text;
  co_await host->stopBot(configPath, reason);
}

void AgentService::watchBotMoves() {
  Replica *replica = m_parts.localMode.replica();
  if (!replica || m_watched == replica)
    return;
  // A subscription to the previous replica is dropped first, so its changes no longer stop bots.
  QObject::disconnect(m_moves);
  m_watched = replica;
  m_moves = replica->subscribeBatches(this, [this](const ReplicaChanges &changes) {
    Replica *open = m_watched.data();
    // A bot's host is a column of its member row.
    if (!open || !changes.contains(OpType::setMember))
      return;
    // Moved bots are collected first and stopped after the loop: `stopBot` erases from `m_bots`,
    // which would invalidate the running iteration. Both lists share one index, so `hosts[i]`
    // belongs to `moved[i]`.
    QStringList moved;
    QStringList hosts;
    for (const Entry &entry : m_bots) {
      const std::optional<QString> memberId = entry.runner->config().memberId;
      const std::optional<MemberRow> member = memberId ? open->member(*memberId) : std::nullopt;
      // An empty host does not count as a move, and neither does this device's own id, which
      // `BotRunner::start` writes itself.
      if (member && member->host && !member->host->isEmpty() && *member->host != open->deviceId()) {
        moved.append(entry.path);
        hosts.append(*member->host);
      }
    }
    for (qsizetype i = 0; i < moved.size(); ++i)
      runDetached(stopBot(moved[i], QStringLiteral("бот переехал на ") + hosts[i] +
                                        QStringLiteral(" — останавливаю embed-раннер")),
                  QStringLiteral("stopBot"));
  });
}

} // namespace ostrel
