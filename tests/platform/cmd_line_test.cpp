/*
 * Checks that a command line built for cmd.exe gives the child the same arguments, and that
 * arguments cmd would alter are refused. The round trip undoes both parsings in turn, cmd's and
 * then the child's.
 */
#include "platform/host_tools.h"

#include "support/windows_command_line.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

TEST(CmdNativeArguments, EveryElementReachesTheChildUnchanged) {
  // Covers spaces, inner and already escaped quotes, an empty element and Cyrillic text, and a
  // last backslash, which could otherwise escape its closing quote.
  const QStringList command{
      QStringLiteral("C:\\Program Files\\nodejs\\claude.cmd"),
      QStringLiteral("-p"),
      QStringLiteral("--settings={\"env\":{\"ENABLE_TOOL_SEARCH\":\"false\"},\"disableAllHooks\":true}"),
      QStringLiteral("mcp_servers.ostrel.url=\"http://127.0.0.1:4000/mcp\""),
      QStringLiteral("model_providers.p1.name=\"Acme \\\"fast\\\" (EU)!\""),
      QStringLiteral("C:\\Users\\a b\\bots\\claude-mcp.json"),
      QStringLiteral("ends with a backslash\\"),
      QStringLiteral(""),
      QStringLiteral("привет"),
  };
  const std::optional<QString> native = cmdNativeArguments(QStringList{QStringLiteral("/c")} + command);
  ASSERT_TRUE(native.has_value());
  ASSERT_TRUE(native->startsWith(QStringLiteral("/c ^\"")));
  // Skipping three characters drops "/c " and starts at the first ^".
  EXPECT_EQ(test::childSplits(test::cmdPassesOn(native->mid(3))), command);
}

TEST(CmdNativeArguments, RefusesAnElementThatCmdWouldChange) {
  for (const char *bad : {"a&b", "a|b", "a<b", "a>b", "a^b", "%PATH%", "a\nb", "a\tb"}) {
    EXPECT_FALSE(isCmdSafe(QString::fromLatin1(bad))) << bad;
    // One bad element refuses the whole line.
    const QStringList arguments{QStringLiteral("/c"), QStringLiteral("claude"), QString::fromLatin1(bad)};
    EXPECT_EQ(cmdNativeArguments(arguments), std::nullopt) << bad;
  }
  EXPECT_TRUE(isCmdSafe(QStringLiteral("model-1:2.3/x y")));
}

} // namespace
} // namespace ostrel
