/*
 * Checks how configuration text becomes a MacBot, how the bots folder is listed and how the end of
 * a bot's log is read. The parsing tests pass strings only, so their paths need not exist. The
 * folder tests share the BotsFolder fixture, whose temporary home is where localMacBots() looks
 * and where addBot writes. Bad input has distinct outcomes that callers rely on: no value for text
 * that is not an object, an exception for a wrongly typed key or an unreadable log, and an empty
 * string for a log that is absent.
 */
#include "app/agent_host/mac_bot.h"

#include "agent/temp_home.h"
#include "shared/utils/errors.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

namespace ostrel {
namespace {

// Strings are trimmed, and blank or empty ones become nullopt. The missing runner falls back to
// "claude", and the unknown "extra" key is ignored. The bot's name comes from the folder in the
// path, which has to be found behind backslashes too.
TEST(MacBotParse, ReadsTheKeysByTheirRules) {
  const QString path = QStringLiteral("C:\\Users\\me\\.ostrel\\agents\\local-ABC\\config.json");
  const std::optional<MacBot> bot = MacBot::parse(
      path, QStringLiteral(R"({"server":"local","memberId":" 01ABC ","model":"  ","provider":" zai ",)"
                           R"("runnerPath":"C:\\bin\\claude.exe","workdir":"D:/src","rules":"",)"
                           R"("initialProjectContextTokens":4000,"extra":[1]})"));
  ASSERT_TRUE(bot);
  EXPECT_EQ(bot->configPath, path);
  EXPECT_EQ(bot->name, QStringLiteral("local-ABC"));
  EXPECT_EQ(bot->runner, QStringLiteral("claude"));
  EXPECT_EQ(bot->model, std::nullopt);
  EXPECT_EQ(bot->provider, QStringLiteral("zai"));
  EXPECT_EQ(bot->runnerPath, QStringLiteral("C:\\bin\\claude.exe"));
  EXPECT_EQ(bot->workdir, QStringLiteral("D:/src"));
  EXPECT_EQ(bot->rules, std::nullopt);
  EXPECT_EQ(bot->initialProjectContextTokens, 4000);
  EXPECT_TRUE(bot->local);
  EXPECT_EQ(bot->memberId, QStringLiteral("01ABC"));
  // The derived paths use forward slashes, although configPath keeps the spelling it was given.
  EXPECT_EQ(bot->folderPath(), QStringLiteral("C:/Users/me/.ostrel/agents/local-ABC"));
  EXPECT_EQ(bot->logPath(), QStringLiteral("C:/Users/me/.ostrel/agents/local-ABC/agent.log"));
  EXPECT_EQ(bot->email(), QStringLiteral("local-ABC@agents.ostrel.app"));
}

// A value that breaks the rule only leaves the count unset; the bot still parses. That is milder
// than a wrongly typed model, which raises.
TEST(MacBotParse, ContextTokensCountOnlyAsAWholeNumberOfAtLeastOne) {
  const struct {
    // Pasted into the JSON as it stands, so the entry with escaped quotes arrives as a string and
    // not as the number 4000.
    const char *value;
    std::optional<qint64> tokens;
  } cases[] = {{"1", 1},
               {"0", std::nullopt},
               {"-5", std::nullopt},
               {"\"4000\"", std::nullopt},
               {"2.5", std::nullopt},
               {"null", std::nullopt}};
  for (const auto &c : cases) {
    const std::optional<MacBot> bot =
        MacBot::parse(QStringLiteral("/a/b/config.json"),
                      QStringLiteral(R"({"runner":"codex","initialProjectContextTokens":%1})").arg(c.value));
    ASSERT_TRUE(bot) << c.value;
    EXPECT_EQ(bot->initialProjectContextTokens, c.tokens) << c.value;
    EXPECT_EQ(bot->runner, QStringLiteral("codex"));
    EXPECT_FALSE(bot->local);
  }
}

// Valid JSON such as an array or a number is treated like broken text: no bot and no exception.
TEST(MacBotParse, NotAnObjectIsNoBotAndAWrongTypeRaises) {
  for (const char *text : {"", "{broken", "[1,2]", "\"text\"", "42"})
    EXPECT_EQ(MacBot::parse(QStringLiteral("/a/b/config.json"), QString::fromLatin1(text)), std::nullopt)
        << text;
  EXPECT_THROW(MacBot::parse(QStringLiteral("/a/b/config.json"), QStringLiteral(R"({"model":7})")),
               TypeFailure);
}

// The home member is built before each test body and removed after it, so no bot folder carries
// over from one test to the next.
class BotsFolder : public ::testing::Test {
protected:
  QString agents() const { return home.path() + QStringLiteral("/.ostrel/agents"); }

