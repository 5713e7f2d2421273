#pragma once

#include "platform/clock.h"

#include <QString>
#include <QtGlobal>

#include <array>
#include <functional>
#include <span>

namespace ostrel {

// Fills every byte of `out` with a value drawn uniformly from 0 to 255.
using RandomBytes = std::function<void(std::span<quint8> out)>;

// The operating system's cryptographically secure random source.
RandomBytes secureRandomBytes();

// Makes ULIDs: 26 Crockford base-32 characters, 10 of milliseconds and 16 of
// 80-bit entropy, so that the ids of one factory sort as text in the order
// they were made, also when the wall clock steps back.
class UlidFactory {
public:
  static constexpr int entropyBytes = 10;

  // The factory keeps a reference to `clock`, which must outlive it.
  explicit UlidFactory(const Clock &clock = Clock::system(), RandomBytes random = secureRandomBytes());

  // The next ULID. Within one millisecond the entropy rises by one; when it
  // overflows, this waits (re-reading the clock) for the next millisecond.
  QString next();

private:
  void reseed();

  const Clock &m_clock;
  RandomBytes m_random;
  qint64 m_lastMs = -1;
  std::array<quint8, entropyBytes> m_entropy{};
};

// The next ULID of the process-wide factory (created at the first call).
QString newUlid();

} // namespace ostrel
