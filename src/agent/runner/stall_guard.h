#pragma once

#include "platform/clock.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <optional>

namespace ostrel {

// The limits of a stall guard; tests shorten them.
struct StallLimits {
  // Silence after which a run counts as hung.
  std::chrono::milliseconds silence{std::chrono::minutes(10)};
  // How long a sign of waiting on the network holds the guard off.
  std::chrono::milliseconds networkGrace{std::chrono::minutes(30)};
  // The longest pause between two checks.
  std::chrono::milliseconds tick{std::chrono::seconds(10)};
};

// The watchdog of one running process: fires once when the tool has shown no sign of life for
// longer than the silence limit, unless it said less than the network grace ago that it waits
// on the network.
class StallGuard : public QObject {
  Q_OBJECT
public:
  using OnStall = std::function<void(const QString &reason)>;

  // The stopwatch starts now.
  explicit StallGuard(OnStall onStall, StallLimits limits = {}, const Clock &clock = Clock::system());

  // Starts the periodic check.
  void start();
  // The guard does nothing more.
  void stop();
  // A sign of life: the silence starts again.
  void touch();
  // A sign of waiting on the network: recorded, and the silence starts again.
  void networkWait();
  // `text` of the tool's output: a network wait when it matches the network pattern, else life.
  void classify(const QString &text);
  // One periodic check; fires when the limits say so.
  void check();

  bool fired() const { return m_fired; }

private:
  OnStall m_onStall;
  StallLimits m_limits;
  const Clock &m_clock;
  qint64 m_lastSignMs;
  std::optional<qint64> m_networkWaitSinceMs;
  QTimer m_timer;
  bool m_fired = false;
};

} // namespace ostrel
