#include "app/agent_host/agent_service.h"

namespace ostrel {

AgentService &AgentService::instance() {
  static AgentService service;
  return service;
}

QCoro::Task<QStringList> AgentService::startAll() {
  co_return QStringList();
}

QCoro::Task<> AgentService::stopAll(QString) {
  co_return;
}

} // namespace ostrel
