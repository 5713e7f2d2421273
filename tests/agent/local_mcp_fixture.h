/*
 * Puts a bot, a project and its first task in place, then starts an MCP server for that bot and
 * keeps the address for the tests. Members are destroyed in reverse order of declaration, so `mcp`
 * goes before the `bot` it was built from.
 */
#pragma once

#include "agent/local_mcp.h"

#include "shared/local_ostrel/local_ostrel_fixture.h"
#include "support/run_task.h"

namespace ostrel::test {

// A bot with one task in project ABC, served by a started MCP server.
class LocalMcpFixture : public LocalOstrelFixture {
protected:
  inline static const QString botId = QStringLiteral("M-bot");

  void SetUp() override {
    LocalOstrelFixture::SetUp();
    addBot(botId, QStringLiteral("Бот"));
    addProject(QStringLiteral("P1"), QStringLiteral("ABC"), {ownerMemberId, botId});
    addTask(QStringLiteral("T1"), QStringLiteral("P1"), 1, QStringLiteral("Первая"));
    bot = api(botId);
    mcp = std::make_unique<LocalMcp>(
        *bot, [] { return QStringLiteral("Устав"); }, [] { return std::optional<QString>(); });
    address = runTask(mcp->start());
  }

  std::unique_ptr<LocalOstrel> bot;
  std::unique_ptr<LocalMcp> mcp;
  LocalMcpAddress address;
};

} // namespace ostrel::test
