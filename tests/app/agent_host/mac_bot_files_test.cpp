/*
 * Drives the functions that write, edit, delete and search bot configuration files, and judges
 * them by what is left on disk. Each test opens a test::TempHome first, so agentsDir() resolves
 * inside a throwaway home and must not be called before it. The writing, updating and deleting
 * functions are coroutines that runTask runs to their end. The checks cover key order, trimming of
 * values, file mode 0600, and the limits on which folders may be named or removed.
 */
#include "app/agent_host/mac_bot_files.h"

#include "agent/config.h"
#include "agent/file_mode.h"
#include "agent/temp_home.h"
#include "shared/utils/errors.h"
#include "shared/utils/json.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

namespace ostrel {
namespace {

using test::runTask;

// A file that cannot be opened reads as an empty string, so a missing result shows up as a failed
// text comparison.
QString readAll(const QString &path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Makes the parent folders first, because QFile does not create them. A failed ASSERT_TRUE returns
// from this helper only; the calling test records the failure and goes on.
void writeText(const QString &path, const QByteArray &text) {
  QDir().mkpath(QFileInfo(path).path());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(text);
}

// The folder name takes the last ten characters of the member id: the 26 characters ending in
// "WRN2PAB5CE" give "local-WRN2PAB5CE". The spaces around the model and the name are there to be
// trimmed.
TEST(WriteMacBotConfig, WritesTheKeysInOrderOwnerOnlyUnderTheMemberIdsTail) {
  test::TempHome home;
  const QString path =
      runTask(writeMacBotConfig(NewMacBot{.memberId = QStringLiteral("01JD8Y3ZQXKM4T7VWRN2PAB5CE"),
                                          .model = QStringLiteral(" glm "),
                                          .name = QStringLiteral("  Кодер "),
                                          .provider = QStringLiteral("zai"),
                                          .runner = QStringLiteral("opencode"),
                                          .runnerPath = QStringLiteral("/usr/bin/opencode"),
                                          .workdir = QStringLiteral("/src")}));
  EXPECT_EQ(path, agentsDir() + QStringLiteral("/local-WRN2PAB5CE/config.json"));
  // Compared as raw text, since a comparison of parsed values would miss the two-space indent, the
  // unescaped Cyrillic and the absence of a final newline.
  EXPECT_EQ(readAll(path), QStringLiteral(R"({
  "server": "local",
  "memberId": "01JD8Y3ZQXKM4T7VWRN2PAB5CE",
  "name": "Кодер",
  "runner": "opencode",
  "runnerPath": "/usr/bin/opencode",
  "model": "glm",
  "provider": "zai",
  "workdir": "/src",
  "pollSeconds": 10
})"));
  EXPECT_EQ(test::fileMode(path), 0600);
}

// A value made of spaces counts as absent, just like the provider that is not set here: none of
// the three keys may be written, not even as an empty string. The id has eight characters, fewer
// than the ten of the tail, so it is used whole.
TEST(WriteMacBotConfig, LeavesBlankOptionalKeysOutAndKeepsAShortIdWhole) {
  test::TempHome home;
  const QString path = runTask(writeMacBotConfig(NewMacBot{.memberId = QStringLiteral("ABCD1234"),
                                                           .model = QStringLiteral("  "),
                                                           .name = QStringLiteral(" "),
                                                           .runner = QStringLiteral("claude"),
                                                           .runnerPath = QStringLiteral("claude"),
                                                           .workdir = QStringLiteral("/w")}));
  EXPECT_EQ(path, agentsDir() + QStringLiteral("/local-ABCD1234/config.json"));
  const Json written = Json::parse(readAll(path).toStdString());
  std::vector<std::string> keys;
  for (const auto &item : written.items())
    keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"server", "memberId", "runner", "runnerPath", "workdir",
                                            "pollSeconds"}));
}

// The tail is cut before the slashes are dropped. The last ten characters of "x/../../../etc" are
// "/../../etc", which without slashes is "....etc"; dropping slashes first would have kept the "x"
// and six dots. With no separator left, the dots cannot climb out of the bots folder.
TEST(NewMacBotConfigPath, KeepsTheFolderInsideTheBotsFolder) {
  test::TempHome home;
  EXPECT_EQ(newMacBotConfigPath(QStringLiteral("x/../../../etc")),
            agentsDir() + QStringLiteral("/local-....etc/config.json"));
}

