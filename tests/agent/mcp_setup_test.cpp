/*
 * Checks the config files written for a bot's runner, the merging of a provider into an OpenCode
 * config, and the owner-only writer. The fixture gives each test a fresh folder; `write()`
 * produces a file there and returns its path, which the tests read back as bytes or as JSON. Fixed
 * server, token and provider values keep the output comparable with the golden files.
 */
#include "agent/mcp_setup.h"

#include "agent/file_mode.h"
#include "agent/owner_only_file.h"
#include "shared/utils/errors.h"
#include "support/build_paths.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace ostrel {
namespace {

const QString kServer = QStringLiteral("http://127.0.0.1:43210");
const QString kToken = QStringLiteral("0123456789abcdef");

QByteArray readAll(const QString &path) {
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
  return file.readAll();
}

QByteArray golden(const char *name) {
  return readAll(test::build_paths::agentTestData() + QStringLiteral("/golden/") + QString::fromLatin1(name));
}

// The base URL ends in a slash on purpose, so that tests can see it dropped. Tests change their
// own copy to get other cases.
ModelProvider lanProvider() {
  return ModelProvider{QStringLiteral("lan-llm"),
                       QStringLiteral("LAN LLM"),
                       QStringLiteral("openai-compatible"),
                       QStringLiteral("http://192.168.1.5:8000/v1/"),
                       QStringLiteral("sk-lan"),
                       {QStringLiteral("qwen-coder"), QStringLiteral("llama")}};
}

class WriteBotMcpConfigTest : public ::testing::Test {
protected:
  QString write(const std::optional<QString> &model, const std::optional<ModelProvider> &provider,
                const QString &runner) {
    return test::runTask(writeBotMcpConfig(model, configPath, provider, runner, kServer, kToken));
  }
  Json written(const QString &path) { return Json::parse(readAll(path).toStdString()); }

  QTemporaryDir bot;
  // Built from `bot`, so it must stay declared after it. The runner's file is expected in this
  // same folder, under a name chosen by the runner.
  QString configPath = bot.path() + QStringLiteral("/config.json");
};

TEST_F(WriteBotMcpConfigTest, WritesEachRunnersFileOwnerOnlyAsTheGoldenFiles) {
  // An unknown runner gets the same file as claude, both in name and in content.
  const struct {
    const char *runner;
    const char *file;
  } cases[] = {{"claude", "claude-mcp.json"},
               {"codex", "codex-mcp.json"},
               {"opencode", "opencode.json"},
               {"something-else", "claude-mcp.json"}};
  for (const auto &c : cases) {
    const QString path = write(QStringLiteral(" my-model "), lanProvider(), QString::fromLatin1(c.runner));
    EXPECT_EQ(path, bot.path() + u'/' + QString::fromLatin1(c.file));
    EXPECT_EQ(readAll(path), golden(c.file)) << c.runner;
    EXPECT_EQ(test::fileMode(path), 0600) << c.runner;
  }
}

TEST_F(WriteBotMcpConfigTest, OpenCodeListsTheBotModelOnceAndOnlyAnOpenAiCompatibleProvider) {
  ModelProvider anthropic = lanProvider();
  anthropic.kind = QStringLiteral("anthropic");
  // OpenCode gets no provider entry for a kind other than openai-compatible, so the result is just
  // the MCP layer.
  EXPECT_EQ(written(write(QStringLiteral("m"), anthropic, QStringLiteral("opencode"))),
            openCodeMcpLayer(kServer, kToken));

  ModelProvider bare = lanProvider();
  bare.models.clear();
  bare.apiKey.clear();
  const Json onlyBotModel = written(write(QStringLiteral("m"), bare, QStringLiteral("opencode")));
  const Json &entry = onlyBotModel["provider"]["lan-llm"];
  // With an empty key the options hold no key entry at all, and the trailing slash of the base URL
  // is gone.
  EXPECT_EQ(entry["options"], (Json{{"baseURL", "http://192.168.1.5:8000/v1"}}));
  EXPECT_EQ(entry["models"], (Json{{"m", Json::object()}}));

  // With no bot model and no provider models, the `models` entry is left out rather than written
  // empty. A model of blanks, as below, counts as none.
  EXPECT_FALSE(written(write(std::nullopt, bare, QStringLiteral("opencode")))["provider"]["lan-llm"].contains(
      "models"));
  EXPECT_FALSE(
      written(write(QStringLiteral("  "), bare, QStringLiteral("opencode")))["provider"]["lan-llm"].contains(
          "models"));
  // The bot's model is already among the provider's two, so the count stays 2 and does not become
  // 3.
  EXPECT_EQ(written(write(QStringLiteral("llama"), lanProvider(),
                          QStringLiteral("opencode")))["provider"]["lan-llm"]["models"]
                .size(),
            2u);
}

TEST(MergeOpenCodeProvider, KeepsOtherProvidersAndReplacesItsOwn) {
  // Provider `p` exists with an old package and `other` is unrelated: the first must be replaced
  // and the second kept as it was.
  const Json config = {{"mcp", Json::object()},
                       {"provider", {{"other", {{"npm", "x"}}}, {"p", {{"npm", "old"}}}}}};
  const Json merged =
      mergeOpenCodeProvider(config, QString(), QStringLiteral("http://h/"), QStringLiteral("p"),
                            {QStringLiteral("a"), QStringLiteral("a")}, QStringLiteral("P"));
  EXPECT_EQ(merged["provider"]["other"], config["provider"]["other"]);
  // The dump fixes the key order too. The empty API key leaves no trace in the options, and the
  // model given twice appears once.
  EXPECT_EQ(merged["provider"]["p"].dump(), R"({"npm":"@ai-sdk/openai-compatible","name":"P",)"
                                            R"("options":{"baseURL":"http://h"},"models":{"a":{}}})");
}

TEST(WriteOwnerOnlyFile, ReplacesAWiderFileAndFailsNamingThePath) {
  QTemporaryDir dir;
  const QString path = dir.path() + QStringLiteral("/sessions.json");
  QFile wide(path);
  ASSERT_TRUE(wide.open(QIODevice::WriteOnly));
  // Longer than the new content, so a writer that did not truncate or replace the file would leave
  // a visible tail.
  wide.write("old content that is longer");
  wide.close();
  // Readable by group and others (0644), to show that the mode is tightened for a file that
  // already exists and not just set on creation.
  ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                              QFileDevice::ReadOther | QFileDevice::ReadGroup));
  writeOwnerOnlyFile(path, "new");
  EXPECT_EQ(readAll(path), "new");
  EXPECT_EQ(test::fileMode(path), 0600);

  const QString missing = dir.path() + QStringLiteral("/no/such/folder/file.json");
  try {
    writeOwnerOnlyFile(missing, "x");
    ADD_FAILURE() << "wrote into a missing folder";
  } catch (const OstrelError &e) {
    // The path in the message is what tells the user which file failed.
    EXPECT_TRUE(e.message().contains(missing)) << e.what();
  }
}

} // namespace
} // namespace ostrel
