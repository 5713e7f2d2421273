#pragma once

#include "agent/config.h"
#include "agent/repo_catalog.h"
#include "agent/run.h"
#include "agent/runner/agent_runner.h"
#include "agent/runner/runner_session.h"
#include "agent/sessions.h"
#include "platform/clock.h"
#include "shared/local_ostrel.h"
#include "shared/sync/sweep_gate.h"

#include <QCoro/QCoroTask>
#include <QDate>
#include <QHash>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace ostrel {

// The engine's fixed build label, shown in the start line.
inline constexpr auto kEngineBuildLabel = "3.0.0-638";

// The waits of a daemon; tests shorten them.
struct DaemonTimings {
  // The pause before a failed start-up read is tried again; none: the configuration's poll.
  std::optional<std::chrono::milliseconds> retryPause;
  std::chrono::milliseconds pulse{30'000};
  std::chrono::milliseconds killTreeWait{5'000};
  RunnerTimings runner;
};

// A source of events that each ask for a sweep: connects a callback, the connection ends with
// the returned handle.
using WakeStream = std::function<QMetaObject::Connection(QObject *context, std::function<void()> onEvent)>;

// What a daemon is built with.
struct DaemonParts {
  AgentConfig config;
  LocalOstrel *api = nullptr; // the bot's, must outlive the daemon
  std::shared_ptr<const AgentRunner> runner;
  QString configPath;
  std::shared_ptr<AttachmentFetcher> attachments;
  std::optional<QString> initialWatermark;
  std::function<void(QString)> log;
  std::function<QCoro::Task<>(QString)> onFatal;
  std::function<void(QString)> onWatermark;
  std::function<std::optional<QString>()> botRules;
  std::vector<WakeStream> wake;
  const Clock *clock = &Clock::system();
  DaemonTimings timings;
};

// The run loop of one bot: watches its inbox, keeps per-task queues, decides when a task runs
// (per-project slots, a daily budget), forwards messages into live runs and picks up runs that
// a restart cut off. Everything runs on the event loop.
class Daemon : public QObject {
  Q_OBJECT
public:
  explicit Daemon(DaemonParts parts);
  ~Daemon() override;

  // Catch-up, subscription, first sweep. Fails with the error of a refused read or when the
  // member is no bot.
  QCoro::Task<> start();
  // Ends every run: kills the live sessions (each bounded by the kill wait) and waits, within
  // the same bound, for the runs to leave; nothing touches the replica afterwards.
  QCoro::Task<> stop();
  // The owner's stop of one running task.
  void stopRun(const QString &taskKey);

  bool stopped() const { return m_stopped; }
  const QString &watermark() const { return m_watermark; }
  bool isRunning(const QString &taskKey) const { return m_running.contains(taskKey); }
  const QStringList &pending() const { return m_pending; }
  const SessionStore &sessionStore() const { return m_sessionStore; }
  // Waits until no sweep is in progress.
  QCoro::Task<> sweepsIdle();

private:
  struct Attempt;

  template <typename T> QCoro::Task<T> retry(QString name, std::function<QCoro::Task<T>()> operation);
  QCoro::Task<> sweep();
  QCoro::Task<> tryRun(QString key);
  QCoro::Task<> run(QString key, QList<RepoCandidate> catalog);
  QCoro::Task<RunnerDoneEvent> driveSession(QString key, QString prompt, QString workingDir,
                                            std::shared_ptr<QString> tail);
  QCoro::Task<std::unique_ptr<RunnerSession>> startSession(QString key, QString prompt, QString workingDir,
                                                           std::shared_ptr<QString> tail,
                                                           std::optional<QString> resumeId);
  QCoro::Task<QList<RepoCandidate>> catalog();
  QCoro::Task<TaskView> byKey(QString key);
  QCoro::Task<> deleteProgressComments(const QString &key, const QList<CommentView> &comments, bool logEach,
                                       int *deleted);
  // Raises RunStopped once the daemon is stopped, DaemonGone once it is destroyed.
  void checkpoint(const std::shared_ptr<bool> &alive) const;

  void markPending(const QString &key);
  void persistWatermark();
  void triggerSweep();
  // One sweep for the wake events of one turn of the event loop.
  void scheduleSweep();
  void log(const QString &line) const;
  bool hasNewMessages(const QString &key, const QList<CommentView> &comments) const;
  QDateTime now() const;
  std::chrono::milliseconds retryPause() const;

  AgentConfig m_config;
  LocalOstrel &m_api;
  std::shared_ptr<const AgentRunner> m_runner;
  std::shared_ptr<AttachmentFetcher> m_attachments;
  std::vector<WakeStream> m_wake;
  std::function<QCoro::Task<>(QString)> m_onFatal;
  std::function<void(QString)> m_log;
  std::optional<QString> m_initialWatermark;
  std::function<void(QString)> m_onWatermark;
  std::function<std::optional<QString>()> m_botRules;
  const Clock &m_clock;
  DaemonTimings m_timings;

  QString m_watermark = QStringLiteral("0");
  QString m_agentId;
  QString m_ownerId;
  QStringList m_pending;
  QHash<QString, QStringList> m_queued;
  QHash<QString, QStringList> m_forwarded;
  QSet<QString> m_started;
  QSet<QString> m_interrupted;
  QSet<QString> m_running;
  QHash<QString, RunnerSession *> m_sessions; // live sessions, owned by their runs
  // Sessions whose start is still waited for: a stop kills them too.
  QHash<QString, QPointer<RunnerSession>> m_starting;
  QSet<QString> m_stoppedByOwner;
  QHash<QString, std::shared_ptr<RunAttachments>> m_runFiles;
  QHash<QString, int> m_projectRuns;
  SessionStore m_sessionStore;
  std::unique_ptr<SweepGate> m_sweeps;
  std::vector<QMetaObject::Connection> m_subscriptions;
  bool m_stopped = false;
  bool m_sweepScheduled = false;
  std::optional<QList<RepoCandidate>> m_catalog;
  QString m_charter;
  QDate m_day;
  qint64 m_runsToday = 0;
  int m_activeRuns = 0;
  std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace ostrel
