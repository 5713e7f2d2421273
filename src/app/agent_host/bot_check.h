#pragma once

#include "agent/providers.h"
#include "agent/runner/runner_session.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

namespace ostrel {

class Replica;

// The new bot to check, as the setup wizard has configured it.
struct BotCheck {
  QString configPath;
  QString model;
  std::optional<ModelProvider> provider;
  QString runner;
  QString runnerPath;
  // The bot member the check's MCP server acts as.
  QString memberId;
  QString workdir;
};

// What the check works with; tests shorten the limits.
struct BotCheckParts {
  // The app's open replica, or null.
  std::function<Replica *()> replica;
  std::chrono::milliseconds startLimit{180'000};
  std::chrono::milliseconds answerLimit{180'000};
  RunnerTimings timings;

  // Over the app's local mode.
  static BotCheckParts app();
};

struct BotCheckResult {
  bool ok = false;
  QString output;
};

// The prompt the check sends; the expected answer is one word.
inline const QString kBotCheckPrompt =
    QStringLiteral("Это тестовая проверка настройки. Ответь одним словом: готово. Инструменты не используй.");

// Runs the bot's runner once the way the host runs it: an MCP server on 127.0.0.1 for the bot over
// the open replica, the runner's MCP file pointing at it, one session with the check prompt. ok
// when the session ends without an error and with an answer; the output is that answer, or the
// failure's text. The server stops when the check ends. Throws OstrelError only when the
// provider cannot serve the runner or the MCP file cannot be written.
QCoro::Task<BotCheckResult> verifyBotEndToEnd(BotCheck check, BotCheckParts parts = BotCheckParts::app());

} // namespace ostrel
