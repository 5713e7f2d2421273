// The console command of a bot's details: per runner, the codex token masked on screen and whole
// on the clipboard, and plain "codex" for anything a shell could misread.

#include "app/page/agent_details/console_command.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace ostrel {
namespace {

// Stands for the folder holding a bot's configuration; the expected MCP file paths are built on
// it.
const QString kFolder = QStringLiteral("/home/u/.ostrel/agents/local-WRN2PAB5CE");
const QString kUrl = QStringLiteral("http://127.0.0.1:41234/mcp");

TEST(ConsoleCommand, ClaudeAndOpenCodeNameTheirMcpFiles) {
  EXPECT_EQ(
      consoleCommand(QStringLiteral("claude"), kFolder, std::nullopt).copied,
      QStringLiteral("claude --mcp-config \"/home/u/.ostrel/agents/local-WRN2PAB5CE/claude-mcp.json\""));
  // OpenCode gets its file through an environment variable set before the program, Claude through
  // a flag after it. Neither needs the codex access, hence the nullopt.
  EXPECT_EQ(
      consoleCommand(QStringLiteral("opencode"), kFolder, std::nullopt).copied,
      QStringLiteral("OPENCODE_CONFIG=\"/home/u/.ostrel/agents/local-WRN2PAB5CE/opencode.json\" opencode"));
  // With no token in the command there is nothing to mask, so both forms are equal.
  const ConsoleCommand claude = consoleCommand(QStringLiteral("claude"), kFolder, std::nullopt);
  EXPECT_EQ(claude.shown, claude.copied);
}

// The app installs the runners outside the user's PATH: the command starts the configured program.
TEST(ConsoleCommand, TheConfiguredRunnerPathIsTheProgramQuotedForTheShell) {
  const CodexMcpAccess access{kUrl, QStringLiteral("tok")};
  // A plain path stays bare, and one with a space goes into single quotes. An apostrophe inside
  // closes the quotes, is escaped and reopens them (`'\''`), while `$(id)` stays literal there.
  const struct {
    const char *runner;
    const char *path;
    const char *starts;
  } cases[] = {
      {"claude", "/home/u/.local/share/Ostrel/ostrel/runners/bin/claude",
       "/home/u/.local/share/Ostrel/ostrel/runners/bin/claude --mcp-config \""},
      {"opencode", "/opt/run ners/opencode",
       "OPENCODE_CONFIG=\"/home/u/.ostrel/agents/local-WRN2PAB5CE/opencode.json\" '/opt/run ners/opencode'"},
      {"codex", "/home/u/it's $(id)/codex", "OSTREL_MCP_TOKEN=tok '/home/u/it'\\''s $(id)/codex' -c "},
  };
  for (const auto &c : cases) {
    const QString path = QString::fromUtf8(c.path);
    const ConsoleCommand command = consoleCommand(QString::fromLatin1(c.runner), kFolder, access, path);
    // Only the beginning is compared, since this test is about the program's place and quoting.
    EXPECT_TRUE(command.copied.startsWith(QString::fromUtf8(c.starts))) << command.copied.toStdString();
  }
  // Without an access the codex command is the program alone, but still the configured path.
  EXPECT_EQ(consoleCommand(QStringLiteral("codex"), kFolder, std::nullopt, QStringLiteral("/r/codex")).copied,
            QStringLiteral("/r/codex"));
  // A runner name of the configuration's own is never pasted into the shell.
  EXPECT_TRUE(consoleCommand(QStringLiteral("x;id"), kFolder, std::nullopt)
                  .copied.startsWith(QStringLiteral("claude --mcp-config ")));
}

TEST(ConsoleCommand, CodexTakesOnlyALoopbackAddressAndAPlainToken) {
  // `%1` takes the address. The inner double quotes sit within single quotes, so the shell passes
  // them on to codex. The arguments name the environment variable and never hold the token.
  const QString tail = QStringLiteral(" codex -c 'mcp_servers.ostrel.url=\"%1\"' -c "
                                      "'mcp_servers.ostrel.bearer_token_env_var=\"OSTREL_MCP_TOKEN\"'");
  const ConsoleCommand good =
      consoleCommand(QStringLiteral("codex"), kFolder, CodexMcpAccess{kUrl, QStringLiteral("tok_A-9")});
  EXPECT_EQ(good.copied, QStringLiteral("OSTREL_MCP_TOKEN=tok_A-9") + tail.arg(kUrl));
  // Only the token differs between the two forms; the address stays readable on screen.
  EXPECT_EQ(good.shown, QStringLiteral("OSTREL_MCP_TOKEN=") + kConsoleTokenMask + tail.arg(kUrl));
  EXPECT_FALSE(good.shown.contains(QStringLiteral("tok_A-9")));

  // Each row spoils one half and keeps the other valid: first tokens with shell characters, then
  // addresses with a stray quote, the https scheme, a host that is not loopback, port 0, a port
  // above 65535 and no port.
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
    // One bad value drops the whole command to plain "codex", in both forms, rather than dropping
    // or quoting just that part.
    EXPECT_EQ(command, (ConsoleCommand{QStringLiteral("codex"), QStringLiteral("codex")}))
        << c.url << " " << c.token;
  }
}

TEST(ConsoleCommand, ACodexBotReadsItsMcpFileAndAMissingOrBrokenOneGivesCodex) {
  QTemporaryDir dir;
  const QString folder = dir.filePath(QStringLiteral("local-X"));
  ASSERT_TRUE(QDir().mkpath(folder));
  MacBot bot;
  // Only the path matters: its folder is where codex-mcp.json is looked for, and config.json
  // itself is never created here.
  bot.configPath = folder + QStringLiteral("/config.json");
  bot.runner = QStringLiteral("codex");
  EXPECT_EQ(consoleCommand(bot).copied, QStringLiteral("codex")) << "missing";

  // Truncating makes the second text replace the first. The file closes when the lambda returns,
  // so the content is written out before the command reads it.
  const auto write = [&](const QByteArray &text) {
    QFile file(folder + QStringLiteral("/codex-mcp.json"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
  };
  write("{not json");
  EXPECT_EQ(consoleCommand(bot).copied, QStringLiteral("codex")) << "broken";
  // The token is what follows "Bearer " in the header, so "Bearer t1" gives `OSTREL_MCP_TOKEN=t1`.
  write(
      R"({"mcpServers":{"ostrel":{"url":"http://127.0.0.1:5000/mcp","headers":{"Authorization":"Bearer t1"}}}})");
  EXPECT_TRUE(consoleCommand(bot).copied.startsWith(QStringLiteral("OSTREL_MCP_TOKEN=t1 codex -c")));
}

} // namespace
} // namespace ostrel
