/*
 * Builds the shell line that opens a bot's coding assistant in a console, in a shown and a copied
 * form. The overload taking a bot reads its folder and passes what it finds to the other overload,
 * which picks the line by runner. Only codex lines carry a token, so for the other runners both
 * forms are equal.
 */
#include "app/page/agent_details/console_command.h"

#include <QFile>
#include <QRegularExpression>

namespace ostrel {
namespace {

// The pattern limits the port to five digits and the range check does the rest: 8080 passes, while
// 0 and 99999 match the pattern but are refused.
bool isLoopbackMcpUrl(const QString &url) {
  static const QRegularExpression pattern(QStringLiteral("^http://127\\.0\\.0\\.1:([0-9]{1,5})/mcp$"));
  const QRegularExpressionMatch match = pattern.match(url);
  if (!match.hasMatch())
    return false;
  const int port = match.captured(1).toInt();
  return port >= 1 && port <= 65535;
}

bool isPlainToken(const QString &token) {
  static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_-]+$"));
  return pattern.match(token).hasMatch();
}

// A word the shell takes as it is: kept; anything else in single quotes.
QString shellWord(const QString &word) {
  static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_./+-]+$"));
  if (plain.match(word).hasMatch())
    return word;
  QString quoted = word;
  // A single quote cannot be escaped inside single quotes, so each one closes the quoting, adds an
  // escaped quote and reopens it: it's becomes 'it'\''s'.
  quoted.replace(u'\'', QStringLiteral("'\\''"));
  return u'\'' + quoted + u'\'';
}

QString codexCommand(const QString &program, const QString &url, const QString &token) {
  return QStringLiteral("OSTREL_MCP_TOKEN=%1 %3 -c 'mcp_servers.ostrel.url=\"%2\"' -c "
                        "'mcp_servers.ostrel.bearer_token_env_var=\"OSTREL_MCP_TOKEN\"'")
      .arg(token, url, program);
}

} // namespace

ConsoleCommand consoleCommand(const QString &runner, const QString &folder,
                              const std::optional<CodexMcpAccess> &codexMcp,
                              const std::optional<QString> &runnerPath) {
  // Any runner name but these two is claude's, as the daemon takes it; the name is never pasted.
  const QString name = runner == QLatin1String("opencode") || runner == QLatin1String("codex")
                           ? runner
                           : QStringLiteral("claude");
  const QString program = runnerPath ? shellWord(*runnerPath) : name;
  if (runner == QLatin1String("opencode")) {
    // Both values go into one arg() call, so a "%2" inside the folder's name is not taken for a
    // placeholder.
    const QString command = QStringLiteral("OPENCODE_CONFIG=\"%1/opencode.json\" %2").arg(folder, program);
    return {command, command};
  }
  if (runner == QLatin1String("codex")) {
    if (!codexMcp || !isLoopbackMcpUrl(codexMcp->url) || !isPlainToken(codexMcp->token))
      return {program, program};
    return {codexCommand(program, codexMcp->url, kConsoleTokenMask),
            codexCommand(program, codexMcp->url, codexMcp->token)};
  }
  const QString command = QStringLiteral("%2 --mcp-config \"%1/claude-mcp.json\"").arg(folder, program);
  return {command, command};
}

ConsoleCommand consoleCommand(const MacBot &bot) {
  std::optional<CodexMcpAccess> codexMcp;
  if (bot.runner == QLatin1String("codex")) {
    QFile file(bot.folderPath() + QStringLiteral("/codex-mcp.json"));
    // A file that cannot be opened leaves the access empty, and the codex line is then the program
    // alone.
    if (file.open(QIODevice::ReadOnly))
      codexMcp = codex_runner::parseCodexMcp(file.readAll());
  }
  return consoleCommand(bot.runner, bot.folderPath(), codexMcp, bot.runnerPath);
}

} // namespace ostrel
