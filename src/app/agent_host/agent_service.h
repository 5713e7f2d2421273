#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

namespace ostrel {

// The in-app host of this machine's bots, as start-up and exit use it. Until the bot host is
// built it hosts none: starting reports nothing and stopping has nothing to stop.
class AgentService {
public:
  static AgentService &instance();

  // Starts every local bot; one message (folder name + ": " + error) per bot that did not start.
  QCoro::Task<QStringList> startAll();
  // Stops every running bot with the reason given.
  QCoro::Task<> stopAll(QString reason);
};

} // namespace ostrel
