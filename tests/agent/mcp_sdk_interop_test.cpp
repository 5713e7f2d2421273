/*
 * Checks the server against a real MCP client: a Node script built on the SDK is started with the
 * port and a token, and its output is compared with the expected tools and comment. The effect is
 * then read back through the bot's own API. A second run with another token must fail and change
 * nothing.
 */
#include "agent/local_mcp_fixture.h"
#include "support/build_paths.h"
#include "support/wait_until.h"

#include <QProcess>

namespace ostrel::test {
namespace {

using namespace std::chrono_literals;

// Node's start and the SDK's import take a second or two on a busy machine.
constexpr auto kClientLimit = 60s;

struct ClientRun {
  // Stays -1 when node never started, so a missing program cannot pass for a successful run.
  int exitCode = -1;
  QByteArray out;
  QByteArray err;
};

class McpSdkInterop : public LocalMcpFixture {
protected:
  // Runs the SDK client while this event loop serves it.
  ClientRun runClient(const QString &token) {
    QProcess node;
    // The script is given by a relative name, so node must start in the folder that holds it.
    node.setWorkingDirectory(build_paths::mcpSdkDir());
    node.start(QStringLiteral("node"), {QStringLiteral("client.mjs"), QString::number(address.port), token});
    if (!node.waitForStarted()) {
      ADD_FAILURE()
          << "node could not be started (" << node.errorString().toStdString()
          << "): the MCP SDK check needs node >= 18 and the SDK installed by the mcp_sdk_install test";
      return {};
    }
    // The client needs answers from this process, so `waitForFinished()` would block the server it
    // is talking to.
    EXPECT_TRUE(waitUntil([&] { return node.state() == QProcess::NotRunning; }, kClientLimit))
        << "the SDK client did not end";
    return ClientRun{node.exitCode(), node.readAllStandardOutput(), node.readAllStandardError()};
  }
};

TEST_F(McpSdkInterop, ConnectsListsToolsAndCommentsAsTheBot) {
  const ClientRun run = runClient(address.token);
  ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
  const Json answer = Json::parse(run.out.toStdString());
  EXPECT_EQ(answer["tools"],
            Json::parse(R"(["ostrel_guide", "list_projects", "get_board", "get_task", "get_comments",
                                           "add_comment", "update_status", "create_task", "get_context",
                                           "update_context"])"));
  EXPECT_EQ(answer["comment"]["content"][0]["text"], "комментарий добавлен");
  const QList<CommentView> comments = runTask(bot->getTaskComments(QStringLiteral("T1")));
  ASSERT_EQ(comments.size(), 1);
  EXPECT_EQ(comments[0].author.id, botId);
  EXPECT_EQ(comments[0].message, QStringLiteral("из SDK"));

  const ClientRun refused = runClient(QString(64, u'0'));
  EXPECT_NE(refused.exitCode, 0) << refused.out.toStdString();
  // Still the one comment from the first run: the refused client wrote nothing.
  EXPECT_EQ(runTask(bot->getTaskComments(QStringLiteral("T1"))).size(), 1);
}

} // namespace
} // namespace ostrel::test
