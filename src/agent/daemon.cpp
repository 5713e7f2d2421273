/*
 * Runs one bot: it watches the agent's inbox and decides which tasks get a runner session.
 * Daemon::start identifies the agent, catches up on what was missed and subscribes to the wake
 * streams; a wake leads through scheduleSweep and triggerSweep to sweep. That forwards messages to
 * live sessions or marks their tasks pending, then offers pending tasks to tryRun, whose end
 * triggers another sweep. Sets and hashes keyed by task key tie these steps together. Coroutines
 * may outlive the object, so they copy m_alive and test it after waits before using members.
 */
#include "agent/daemon.h"

#include "agent/daemon_internal.h"
#include "agent/prompt.h"
#include "shared/ostrel_api.h"
#include "shared/utils/errors.h"
#include "shared/utils/run_detached.h"
#include "shared/utils/task_key.h"

#include <QCoroTimer>
#include <QDateTime>
#include <QFileInfo>
#include <QPointer>

namespace ostrel {

using daemon_detail::DaemonGone;
using daemon_detail::errorText;
using daemon_detail::fencedError;

namespace {

// Kills one session's tree and counts it down; a failure is passed over.
QCoro::Task<> killSessionTree(QPointer<RunnerSession> session, std::shared_ptr<int> left) {
  try {
    // The pointer is null when the session was destroyed in the meantime; the count below must
    // fall all the same, or Daemon::stop would wait out its whole bound.
    if (session)
      co_await session->killTree();
  } catch (const std::exception &) {
    // the wait of `stop` is bounded anyway
  }
  --*left;
}

} // namespace

Daemon::Daemon(DaemonParts parts)
    : m_config(std::move(parts.config)), m_api(*parts.api), m_runner(std::move(parts.runner)),
      m_attachments(std::move(parts.attachments)), m_wake(std::move(parts.wake)),
      m_onFatal(std::move(parts.onFatal)), m_log(std::move(parts.log)),
      m_initialWatermark(std::move(parts.initialWatermark)), m_onWatermark(std::move(parts.onWatermark)),
      m_botRules(std::move(parts.botRules)), m_clock(*parts.clock), m_timings(parts.timings),
      m_sessionStore(SessionStore::forConfig(parts.configPath)) {
  // Set in the body because now() reads m_clock. Starting from today's date keeps tryRun from
  // taking the first run for a change of day.
  m_day = now().date();
}

// Suspended coroutines hold their own copies of the m_alive pointer, so the flag outlives the
// object and tells them on resuming to leave the members alone. The subscriptions are cut because
// their callbacks capture this.
Daemon::~Daemon() {
  *m_alive = false;
  for (const QMetaObject::Connection &connection : m_subscriptions)
    QObject::disconnect(connection);
}

QDateTime Daemon::now() const {
  return QDateTime::fromMSecsSinceEpoch(m_clock.nowMs());
}

// An explicit pause from the timings wins; otherwise the poll interval serves, so 10 seconds
// become 10000 ms.
std::chrono::milliseconds Daemon::retryPause() const {
  return m_timings.retryPause.value_or(std::chrono::duration_cast<std::chrono::milliseconds>(m_config.poll));
}

void Daemon::log(const QString &line) const {
  if (m_log)
    m_log(line);
}

// Keeps the order of arrival without duplicates; sweep offers the keys to tryRun in this order.
void Daemon::markPending(const QString &key) {
  if (!m_pending.contains(key))
    m_pending.append(key);
}

void Daemon::persistWatermark() {
  if (m_onWatermark)
    m_onWatermark(m_watermark);
}

void Daemon::triggerSweep() {
  if (m_stopped)
    return;
  if (!m_sweeps)
    m_sweeps = std::make_unique<SweepGate>([this] { return sweep(); });
  m_sweeps->trigger();
}

// However many wakes arrive before the posted call runs, they share one sweep. With this as the
// context object, Qt drops the call if the daemon is destroyed first.
void Daemon::scheduleSweep() {
  if (m_stopped || m_sweepScheduled)
    return;
  m_sweepScheduled = true;
  // Posted behind the events already queued: a sweep reads the inbox without waiting, so one
  // trigger per event would sweep once per change of a pulled page.
  QMetaObject::invokeMethod(
      this,
      [this] {
        // Cleared before the sweep starts, so a wake that arrives while it is waiting can post
        // another one.
        m_sweepScheduled = false;
        triggerSweep();
      },
      Qt::QueuedConnection);
}

// Returns at once when no sweep was ever triggered, as the gate is created by the first trigger.
QCoro::Task<> Daemon::sweepsIdle() {
  if (m_sweeps)
    co_await m_sweeps->idle();
}

// Meant to follow a wait. The caller's copy of the flag is tested first because m_stopped is a
// member and must not be read once the daemon is destroyed. DaemonGone lets callers leave
// silently, while a stop is raised as an ordinary error.
void Daemon::checkpoint(const std::shared_ptr<bool> &alive) const {
  if (!*alive)
    throw DaemonGone{};
  if (m_stopped)
    throw OstrelError(QStringLiteral("демон остановлен"));
}

// Repeats the operation without a limit on attempts until it succeeds or the checkpoint after the
// pause throws. Refused access and a missing object are passed to the caller at once, since
// waiting would not cure them.
template <typename T> QCoro::Task<T> Daemon::retry(QString name, std::function<QCoro::Task<T>()> operation) {
  const std::shared_ptr<bool> alive = m_alive;
  for (;;) {
    // Carries the error text out of the handler, because C++ does not allow co_await inside a
    // catch block.
    std::optional<QString> failure;
    try {
      T result = co_await operation();
      co_return result;
    } catch (const ForbiddenException &) {
      throw;
    } catch (const NotFoundException &) {
      throw;
    } catch (const std::exception &error) {
      failure = errorText(error);
    }
    log(name + QStringLiteral(": ") + *failure + QStringLiteral(" — повторю через ") +
        QString::number(m_config.poll.count()) + QStringLiteral("с"));
    const std::chrono::milliseconds pause = retryPause();
    co_await QCoro::sleepFor(pause);
    checkpoint(alive);
  }
}

QCoro::Task<> Daemon::deleteProgressComments(const QString &key, const QList<CommentView> &comments,
                                             bool logEach, int *deleted) {
  for (const CommentView &comment : comments) {
    // Both tests are needed: the bot's real answers lack the marker, and a comment by someone else
    // that happens to begin with it must stay.
    if (comment.author.id != m_agentId || !comment.message.startsWith(LocalOstrel::progressCommentMarker))
      continue;
    try {
      co_await m_api.deleteComment(comment.id);
    } catch (const std::exception &) {
      continue; // passed over: the next start tries again
    }
    // Failed deletions are not counted, which matters to start: with a count of 0 it does not
    // treat a task as interrupted.
    ++*deleted;
    if (logEach)
      log(QStringLiteral("🧹 ") + key + QStringLiteral(": убрал висячий черновик прогона"));
  }
}

QCoro::Task<> Daemon::start() {
  const std::shared_ptr<bool> alive = m_alive;
  const QString whoamiName = QStringLiteral("whoami");
  std::function<QCoro::Task<OstrelUser>()> readMe = [this] { return m_api.whoami(); };
  const OstrelUser me = co_await retry<OstrelUser>(whoamiName, readMe);
  // An account without an owner is not an agent's; m_ownerId below, which the message counts need,
  // could not be filled.
  if (!me.owner_id)
    throw OstrelError(QStringLiteral("Токен не агентский: ") + me.email +
                      QStringLiteral(". Возьмите токен, выданный при создании агента."));
  m_agentId = me.id;
  m_ownerId = *me.owner_id;
  const QString charterName = QStringLiteral("устав");
  std::function<QCoro::Task<QString>()> readCharter = [this] { return m_api.getCharter(); };
  m_charter = co_await retry<QString>(charterName, readCharter);
  co_await m_sessionStore.load();
  checkpoint(alive);

  log(QStringLiteral("Агент ") + me.getNameOrEmail() + QStringLiteral(" слушает ") + m_config.server +
      QStringLiteral(" (сборка ") + QLatin1String(kEngineBuildLabel) + QStringLiteral(", раннер ") +
      m_runner->executable() + QStringLiteral(", workdir ") +
      m_config.workdir.value_or(QStringLiteral("— не задан")) + u')');
  if (m_config.runnerPath && !QFileInfo::exists(*m_config.runnerPath))
    log(QStringLiteral("⚠ Раннер не найден: ") + *m_config.runnerPath +
        QStringLiteral(" — раннер переставлен? Обновите runnerPath в config.json."));
  m_watermark = m_initialWatermark.value_or(QStringLiteral("0"));

  // Catch-up: what arrived while the bot was down.
  const QString inboxName = QStringLiteral("инбокс");
  std::function<QCoro::Task<AgentInbox>()> readInbox = [this] { return m_api.getAgentInbox(m_watermark); };
  const AgentInbox inbox = co_await retry<AgentInbox>(inboxName, readInbox);
  if (!inbox.items.isEmpty()) {
    // The list keeps the order in which tasks first appear, which the hash would not. Messages for
    // A-1, B-2 and A-1 give the keys A-1 and B-2, so the comments of A-1 are read once.
    QStringList keys;
    QHash<QString, QString> taskIds;
    for (const AgentInboxItem &item : inbox.items) {
      const QString key = item.project_key + u'-' + QString::number(item.project_order);
      if (!keys.contains(key))
        keys.append(key);
      taskIds.insert(key, item.task_id);
    }
    for (const QString &key : keys) {
      const QString taskId = taskIds.value(key);
      QList<CommentView> comments = co_await m_api.getTaskComments(taskId);
      checkpoint(alive);
      int deleted = 0;
      co_await deleteProgressComments(key, comments, true, &deleted);
      checkpoint(alive);
      // The list was read before the deletion, so the drafts are still in it. They are taken out,
      // including those that could not be deleted, before messages since the bot's last answer are
      // counted.
      comments.removeIf([this](const CommentView &comment) {
        return comment.author.id == m_agentId &&
               comment.message.startsWith(LocalOstrel::progressCommentMarker);
      });
      const qsizetype n = messagesSinceLastAnswer(comments, m_agentId, m_ownerId).size();
      if (n > 0) {
        log(QStringLiteral("⏳ После простоя ") + key + QStringLiteral(": ждёт ответа (") +
            QString::number(n) + QStringLiteral(" сообщ.)"));
        markPending(key);
      }
    }
    // Stored only now: a crash before this point repeats the catch-up instead of losing it.
    m_watermark = inbox.items.last().id;
    persistWatermark();
  }

  const QList<AgentAssignmentItem> interrupted = co_await m_api.getAgentInterrupted();
  checkpoint(alive);
  for (const AgentAssignmentItem &item : interrupted) {
    const QString key = item.project_key + u'-' + QString::number(item.project_order);
    // The catch-up above has already queued this task and cleared its drafts.
    if (m_pending.contains(key))
      continue;
    QList<CommentView> comments = co_await m_api.getTaskComments(item.task_id);
    checkpoint(alive);
    int deleted = 0;
    co_await deleteProgressComments(key, comments, false, &deleted);
    checkpoint(alive);
    // A draft left behind is the sign that a run was cut off; without one the task is left alone.
    if (deleted == 0)
      continue;
    comments.removeIf([this](const CommentView &comment) {
      return comment.author.id == m_agentId && comment.message.startsWith(LocalOstrel::progressCommentMarker);
    });
    const qsizetype n = messagesSinceLastAnswer(comments, m_agentId, m_ownerId).size();
    log(QStringLiteral("↻ ") + key + QStringLiteral(": прогон прерван рестартом — подхватываю") +
        (n > 0 ? QStringLiteral(" (") + QString::number(n) + QStringLiteral(" сообщ.)") : QString()));
    // Marked even when no message is waiting: n serves the log line here, and the unfinished run
    // is reason enough to start again.
    m_interrupted.insert(key);
    markPending(key);
  }

  // Subscribed last, so that no wake starts a sweep while the catch-up is still setting the
  // watermark and the pending list.
  for (const WakeStream &stream : m_wake)
    m_subscriptions.push_back(stream(this, [this] { scheduleSweep(); }));
  // Takes up what the catch-up marked without waiting for a first wake.
  triggerSweep();
}

QCoro::Task<> Daemon::sweep() {
  if (m_stopped)
    co_return;
  const std::shared_ptr<bool> alive = m_alive;
  // Set in the handler and acted on after it, because m_onFatal has to be awaited.
  std::optional<QString> fatal;
  try {
    const AgentInbox inbox = co_await m_api.getAgentInbox(m_watermark);
    checkpoint(alive);
    for (const AgentInboxItem &item : inbox.items) {
      // Moves in memory with each item, while the stored value is written after the loop. A
      // restart in between therefore reads these items again.
      m_watermark = item.id;
      const QString key = item.project_key + u'-' + QString::number(item.project_order);
      RunnerSession *session = m_sessions.value(key);
      // A session that is done but still listed can take no more text, so it counts as absent and
      // the message waits in m_queued.
      if (!session || session->doneEvent()) {
        markPending(key);
        m_queued[key].append(item.message);
        continue;
      }
      log(QStringLiteral("➡ ") + key + QStringLiteral(": досылка в идущий прогон — ") +
          item.message.section(u'\n', 0, 0));
      QStringList lines;
      // Attachments are copied when the run has a folder for them and a fetcher was supplied. The
      // shared pointers keep both alive during the wait, even if the run drops its entry.
      if (const std::shared_ptr<RunAttachments> files = m_runFiles.value(key); files && m_attachments) {
        const std::shared_ptr<AttachmentFetcher> fetcher = m_attachments;
        std::function<void(QString)> logLine = [this](QString line) { log(line); };
        lines = co_await materialize(*fetcher, *files, item.attachments, logLine);
      }
      checkpoint(alive);
      // The session may have ended while the files were copied: then the next run takes the text.
      session = m_sessions.value(key);
      if (!session || session->doneEvent()) {
        markPending(key);
        m_queued[key].append(item.message);
        continue;
      }
      QString text =
          QStringLiteral(
              "Новое сообщение в чате задачи (ответь в треке через add_comment, как обычно):\n\n") +
          item.message;
      if (!lines.isEmpty())
        text += QStringLiteral("\n\nНовые вложения (положены в каталог прогона):\n") + lines.join(u'\n');
      session->send(text);
      // Recorded apart from m_queued because the live session already has this text.
      m_forwarded[key].append(item.message);
    }
    if (!inbox.items.isEmpty())
      persistWatermark();
    for (const AgentAssignmentItem &assignment : inbox.assignments) {
      const QString key = assignment.project_key + u'-' + QString::number(assignment.project_order);
      // tryRun leaves its key in m_started when the run ends, so a task that is still listed as
      // assigned does not start again at each sweep. Later messages reach it through the inbox
      // items above.
      if (m_pending.contains(key) || m_running.contains(key) || m_started.contains(key))
        continue;
      log(QStringLiteral("✉ Назначена ") + key + QStringLiteral(": ") + assignment.task_title);
      markPending(key);
    }
    // A copy, because tryRun runs up to its first wait inside this loop and removes its key from
    // m_pending on the way.
    const QStringList keys = m_pending;
    for (const QString &key : keys)
      runDetached(tryRun(key), QStringLiteral("run ") + key);
  } catch (const DaemonGone &) {
    co_return;
  } catch (const ForbiddenException &error) {
    fatal = error.message();
  } catch (const std::exception &error) {
    // After a stop the checkpoint's own error arrives here; it is expected and stays out of the
    // log.
    if (!m_stopped)
      log(QStringLiteral("sweep: ") + errorText(error));
  }
  if (fatal) {
    // Set before the callback is awaited, so triggers that come during it do nothing.
    m_stopped = true;
    const QString reason = QStringLiteral("Сервер отклонил токен агента: ") + *fatal;
    if (m_onFatal)
      co_await m_onFatal(reason);
  }
}

// Starts one task if the limits allow. The early returns for a full project or a spent budget
// leave the key in m_pending, so a later sweep offers it again.
QCoro::Task<> Daemon::tryRun(QString key) {
  if (m_running.contains(key))
    co_return;
  const QString projectKey = parseTaskKey(key).projectKey;
  // With 2 slots and two runs going, 2 >= 2 holds the third back; the sweep triggered when one of
  // them ends gives it another chance.
  if (m_config.projectSlots && m_projectRuns.value(projectKey) >= *m_config.projectSlots)
    co_return;
  const QDate today = now().date();
  if (today != m_day) {
    m_day = today;
    m_runsToday = 0;
  }
  // With a budget of 100, the run that finds the count at 99 still starts and the next one is
  // refused until the date changes.
  if (m_runsToday >= m_config.dailyRunBudget) {
    log(QStringLiteral("Дневной бюджет прогонов исчерпан — ") + key + QStringLiteral(" не запускается"));
    co_return;
  }
  // Before the first wait, so that two sweeps never start one task twice.
  m_pending.removeAll(key);
  m_running.insert(key);
  m_started.insert(key);
  ++m_projectRuns[projectKey];
  // Counted at the start, so a run that fails, or that ends in the workdir notice below, uses up
  // budget too.
  ++m_runsToday;
  ++m_activeRuns;

  const std::shared_ptr<bool> alive = m_alive;
  std::optional<QString> failure;
  try {
    const QList<RepoCandidate> repos = co_await catalog();
    checkpoint(alive);
    // One repository found or an existing plain directory is enough. Otherwise the task gets a
    // comment that names the missing setting, and no session starts.
    if (!repos.isEmpty() || (m_config.workdir && QFileInfo(*m_config.workdir).isDir())) {
      co_await run(key, repos);
    } else {
      const TaskView task = co_await byKey(key);
      checkpoint(alive);
      const QString where = m_config.workdir ? *m_config.workdir + QStringLiteral(" не существует")
                                             : QStringLiteral("не задан");
      const QString taskId = task.id.value_or(QString());
      const QString text =
          QStringLiteral("Демон: workdir ") + where +
          QStringLiteral(". Задайте каталог в конфиге (поле workdir) — git-репозиторий, каталог "
                         "с ними или просто рабочие файлы. Задача не запущена.");
      co_await m_api.comment(taskId, text);
    }
  } catch (const DaemonGone &) {
    co_return;
  } catch (const std::exception &error) {
    failure = errorText(error);
  }
  // An ordinary error can also surface after the daemon is destroyed, so the flag is tested before
  // any member is touched.
  if (!*alive)
    co_return;
  if (failure && !m_stopped) {
    log(QStringLiteral("run ") + key + QStringLiteral(": ") + *failure);
    try {
      const TaskView task = co_await byKey(key);
      const QString taskId = task.id.value_or(QString());
      const QString text = fencedError(QStringLiteral("Прогон упал с ошибкой:"), *failure);
      // Tested again because the daemon may have been stopped or destroyed while the task was
      // being read.
      if (*alive && !m_stopped)
        co_await m_api.comment(taskId, text);
    } catch (const std::exception &) {
      // passed over: the log line says it
    }
    if (!*alive)
      co_return;
  }
  // Undoes the reservation made before the first wait. The budget count and m_started stay, as
  // they record that the run took place.
  m_running.remove(key);
  // A project whose count falls from 1 to 0 loses its entry, so the hash holds just the projects
  // with runs under way.
  if (--m_projectRuns[projectKey] <= 0)
    m_projectRuns.remove(projectKey);
  --m_activeRuns;
  // The freed slot may let a waiting task start, and messages queued near the end of the run get
  // their next one. After a stop this does nothing.
  triggerSweep();
}

// Walks the workdir once and keeps the result, an empty one included, so repositories added later
// are not picked up by this cached list. Without a workdir the list is empty.
QCoro::Task<QList<RepoCandidate>> Daemon::catalog() {
  if (m_catalog)
    co_return *m_catalog;
  const std::shared_ptr<bool> alive = m_alive;
  QList<RepoCandidate> repos;
  if (m_config.workdir)
    repos = co_await discoverRepos(*m_config.workdir);
  if (!*alive)
    throw DaemonGone{};
  if (m_catalog) // another run finished the same walk meanwhile
    co_return *m_catalog;
  const QString workdir = m_config.workdir.value_or(QStringLiteral("null"));
  if (repos.isEmpty()) {
    log(QStringLiteral("Workdir ") + workdir +
        QStringLiteral(": git-репозиториев нет — прогоны работают с файлами напрямую"));
  } else {
    QStringList names;
    // Each repository is logged by its last path segment; empty segments are skipped, so
    // "C:\work\app\" gives "app".
    for (const RepoCandidate &candidate : repos)
      names.append(
          QString(candidate.path).replace(u'\\', u'/').section(u'/', -1, -1, QString::SectionSkipEmpty));
    log(QStringLiteral("Workdir ") + workdir + QStringLiteral(": репозиториев ") +
        QString::number(repos.size()) + QStringLiteral(" (") + names.join(QStringLiteral(", ")) + u')');
  }
  m_catalog = repos;
  co_return repos;
}

QCoro::Task<TaskView> Daemon::byKey(QString key) {
  const TaskKey parsed = parseTaskKey(key);
  // A key without a number cannot name a task, so it fails as not found without a request.
  if (!parsed.number)
    throw NotFoundException(QStringLiteral("задача ") + key);
  TaskView task = co_await m_api.getTaskByKey(parsed.projectKey, *parsed.number);
  co_return task;
}

bool Daemon::hasNewMessages(const QString &key, const QList<CommentView> &comments) const {
  const auto queued = m_queued.constFind(key);
  // A missing entry is passed as no list, not as an empty one, so that renderNewMessages can tell
  // the two cases apart.
  const std::optional<QStringList> texts =
      queued == m_queued.constEnd() ? std::nullopt : std::optional<QStringList>(*queued);
  return !renderNewMessages(texts, comments, m_agentId, m_ownerId).isEmpty();
}

QCoro::Task<> Daemon::stop() {
  // Set before anything else, so that no trigger starts a new sweep while the sessions are being
  // collected and killed.
  m_stopped = true;
  for (const QMetaObject::Connection &connection : m_subscriptions)
    QObject::disconnect(connection);
  m_subscriptions.clear();
  // Guarded pointers, because a session may be destroyed by its run before its turn to be killed
  // comes.
  QList<QPointer<RunnerSession>> sessions;
  for (RunnerSession *session : std::as_const(m_sessions))
    sessions.append(session);
  // Sessions that are still starting are not in m_sessions yet and would otherwise survive the
  // stop.
  sessions += m_starting.values();
  m_sessions.clear();
  m_starting.clear();
  const std::shared_ptr<bool> alive = m_alive;
  // Shared with the killing coroutines, which may go on after this method has given up waiting.
  auto left = std::make_shared<int>(int(sessions.size()));
  for (const QPointer<RunnerSession> &session : sessions)
    runDetached(killSessionTree(session, left), QStringLiteral("killTree"));
  // The runs see the stop at their next step; wait for them within the same bound.
  const auto deadline = std::chrono::steady_clock::now() + m_timings.killTreeWait;
  while (std::chrono::steady_clock::now() < deadline && (*left > 0 || m_activeRuns > 0)) {
    // The sleep hands control back to the event loop; without it neither the kills nor the ending
    // runs could make progress.
    co_await QCoro::sleepFor(std::chrono::milliseconds(10));
    if (!*alive)
      co_return;
  }
}

// Ends the current run of one task and leaves the daemon working. The slot is not freed here:
// tryRun does that when its run returns.
void Daemon::stopRun(const QString &taskKey) {
  if (!m_running.contains(taskKey))
    return;
  // Recorded before the kill, so the mark is already in place when the session ends.
  m_stoppedByOwner.insert(taskKey);
  if (RunnerSession *session = m_sessions.value(taskKey); session && !session->doneEvent())
    session->kill();
  // A session that is still starting is held apart from m_sessions and has to be killed
  // separately.
  if (const QPointer<RunnerSession> starting = m_starting.value(taskKey))
    starting->kill();
  log(QStringLiteral("⏹ ") + taskKey + QStringLiteral(": прогон остановлен владельцем (кнопка run_stop)"));
}

} // namespace ostrel
