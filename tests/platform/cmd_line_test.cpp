#include "platform/host_tools.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

// What cmd.exe makes of the text after "/c": carets outside quotes escape the next character;
// an unescaped special character would be acted on, which fails the test.
QString cmdPassesOn(const QString &line) {
  QString out;
  bool quoted = false;
  for (qsizetype i = 0; i < line.size(); ++i) {
    const QChar c = line.at(i);
    if (!quoted && c == QLatin1Char('^') && i + 1 < line.size()) {
      out += line.at(++i);
      continue;
    }
    if (c == QLatin1Char('"'))
      quoted = !quoted;
    else if (!quoted && QStringLiteral("&|<>()").contains(c))
      ADD_FAILURE() << "cmd.exe would act on " << c.toLatin1() << " in " << line.toStdString();
    out += c;
  }
  return out;
}

// How a Windows program splits its command line: the program name ends at the next quote or
// white space; then backslashes before a quote halve and an odd one escapes the quote.
QStringList childSplits(const QString &line) {
  QStringList argv;
  qsizetype i = 0;
  QString program;
  if (line.startsWith(QLatin1Char('"'))) {
    const qsizetype end = line.indexOf(QLatin1Char('"'), 1);
    program = line.mid(1, end - 1);
    i = end + 1;
  } else {
    while (i < line.size() && !line.at(i).isSpace())
      program += line.at(i++);
  }
  argv.append(program);
  while (i < line.size()) {
    while (i < line.size() && line.at(i).isSpace())
      ++i;
    if (i >= line.size())
      break;
    QString argument;
    bool quoted = false;
    while (i < line.size() && (quoted || !line.at(i).isSpace())) {
      qsizetype backslashes = 0;
      while (i < line.size() && line.at(i) == QLatin1Char('\\')) {
        ++backslashes;
        ++i;
      }
      if (i < line.size() && line.at(i) == QLatin1Char('"')) {
        argument += QString(backslashes / 2, QLatin1Char('\\'));
        if (backslashes % 2 == 1)
          argument += QLatin1Char('"');
        else
          quoted = !quoted;
        ++i;
      } else {
        argument += QString(backslashes, QLatin1Char('\\'));
        if (i < line.size() && (quoted || !line.at(i).isSpace()))
          argument += line.at(i++);
      }
    }
    argv.append(argument);
  }
  return argv;
}

TEST(CmdNativeArguments, EveryElementReachesTheChildUnchanged) {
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
  EXPECT_EQ(childSplits(cmdPassesOn(native->mid(3))), command);
}

TEST(CmdNativeArguments, RefusesAnElementThatCmdWouldChange) {
  for (const char *bad : {"a&b", "a|b", "a<b", "a>b", "a^b", "%PATH%", "a\nb", "a\tb"}) {
    EXPECT_FALSE(isCmdSafe(QString::fromLatin1(bad))) << bad;
    const QStringList arguments{QStringLiteral("/c"), QStringLiteral("claude"), QString::fromLatin1(bad)};
    EXPECT_EQ(cmdNativeArguments(arguments), std::nullopt) << bad;
  }
  EXPECT_TRUE(isCmdSafe(QStringLiteral("model-1:2.3/x y")));
}

} // namespace
} // namespace ostrel