// An empty model removes its key and clearContextTokens removes the token count, while keys that
// the settings do not know, such as "rules" and "x", stay where they were. Keys new to the file go
// to the end, in the order runner, runnerPath.
TEST(UpdateMacBotConfig, ChangesOnlyItsKeysKeepingTheOthersInPlace) {
  test::TempHome home;
  const QString path = agentsDir() + QStringLiteral("/bot/config.json");
  writeText(path,
            R"({"server":"local","memberId":"M1","name":"Bot","rules":"r","pollSeconds":10,"model":"m",)"
            R"("initialProjectContextTokens":5000,"x":1})");
  runTask(updateMacBotConfig(path, MacBotSettings{.model = QString(),
                                                  .clearContextTokens = true,
                                                  .runner = QStringLiteral("claude"),
                                                  .runnerPath = QStringLiteral(" /opt/claude ")}));
  EXPECT_EQ(readAll(path), QStringLiteral(R"({
  "server": "local",
  "memberId": "M1",
  "name": "Bot",
  "rules": "r",
  "pollSeconds": 10,
  "x": 1,
  "runner": "claude",
  "runnerPath": "/opt/claude"
})"));
  // writeText sets no permissions, so the owner-only mode has to come from the update itself.
  EXPECT_EQ(test::fileMode(path), 0600);

  // This update names another runner without a path, and the path stored by the first update must
  // go; otherwise codex would be started from the claude executable.
  runTask(updateMacBotConfig(path, MacBotSettings{.contextTokens = 7000,
                                                  .model = QStringLiteral("glm"),
                                                  .provider = QStringLiteral(" zai "),
                                                  .runner = QStringLiteral("codex"),
                                                  .workdir = QStringLiteral("/w")}));
  const Json updated = Json::parse(readAll(path).toStdString());
  EXPECT_EQ(updated["runner"], "codex");
  EXPECT_FALSE(updated.contains("runnerPath"));
  EXPECT_EQ(updated["model"], "glm");
  EXPECT_EQ(updated["provider"], "zai");
  EXPECT_EQ(updated["workdir"], "/w");
  EXPECT_EQ(updated["initialProjectContextTokens"], 7000);
}

// Both a missing file and one that is not JSON raise OstrelError. The broken text must survive
// byte for byte, so the parse has to succeed before anything is written.
TEST(UpdateMacBotConfig, RaisesForAMissingOrBrokenFileAndLeavesItAlone) {
  test::TempHome home;
  const QString broken = agentsDir() + QStringLiteral("/bot/config.json");
  writeText(broken, "{broken");
  for (const QString &path : {broken, agentsDir() + QStringLiteral("/none/config.json")})
    EXPECT_THROW(runTask(updateMacBotConfig(path, MacBotSettings{.runner = QStringLiteral("claude")})),
                 OstrelError)
        << path.toStdString();
  EXPECT_EQ(readAll(broken), QStringLiteral("{broken"));
}

TEST(DeleteMacBot, RemovesOnlyADirectChildOfTheBotsFolderAndNeverFollowsALink) {
  test::TempHome home;
  const QString bots = agentsDir();
  const QString outside = home.path() + QStringLiteral("/outside");
  writeText(outside + QStringLiteral("/config.json"), "{}");
  writeText(outside + QStringLiteral("/keep.txt"), "keep");
  writeText(bots + QStringLiteral("/bot/config.json"), "{}");
  writeText(bots + QStringLiteral("/bot/sub/deep.txt"), "x");
  // Two links lead to the same outside folder: one deep inside a bot, met while its folder is
  // removed recursively, and one that takes the place of a bot folder.
  ASSERT_TRUE(QFile::link(outside, bots + QStringLiteral("/bot/sub/out-link")));
  ASSERT_TRUE(QFile::link(outside, bots + QStringLiteral("/linked")));
  writeText(bots + QStringLiteral("/other/config.json"), "{}");

  // None of these may delete anything, and none raises: a folder elsewhere, a path that starts in
  // the bots folder but climbs out through "..", a config lying directly in the bots folder, whose
  // parent is that folder itself, and a relative path.
  for (const QString &path :
       {outside + QStringLiteral("/config.json"), bots + QStringLiteral("/other/../../outside/config.json"),
        bots + QStringLiteral("/config.json"), QStringLiteral("config.json")})
    runTask(deleteMacBot(path));
  EXPECT_TRUE(QFile::exists(outside + QStringLiteral("/keep.txt")));
  EXPECT_TRUE(QFile::exists(bots + QStringLiteral("/other/config.json")));

  // Here the link itself goes and its target stays. isSymLink asks about the entry, whereas exists
  // would answer for the folder it points to.
  runTask(deleteMacBot(bots + QStringLiteral("/linked/config.json")));
  EXPECT_FALSE(QFileInfo(bots + QStringLiteral("/linked")).isSymLink());
  runTask(deleteMacBot(bots + QStringLiteral("/bot/config.json")));
  EXPECT_FALSE(QDir(bots + QStringLiteral("/bot")).exists());
  EXPECT_TRUE(QFile::exists(outside + QStringLiteral("/keep.txt")));
  EXPECT_TRUE(QFile::exists(outside + QStringLiteral("/config.json")));
  EXPECT_TRUE(QFile::exists(bots + QStringLiteral("/other/config.json")));
}

// The stored provider is trimmed before it is compared, so " zai " matches "zai". These configs
// hold no other key, so the names come from the folders.
TEST(BotsUsingProvider, ListsTheBotsThatNameIt) {
  test::TempHome home;
  writeText(agentsDir() + QStringLiteral("/a/config.json"), R"({"provider":" zai "})");
  writeText(agentsDir() + QStringLiteral("/b/config.json"), R"({"provider":"other"})");
  writeText(agentsDir() + QStringLiteral("/c/config.json"), R"({"provider":"zai"})");
  QStringList names;
  for (const MacBot &bot : botsUsingProvider(QStringLiteral("zai")))
    names.append(bot.name);
  EXPECT_EQ(names, (QStringList{QStringLiteral("a"), QStringLiteral("c")}));
}

} // namespace
} // namespace ostrel
