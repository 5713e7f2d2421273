#pragma once

#include "shared/mcp_tools.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>

class QTcpServer;

namespace ostrel {

class LocalOstrel;

// Where a started LocalMcp listens, and the bearer token its clients must send.
struct LocalMcpAddress {
  int port = 0;
  QString token;
};

// One bot's Model Context Protocol server on 127.0.0.1: JSON-RPC 2.0, one request per HTTP POST
// and its answer in the response, no event streams. Every request must carry "Authorization:
// Bearer " + the token of the current start. Tool calls act through the bot's LocalOstrel.
class LocalMcp {
public:
  // `api` is not owned and must outlive every request the server is still answering.
  LocalMcp(LocalOstrel &api, McpGuideSource guide, McpBotRules botRules);
  ~LocalMcp();
  LocalMcp(const LocalMcp &) = delete;
  LocalMcp &operator=(const LocalMcp &) = delete;

  // Waits until a server with a new token listens on a port the system picks; a running one is
  // stopped first. Fails with OstrelError when it cannot bind.
  QCoro::Task<LocalMcpAddress> start();
  // Closes the server and cuts its open connections at once; nothing when none runs. Requests
  // still waiting on a tool get no answer.
  QCoro::Task<> stop();

  // Empty before the first start; kept after a stop.
  const QString &token() const { return m_token; }

  // 32 bytes from the system's secure random source as 64 lower-case hexadecimal digits.
  static QString newToken();

private:
  class Connection;
  struct Endpoint;

  void closeServer();

  LocalOstrel &m_api;
  McpGuideSource m_guide;
  McpBotRules m_botRules;
  QString m_token;
  std::unique_ptr<QTcpServer> m_server;
};

} // namespace ostrel
