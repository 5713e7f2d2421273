/*
 * Checks how a bot's JSON config is found, listed, named and loaded. A test writes raw JSON into a
 * folder under agentsDir() and passes the returned path to AgentConfig::load, whose task runTask
 * drives to its result. Failures are compared through the message errorOf returns, or by exception
 * type. The paths depend on environment variables, so a test that changes them affects each later
 * agentsDir() call in its body.
 */
#include "agent/config.h"

#include "agent/temp_home.h"
#include "shared/utils/errors.h"
#include "shared/utils/public_web.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

namespace ostrel {
namespace {

// GoogleTest builds a fresh fixture for each test, so each has its own home and sees no config
// folders of another test.
class AgentConfigTest : public ::testing::Test {
protected:
  // Stores the bytes unchecked, so malformed JSON can be written too. WriteOnly truncates, so a
  // second call with the same folder replaces the first config. The file is closed when the
  // function returns, before the caller loads it.
  QString writeConfig(const QString &folder, const QByteArray &json) {
    const QString dir = agentsDir() + u'/' + folder;
    QDir().mkpath(dir);
    QFile file(dir + QStringLiteral("/config.json"));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(json);
    return file.fileName();
  }

  // Gives an empty string when the load succeeds. An exception that is not an OstrelError passes
  // through and fails the test.
  QString errorOf(const QString &path) {
    try {
      test::runTask(AgentConfig::load(path));
    } catch (const OstrelError &e) {
      return e.message();
    }
    return {};
  }

