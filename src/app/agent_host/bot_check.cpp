/*
 * Runs one short conversation with a bot's runner and reports how it went. verifyBotEndToEnd
 * starts an MCP server over the open replica, writes that server's port and token into the
 * runner's MCP file, and passes the built runner to converse. There, starting the session and
 * waiting for its answer each get their own Deadline, which acts by killing the session, not by
 * cancelling the wait. The server has to outlive the conversation, so it is stopped after converse
 * has returned or thrown.
 */
#include "app/agent_host/bot_check.h"

#include "agent/claude_session.h"
#include "agent/codex_session.h"
#include "agent/local_mcp.h"
#include "agent/mcp_setup.h"
#include "agent/opencode_session.h"
#include "agent/runner/agent_runner.h"
#include "app/local/local_mode.h"
#include "shared/local_ostrel.h"
#include "shared/replica/replica.h"
#include "shared/utils/errors.h"

#include <QPointer>
#include <QTimer>

namespace ostrel {
namespace {

const QString kNoReplica = QStringLiteral("Бот — над репликой приложения: войдите в аккаунт");

// Fractions survive the conversion: 180000 ms reads "180" and 1500 ms reads "1.5".
QString seconds(std::chrono::milliseconds limit) {
  return QString::number(double(limit.count()) / 1000.0);
}

// Kills the session if it is still running when the limit passes.
class Deadline {
public:
  // The clock starts at construction, before there is a session, so the time a session needs to
  // come up counts towards the limit.
  explicit Deadline(std::chrono::milliseconds limit) {
    m_timer.setSingleShot(true);
    m_timer.setInterval(limit);
    QObject::connect(&m_timer, &QTimer::timeout, [this] {
      m_passed = true;
      if (m_session)
        m_session->kill();
    });
    m_timer.start();
  }
  // The limit may pass before a session is handed over. The timer then had nothing to kill, so the
  // kill happens here instead.
  void watch(RunnerSession &session) {
    m_session = &session;
    if (m_passed)
      session.kill();
  }
  bool passed() const { return m_passed; }

private:
  QTimer m_timer;
  // Becomes null when the session is destroyed first, so a late timeout does not touch a dead
  // object.
  QPointer<RunnerSession> m_session;
  bool m_passed = false;
};

QCoro::Task<std::unique_ptr<RunnerSession>> startSession(std::shared_ptr<const AgentRunner> runner,
                                                         QString workdir, RunnerTimings timings,
                                                         Deadline &deadline) {
  switch (runner->kind()) {
  case AgentRunner::Kind::Codex: {
    std::unique_ptr<CodexSession> session =
        co_await CodexSession::start(runner, kBotCheckPrompt, workdir, {}, std::nullopt, timings);
    co_return std::unique_ptr<RunnerSession>(std::move(session));
  }
  case AgentRunner::Kind::OpenCode: {
    // Passes the session to the deadline when it is created, so a start that hangs can be killed
    // while this coroutine still waits for it. The deadline is captured by reference and must
    // outlive the start.
    std::function<void(RunnerSession &)> onCreated = [&deadline](RunnerSession &created) {
      deadline.watch(created);
    };
    std::unique_ptr<OpenCodeSession> session = co_await OpenCodeSession::start(
        runner, kBotCheckPrompt, workdir, {}, std::nullopt, timings, onCreated);
    co_return std::unique_ptr<RunnerSession>(std::move(session));
  }
  case AgentRunner::Kind::Claude:
    break;
  }
  std::unique_ptr<ClaudeSession> session =
      co_await ClaudeSession::start(runner, kBotCheckPrompt, workdir, {}, std::nullopt, timings);
  co_return std::unique_ptr<RunnerSession>(std::move(session));
}

// Steps 3 to 5 of the check: every failure becomes the result's text.
QCoro::Task<BotCheckResult> converse(std::shared_ptr<const AgentRunner> runner, QString workdir,
                                     BotCheckParts parts) {
  std::unique_ptr<RunnerSession> session;
  try {
    {
      // The inner block destroys this deadline before the answer's begins. Otherwise its timer
      // could still fire and kill a session that started in time.
      Deadline start(parts.startLimit);
      session = co_await startSession(runner, workdir, parts.timings, start);
      // Checked even though a session came back, since the deadline may have killed it already.
      if (start.passed())
        throw OstrelError(QStringLiteral("Раннер не запустился за ") + seconds(parts.startLimit) +
                          QStringLiteral(" с"));
    }
    Deadline answer(parts.answerLimit);
    answer.watch(*session);
    co_await session->finish();
    const RunnerDoneEvent done = co_await session->done();
    // Tested before the session's own error, so a killed session is reported as a timeout and not
    // as whatever the kill left behind. Throwing here leaves the session owned, and the catch
    // block below disposes of it.
    if (answer.passed())
      throw OstrelError(QStringLiteral("Раннер не ответил за ") + seconds(parts.answerLimit) +
                        QStringLiteral(" с"));
    // Ownership passes to the event loop, which deletes the session once control returns to it, so
    // signals still in flight find a living object.
    session.release()->deleteLater();
    if (done.error)
      co_return BotCheckResult{.ok = false, .output = *done.error};
    const QString text = done.result.text.trimmed();
    // An answer of nothing but whitespace counts as a failure, with empty output.
    co_return BotCheckResult{.ok = !text.isEmpty(), .output = text};
  } catch (const std::exception &error) {
    if (session) {
      session->kill();
      // Its last signals may still be on their way.
      session.release()->deleteLater();
    }
    co_return BotCheckResult{.ok = false, .output = QString::fromUtf8(error.what())};
  }
}

} // namespace

BotCheckParts BotCheckParts::app() {
  BotCheckParts parts;
  // The replica is looked up when the check runs, not when the parts are built, so a sign-in
  // between the two is noticed.
  parts.replica = [] { return LocalMode::instance().replica(); };
  return parts;
}

QCoro::Task<BotCheckResult> verifyBotEndToEnd(BotCheck check, BotCheckParts parts) {
  Replica *replica = parts.replica ? parts.replica() : nullptr;
  if (!replica)
    co_return BotCheckResult{.ok = false, .output = kNoReplica};
  QPointer<Replica> guarded(replica);
  LocalOstrel api(*replica, check.memberId);
  // Reads the charter anew on each call. The server may call it after the replica is gone, and
  // then it gets empty text.
  McpGuideSource charter = [guarded] {
    return guarded ? guarded->getMeta(QStringLiteral("charter")).value_or(QString()) : QString();
  };
  LocalMcp mcp(api, charter, [] { return std::optional<QString>(); });
  std::optional<LocalMcpAddress> started;
  QString notStarted;
  try {
    started = co_await mcp.start();
  } catch (const std::exception &error) {
    // A server that did not start needs no stop, so this failure can return early as a result.
    notStarted = QString::fromUtf8(error.what());
  }
  if (!started)
    co_return BotCheckResult{.ok = false, .output = notStarted};
  const LocalMcpAddress address = *started;

  // C++ does not allow co_await inside a catch block. The exception is therefore kept here, the
  // server is stopped below, and only then is the exception raised again.
  std::exception_ptr failure;
  BotCheckResult result;
  try {
    const std::optional<QString> model =
        check.model.trimmed().isEmpty() ? std::nullopt : std::optional<QString>(check.model.trimmed());
    const QString url = QStringLiteral("http://127.0.0.1:") + QString::number(address.port);
    // Has to follow the server's start, because the port and token written to the file come from
    // it.
    const QString mcpPath =
        co_await writeBotMcpConfig(model, check.configPath, check.provider, check.runner, url, address.token);
    const std::optional<QString> runnerPath = check.runnerPath.trimmed().isEmpty()
                                                  ? std::nullopt
                                                  : std::optional<QString>(check.runnerPath.trimmed());
    std::shared_ptr<const AgentRunner> runner =
        AgentRunner::byName(check.runner, mcpPath, model, runnerPath, check.provider);
    result = co_await converse(runner, check.workdir, parts);
  } catch (...) {
    failure = std::current_exception();
  }
  co_await mcp.stop();
  if (failure)
    std::rethrow_exception(failure);
  co_return result;
}

} // namespace ostrel
