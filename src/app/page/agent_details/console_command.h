#pragma once

#include "agent/codex_session.h"
#include "app/agent_host/mac_bot.h"

#include <QString>

#include <optional>

namespace ostrel {

// What stands for the bot's token in the command the page shows.
inline const QString kConsoleTokenMask = QStringLiteral("••••••••");

// The command that opens a console session of a bot's coding assistant on its MCP server: as the
// page shows it (the token masked) and as the copy button copies it.
struct ConsoleCommand {
  QString shown;
  QString copied;

  bool operator==(const ConsoleCommand &) const = default;
};

// The command for `runner` in the bot's folder; `codexMcp` is what the folder's "codex-mcp.json"
// holds. It starts the program at `runnerPath`, quoted for the shell, or else the runner's name
// (the app installs the runners where the user's PATH does not look). The line is pasted into a
// shell: a codex command is built only from the loopback address "http://127.0.0.1:<port>/mcp"
// and a token of letters, digits, "_" and "-", else it is the program alone.
ConsoleCommand consoleCommand(const QString &runner, const QString &folder,
                              const std::optional<CodexMcpAccess> &codexMcp,
                              const std::optional<QString> &runnerPath = std::nullopt);

// The same for a configured bot, reading its "codex-mcp.json" now.
ConsoleCommand consoleCommand(const MacBot &bot);

} // namespace ostrel