  test::TempHome home;
};

TEST_F(AgentConfigTest, AgentsDirPrefersUserProfileAndUsesForwardSlashes) {
  EXPECT_EQ(agentsDir(), home.path() + QStringLiteral("/.ostrel/agents"));
  // Backslashes in the variable come out as forward slashes, so the other tests can join paths
  // with '/'.
  qputenv("USERPROFILE", "C:\\Users\\ann");
  EXPECT_EQ(agentsDir(), QStringLiteral("C:/Users/ann/.ostrel/agents"));
  // Without USERPROFILE the home folder comes from HOME, converted in the same way. With both
  // unset the path becomes relative to the current directory.
  qunsetenv("USERPROFILE");
  qputenv("HOME", "D:\\home");
  EXPECT_EQ(agentsDir(), QStringLiteral("D:/home/.ostrel/agents"));
  qunsetenv("HOME");
  EXPECT_EQ(agentsDir(), QStringLiteral("./.ostrel/agents"));
}

TEST_F(AgentConfigTest, ListsOnlyBotFoldersWithAConfigSorted) {
  EXPECT_TRUE(namedAgentConfigs().isEmpty());
  // zeta is written before alpha, so the expected order cannot be mere creation order.
  writeConfig(QStringLiteral("zeta"), "{}");
  writeConfig(QStringLiteral("alpha"), "{}");
  // Two things must stay out of the list: a folder without config.json, and a config.json lying
  // directly in the agents folder.
  QDir().mkpath(agentsDir() + QStringLiteral("/empty"));
  QFile top(agentsDir() + QStringLiteral("/config.json"));
  ASSERT_TRUE(top.open(QIODevice::WriteOnly));
  EXPECT_EQ(namedAgentConfigs(), (QStringList{agentsDir() + QStringLiteral("/alpha/config.json"),
                                              agentsDir() + QStringLiteral("/zeta/config.json")}));
}

TEST_F(AgentConfigTest, NewConfigPathKeepsOnlySafeCharactersOfTheNameBeforeTheAt) {
  // The name is cut at the first '@', then separators and spaces are dropped while dots stay:
  // "../../etc" becomes the single folder name "....etc". A result that is empty, "." or ".."
  // becomes "_", so the config still gets a subfolder of its own.
  const struct {
    const char16_t *name;
    const char16_t *folder;
  } cases[] = {
      {u"local-0123456789", u"local-0123456789"},
      {u"bot@example.org@x", u"bot"},
      {u"Бот_1.2", u"Бот_1.2"},
      {u"../../etc", u"....etc"},
      {u"a/b\\c d", u"abcd"},
      {u"..", u"_"},
      {u".", u"_"},
      {u"@host", u"_"},
      {u"/", u"_"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(newConfigPath(QString::fromUtf16(c.name)),
              agentsDir() + u'/' + QString::fromUtf16(c.folder) + QStringLiteral("/config.json"))
        << QString::fromUtf16(c.name).toStdString();
  }
}

TEST_F(AgentConfigTest, LocalBotReadsEveryKeyWithItsDefaults) {
  // The blanks around memberId are there to be trimmed: " 01ABC " loads as "01ABC".
  const QString minimal = writeConfig(QStringLiteral("min"), R"({"server":"local","memberId":" 01ABC "})");
  const AgentConfig defaults = test::runTask(AgentConfig::load(minimal));
  EXPECT_TRUE(defaults.isLocal);
  EXPECT_EQ(defaults.server, QStringLiteral("local"));
  EXPECT_EQ(defaults.memberId, QStringLiteral("01ABC"));
  EXPECT_EQ(defaults.runner, QStringLiteral("claude"));
  EXPECT_EQ(defaults.poll, std::chrono::seconds(10));
  EXPECT_EQ(defaults.dailyRunBudget, 100);
  EXPECT_TRUE(defaults.notify);
  // Each optional counts as true when it holds a value, so even a stored 0 or empty string would
  // fail here.
  EXPECT_FALSE(defaults.projectSlots || defaults.initialProjectContextTokens || defaults.name ||
               defaults.model || defaults.rules);

  // Present but odd values differ from missing keys: an empty runner stays empty instead of
  // becoming "claude", pollSeconds 0 stays 0 instead of 10, and a blank model counts as no model.
  const QString full = writeConfig(QStringLiteral("full"), R"({
    "server": "local", "memberId": "M", "name": " Bob ", "runner": "", "runnerPath": "/bin/x",
    "model": "   ", "provider": "p1", "workdir": "/w", "pollSeconds": 0, "projectSlots": 3,
    "dailyRunBudget": 7, "initialProjectContextTokens": 5000, "rules": "be kind", "notify": false})");
  const AgentConfig config = test::runTask(AgentConfig::load(full));
  EXPECT_EQ(config.name, QStringLiteral("Bob"));
  EXPECT_EQ(config.runner, QString());
  EXPECT_EQ(config.runnerPath, QStringLiteral("/bin/x"));
  EXPECT_EQ(config.model, std::nullopt);
  EXPECT_EQ(config.provider, QStringLiteral("p1"));
  EXPECT_EQ(config.workdir, QStringLiteral("/w"));
  EXPECT_EQ(config.poll, std::chrono::seconds(0));
  EXPECT_EQ(config.projectSlots, 3);
  EXPECT_EQ(config.dailyRunBudget, 7);
  EXPECT_EQ(config.initialProjectContextTokens, 5000);
  EXPECT_EQ(config.rules, QStringLiteral("be kind"));
  EXPECT_FALSE(config.notify);
}

TEST_F(AgentConfigTest, ServiceBotNeedsATokenAndKeepsItsServerAsItStands) {
  // The leading space makes " local" differ from "local", so this is loaded as a service bot and
  // the missing token is reported despite the memberId.
  const QString noToken = writeConfig(QStringLiteral("a"), R"({"server":" local","memberId":"M"})");
  EXPECT_EQ(errorOf(noToken), QStringLiteral("В конфиге нет токена агента (поле token или переменная "
                                             "OSTREL_AGENT_TOKEN).\nТокен выдаётся один раз при создании "
                                             "агента в настройках приложения."));

  // Without a server key the public address is used, and the name is dropped for a service bot.
  const QString withToken = writeConfig(QStringLiteral("b"), R"({"token":"t","name":"ignored"})");
  const AgentConfig config = test::runTask(AgentConfig::load(withToken));
  EXPECT_FALSE(config.isLocal);
  EXPECT_EQ(config.server, publicWebAddress());
  EXPECT_EQ(config.name, std::nullopt);

  // The variable wins over the token in the file even when it is blank, so a config that loaded a
  // moment ago now fails.
  qputenv("OSTREL_AGENT_TOKEN", "  ");
  EXPECT_FALSE(errorOf(withToken).isEmpty());
  qputenv("OSTREL_AGENT_TOKEN", "env-token");
  // The token from the environment is enough for the config without one, and the server keeps its
  // leading space.
  EXPECT_EQ(test::runTask(AgentConfig::load(noToken)).server, QStringLiteral(" local"));
}

TEST_F(AgentConfigTest, RefusesMissingFilesMissingMemberIdsAndWrongTypes) {
  const QString missing = agentsDir() + QStringLiteral("/none/config.json");
  EXPECT_EQ(errorOf(missing), QStringLiteral("Нет конфига %1. На macOS настройте бота в приложении "
                                             "(Настройки → Боты), иначе создайте конфиг по образцу в README.")
                                  .arg(missing));
  // A memberId of blanks is treated like a missing one.
  const QString noMember = writeConfig(QStringLiteral("nm"), R"({"server":"local","memberId":"  "})");
  EXPECT_EQ(errorOf(noMember), QStringLiteral("Локальный конфиг %1 без memberId (ULID бота в реплике). "
                                              "Создайте бота в приложении — оно пишет конфиг целиком.")
                                   .arg(noMember));

  // Wrong types are refused rather than converted: a fraction or a string for the seconds, 1 for a
  // boolean, a number for a string. A top-level array and cut-off JSON end in the same exception
  // type.
  for (const QByteArray &body : {QByteArray(R"({"server":"local","memberId":"M","pollSeconds":2.5})"),
                                 QByteArray(R"({"server":"local","memberId":"M","pollSeconds":"10"})"),
                                 QByteArray(R"({"server":"local","memberId":"M","notify":1})"),
                                 QByteArray(R"({"server":"local","memberId":"M","model":5})"),
                                 QByteArray(R"({"server":1})"), QByteArray("[]"), QByteArray("{")}) {
    const QString path = writeConfig(QStringLiteral("bad"), body);
    EXPECT_THROW(test::runTask(AgentConfig::load(path)), TypeFailure) << body.toStdString();
  }
}

} // namespace
} // namespace ostrel
