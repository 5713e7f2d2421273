#include "platform/clock.h"

#include <chrono>

namespace ostrel {
namespace {

class SystemClock final : public Clock {
public:
  qint64 nowMs() const override {
    using namespace std::chrono;
    // Microseconds divided down, so a clock that reports finer steps still
    // rounds toward the past.
    const auto us = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
    return us >= 0 ? us / 1000 : -((-us + 999) / 1000);
  }
};

} // namespace

const Clock &Clock::system() {
  static const SystemClock clock;
  return clock;
}

} // namespace ostrel
