#pragma once

#include <QtGlobal>

namespace ostrel {

// The time source of everything that reads "now": tests inject their own.
class Clock {
public:
  virtual ~Clock() = default;
  // Whole milliseconds since the Unix epoch.
  virtual qint64 nowMs() const = 0;

  // The wall clock, shared by the whole process.
  static const Clock &system();
};

// A clock that moves only when told to; for tests and benchmarks.
class ManualClock final : public Clock {
public:
  explicit ManualClock(qint64 startMs = 0) : m_nowMs(startMs) {}
  qint64 nowMs() const override { return m_nowMs; }
  void set(qint64 ms) { m_nowMs = ms; }
  void advance(qint64 ms) { m_nowMs += ms; }

private:
  qint64 m_nowMs;
};

} // namespace ostrel
