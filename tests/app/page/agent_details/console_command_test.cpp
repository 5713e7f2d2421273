// The console command of a bot's details: per runner, the codex token masked on screen and whole
// on the clipboard, and plain "codex" for anything a shell could misread.

#include "app/page/agent_details/console_command.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace ostrel {
namespace {

const QString kFolder = QStringLiteral("/home/u/.ostrel/agents/local-WRN2PAB5CE");
const QString kUrl = QStringLiteral("http://127.0.0.1:41234/mcp");

TEST(ConsoleCommand, ClaudeAndOpenCodeNameTheirMcpFiles) {
  EXPECT_EQ(
      consoleCommand(QStringLiteral("claude"), kFolder, std::nullopt).copied,
      QStringLiteral("claude --mcp-config \"/home/u/.ostrel/agents/local-WRN2PAB5CE/claude-mcp.json\""));
  EXPECT_EQ(
      consoleCommand(QStringLiteral("opencode"), kFolder, std::nullopt).copied,
      QStringLiteral("OPENCODE_CONFIG=\"/home/u/.ostrel/agents/local-WRN2PAB5CE/opencode.json\" opencode"));
  const ConsoleCommand claude = consoleCommand(QStringLiteral("claude"), kFolder, std::nullopt);
  EXPECT_EQ(claude.shown, claude.copied);
}

TEST(ConsoleCommand, CodexTakesOnlyALoopbackAddressAndAPlainToken) {
  const QString tail = QStringLiteral(" codex -c 'mcp_servers.ostrel.url=\"%1\"' -c "
                                      "'mcp_servers.ostrel.bearer_token_env_var=\"OSTREL_MCP_TOKEN\"'");
  const ConsoleCommand good =
      consoleCommand(QStringLiteral("codex"), kFolder, CodexMcpAccess{kUrl, QStringLiteral("tok_A-9")});
  EXPECT_EQ(good.copied, QStringLiteral("OSTREL_MCP_TOKEN=tok_A-9") + tail.arg(kUrl));
  EXPECT_EQ(good.shown, QStringLiteral("OSTREL_MCP_TOKEN=") + kConsoleTokenMask + tail.arg(kUrl));
  EXPECT_FALSE(good.shown.contains(QStringLiteral("tok_A-9")));

  const struct {
    const char *url;
    const char *token;
  } odd[] = {
      {"http://127.0.0.1:41234/mcp", "a;rm -rf ~"},
      {"http://127.0.0.1:41234/mcp", "$(id)"},
      {"http://127.0.0.1:41234/mcp", "tok'en"},
      {"http://127.0.0.1:41234/mcp'; id; '", "tok"},
      {"https://127.0.0.1:41234/mcp", "tok"},
      {"http://evil.example:41234/mcp", "tok"},
      {"http://127.0.0.1:0/mcp", "tok"},
      {"http://127.0.0.1:99999/mcp", "tok"},
      {"http://127.0.0.1/mcp", "tok"},
  };
  for (const auto &c : odd) {
    const ConsoleCommand command =
        consoleCommand(QStringLiteral("codex"), kFolder,
                       CodexMcpAccess{QString::fromUtf8(c.url), QString::fromUtf8(c.token)});
    EXPECT_EQ(command, (ConsoleCommand{QStringLiteral("codex"), QStringLiteral("codex")}))
        << c.url << " " << c.token;
  }
}

TEST(ConsoleCommand, ACodexBotReadsItsMcpFileAndAMissingOrBrokenOneGivesCodex) {
  QTemporaryDir dir;
  const QString folder = dir.filePath(QStringLiteral("local-X"));
  ASSERT_TRUE(QDir().mkpath(folder));
  MacBot bot;
  bot.configPath = folder + QStringLiteral("/config.json");
  bot.runner = QStringLiteral("codex");
  EXPECT_EQ(consoleCommand(bot).copied, QStringLiteral("codex")) << "missing";

  const auto write = [&](const QByteArray &text) {
    QFile file(folder + QStringLiteral("/codex-mcp.json"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
  };
  write("{not json");
  EXPECT_EQ(consoleCommand(bot).copied, QStringLiteral("codex")) << "broken";
  write(
      R"({"mcpServers":{"ostrel":{"url":"http://127.0.0.1:5000/mcp","headers":{"Authorization":"Bearer t1"}}}})");
  EXPECT_TRUE(consoleCommand(bot).copied.startsWith(QStringLiteral("OSTREL_MCP_TOKEN=t1 codex -c")));
}

} // namespace
} // namespace ostrel
