#pragma once

#include "agent/runner/agent_runner.h"
#include "agent/runner/line_reader.h"
#include "agent/runner/runner_session.h"
#include "platform/process_tree.h"

#include <QDeadlineTimer>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QProcess>
#include <QSet>

#include <memory>

class QNetworkReply;

namespace ostrel {

// OpenCode's server API and the readers of its events.
namespace opencode_runner {

// One request to the server on 127.0.0.1:`port`: the decoded JSON answer, or none for an
// empty one. Fails with OstrelError on a status of 300 or more ("HTTP " + status + ": " + the
// body's first 200 characters), on no answer within `limit`, and when the server cannot be
// reached.
QCoro::Task<std::optional<Json>> serveRequest(quint16 port, QByteArray method, QString path,
                                              std::optional<Json> body, QNetworkAccessManager *client,
                                              std::chrono::milliseconds limit);
// Whether the event counts as progress of its server session.
bool progressEvent(const Json &event);
// The run's error for a permission request.
QString permissionAskReason(const Json &properties);
// The display line of a "message.part.updated" event's properties, or none.
std::optional<QString> opencodeTailLine(const Json &properties);
// The "model" member of a prompt, or none when the server could not place the model.
std::optional<Json> modelInfo(const std::optional<QString> &model, const std::optional<QString> &providerId);
// The answer of the newest assistant message with text in a message list, or none.
std::optional<QString> newestAnswer(const Json &messages);
// Whether a "session.error" event's properties tell of a context overflow.
bool overflowError(const Json &properties);
// Whether a message's info is that of a compaction's summary.
bool summaryMessage(const Json &info);
// Whether a part of an assistant message is work of the model: text or a tool call.
bool answerPart(const Json &part);

} // namespace opencode_runner

// OpenCode as a local server on a free loopback port: one server session, each user message
// posted to it, turns followed on its event stream and answers fetched from its messages.
class OpenCodeSession final : public RunnerSession {
  Q_OBJECT
public:
  // Starts the server, creates or resumes its session and posts the first prompt. Fails with
  // OstrelError when the server cannot start or does not answer in time. `onCreated` learns
  // the session before its start is waited for: a kill meanwhile ends the start at once.
  static QCoro::Task<std::unique_ptr<OpenCodeSession>>
  start(std::shared_ptr<const AgentRunner> runner, QString prompt, QString workingDirectory,
        RunTail::OnTail onTail = {}, std::optional<QString> resumeId = std::nullopt,
        RunnerTimings timings = {}, std::function<void(RunnerSession &)> onCreated = {});
  ~OpenCodeSession() override;

  void send(const QString &text) override;
  QCoro::Task<> finish() override;
  void kill() override;
  QCoro::Task<> killTree() override;
  std::optional<QString> conversationId() const override { return m_serverSessionId; }

  quint16 port() const { return m_port; }

  // Kills the process with `pid` listening on `port` when it is one of `tree`; never another.
  static QCoro::Task<> killLeftoverListener(quint16 port, QList<qint64> tree);

signals:
  void idled();

private:
  OpenCodeSession(std::shared_ptr<const AgentRunner> runner, RunTail::OnTail onTail, RunnerTimings timings);

  QCoro::Task<> connectServer(std::optional<QString> resumeId, QDeadlineTimer deadline);
  QCoro::Task<std::optional<Json>> request(QByteArray method, QString path, std::optional<Json> body,
                                           std::chrono::milliseconds limit);
  // Waits `pause` before a start probe is tried again; until the server says it listens, that
  // line ends the wait early, and an attempt given up for it is retried at once.
  QCoro::Task<> pauseBeforeRetry(std::chrono::milliseconds pause, bool wasListening);
  void onServerOutput();
  void subscribeEvents();
  // Aborts the event stream; only while its server is alive.
  void closeEventStream();
  void onEventData();
  void onEvent(const Json &event);
  QCoro::Task<> fetchTurnText();
  QCoro::Task<> postPrompt(QString text);
  QCoro::Task<> killServe(bool hard);
  // Ends the session once its last turn is answered: the server goes, without error.
  QCoro::Task<> stopAfterLastTurn();
  void killFor(const QString &reason);
  void onExit(int code);
  void closeSession(const std::optional<QString> &error);

  std::shared_ptr<const AgentRunner> m_runner;
  RunnerTimings m_timings;
  QProcess m_process;
  ProcessGroup m_group;
  quint16 m_port = 0;
  // Enough of the server's output to find a "listening" line split across two reads.
  static constexpr qsizetype kOutputTailBytes = 512;
  static constexpr std::chrono::milliseconds kListenPoll{20};
  QByteArray m_outputTail;
  bool m_listening = false;
  bool m_connecting = false;
  QString m_serverSessionId;
  QNetworkAccessManager m_client;
  QPointer<QNetworkReply> m_events;
  StreamDecoder m_eventDecoder;
  QString m_eventBuffer;
  RunTail m_tail;
  StallGuard m_stallGuard;
  QSet<QString> m_userMessages;
  QSet<QString> m_toolParts;
  QString m_lastText;
  // A "session.error" the server may still recover from: it fails the turn only at an idle
  // with no activity since.
  std::optional<QString> m_pendingError;
  // Overflow errors since the model's last answer; this many fail the run.
  static constexpr int kOverflowsWithoutAnswer = 3;
  int m_overflows = 0;
  QSet<QString> m_summaryMessages;
  std::optional<QString> m_killReason;
  std::optional<int> m_exitCode;
  bool m_sawActivity = false;
  // A prompt was posted and its turn has not gone idle yet.
  bool m_promptOutstanding = false;
  bool m_closed = false;
  bool m_finishing = false;
};

} // namespace ostrel