  // A bot folder with `config` as its "config.json" (none: no file) and `log` as its log.
  QString addBot(const QString &folder, const std::optional<QByteArray> &config,
                 const std::optional<QByteArray> &log = std::nullopt) {
    const QString dir = agents() + u'/' + folder;
    // ASSERT_TRUE would not compile here, because it returns no value from a function that must
    // return a QString.
    EXPECT_TRUE(QDir().mkpath(dir));
    if (config)
      write(dir + QStringLiteral("/config.json"), *config);
    if (log)
      write(dir + QStringLiteral("/agent.log"), *log);
    // Returned even when no config was written, so the path may name a file that does not exist.
    return dir + QStringLiteral("/config.json");
  }
  static void write(const QString &path, const QByteArray &data) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(data);
  }

  test::TempHome home;
};

// The first check runs before the bots folder exists, which has to give an empty list. "zeta" is
// created before "alpha", so the expected result shows sorting by folder name. The wrongly typed
// config makes parse raise, yet the listing must skip it and keep the others.
TEST_F(BotsFolder, ListsTheBotsThatParseInFolderOrder) {
  EXPECT_TRUE(localMacBots().isEmpty());
  addBot(QStringLiteral("zeta"), QByteArray(R"({"runner":"opencode"})"));
  addBot(QStringLiteral("alpha"), QByteArray(R"({"server":"local","memberId":"01X"})"));
  addBot(QStringLiteral("no-config"), std::nullopt);
  addBot(QStringLiteral("broken"), QByteArray("{not json"));
  addBot(QStringLiteral("wrong-type"), QByteArray(R"({"workdir":false})"));

  const QList<MacBot> bots = localMacBots();
  ASSERT_EQ(bots.size(), 2);
  EXPECT_EQ(bots.at(0).name, QStringLiteral("alpha"));
  EXPECT_TRUE(bots.at(0).local);
  EXPECT_EQ(bots.at(1).name, QStringLiteral("zeta"));
  EXPECT_EQ(bots.at(1).runner, QStringLiteral("opencode"));
  EXPECT_EQ(bots.at(1).configPath, agents() + QStringLiteral("/zeta/config.json"));
}

// Line ends of both kinds come out as a single newline, and the final newline does not count as an
// empty last line: a limit of 2 gives "three" and "four", not "four" and a blank.
TEST_F(BotsFolder, LogTailGivesTheLastLinesOrNothing) {
  const QString withLog =
      addBot(QStringLiteral("a"), QByteArray("{}"), QByteArray("one\r\ntwo\nthree\nfour\n"));
  const QString withoutLog = addBot(QStringLiteral("b"), QByteArray("{}"));
  EXPECT_EQ(macBotLogTail(withLog, 2), QStringLiteral("three\nfour"));
  EXPECT_EQ(macBotLogTail(withLog), QStringLiteral("one\ntwo\nthree\nfour"));
  EXPECT_EQ(macBotLogTail(withoutLog), QString());
}

TEST_F(BotsFolder, AnUnreadableLogRaisesNamingIt) {
  const QString config = addBot(QStringLiteral("a"), QByteArray("{}"));
  // A folder where the log should be cannot be read as a file.
  ASSERT_TRUE(QDir().mkpath(agents() + QStringLiteral("/a/agent.log")));
  // Written as try and catch because the message is inspected too. FAIL is needed for the case
  // where nothing is thrown, which would otherwise pass.
  try {
    macBotLogTail(config);
    FAIL() << "no failure";
  } catch (const OstrelError &e) {
    EXPECT_TRUE(e.message().contains(QStringLiteral("agent.log"))) << e.what();
  }
}

} // namespace
} // namespace ostrel
