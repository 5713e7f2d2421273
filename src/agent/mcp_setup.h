#pragma once

#include "agent/providers.h"
#include "shared/utils/json.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <optional>

namespace ostrel {

// The "mcpServers" form of claude and codex: the bot's server "ostrel" at serverUrl + "/mcp".
Json claudeMcpFile(const QString &serverUrl, const QString &token);

// The "mcp" member of OpenCode's configuration for the same server.
Json openCodeMcpLayer(const QString &serverUrl, const QString &token);

// A copy of `config` whose "provider" object gains (or replaces) the OpenAI-compatible entry
// under `id`. The key goes into "options" only when it is not empty; "models" only when there
// are some, each listed once.
Json mergeOpenCodeProvider(Json config, const QString &apiKey, const QString &baseURL, const QString &id,
                           const QStringList &models, const QString &name);

// Waits until the MCP configuration file of `runner` is written beside the bot's "config.json"
// ("opencode.json", "codex-mcp.json", else "claude-mcp.json"), owner-only, and gives its path.
// serverUrl is "http://127.0.0.1:" + port. Fails with OstrelError when the file cannot be written.
QCoro::Task<QString> writeBotMcpConfig(std::optional<QString> model, QString configPath,
                                       std::optional<ModelProvider> provider, QString runner,
                                       QString serverUrl, QString token);

} // namespace ostrel
