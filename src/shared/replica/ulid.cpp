#include "shared/replica/ulid.h"

#include <QRandomGenerator>

#include <algorithm>
#include <utility>

namespace ostrel {
namespace {

constexpr char crockfordAlphabet[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
constexpr int timeChars = 10;
constexpr int entropyChars = 16;

// Adds one to the entropy as a big-endian number; false when it wrapped to zero.
bool increment(std::array<quint8, UlidFactory::entropyBytes> &entropy) {
  for (auto byte = entropy.rbegin(); byte != entropy.rend(); ++byte) {
    if (*byte < 0xFF) {
      ++*byte;
      return true;
    }
    *byte = 0;
  }
  return false;
}

void appendTime(QString &out, qint64 ms) {
  const auto value = static_cast<quint64>(ms);
  for (int i = timeChars - 1; i >= 0; --i)
    out.append(QLatin1Char(crockfordAlphabet[(value >> (5 * i)) & 0x1F]));
}

void appendEntropy(QString &out, const std::array<quint8, UlidFactory::entropyBytes> &entropy) {
  // 80 bits, first byte most significant, read off 5 bits at a time.
  for (int group = 0; group < entropyChars; ++group) {
    int index = 0;
    for (int bit = group * 5; bit < group * 5 + 5; ++bit)
      index = (index << 1) | ((entropy[bit / 8] >> (7 - bit % 8)) & 1);
    out.append(QLatin1Char(crockfordAlphabet[index]));
  }
}

} // namespace

RandomBytes secureRandomBytes() {
  return [](std::span<quint8> out) {
    QRandomGenerator *const source = QRandomGenerator::system();
    for (quint8 &byte : out)
      byte = static_cast<quint8>(source->bounded(256u));
  };
}

UlidFactory::UlidFactory(const Clock &clock, RandomBytes random)
    : m_clock(clock), m_random(std::move(random)) {}

QString UlidFactory::next() {
  qint64 ms = std::max(m_clock.nowMs(), m_lastMs);
  if (ms == m_lastMs) {
    if (!increment(m_entropy)) {
      // Every id of this millisecond is spent: wait for the next one.
      do {
        ms = m_clock.nowMs();
      } while (ms <= m_lastMs);
      reseed();
    }
  } else {
    reseed();
  }
  m_lastMs = ms;

  QString id;
  id.reserve(timeChars + entropyChars);
  appendTime(id, ms);
  appendEntropy(id, m_entropy);
  return id;
}

void UlidFactory::reseed() {
  m_random(m_entropy);
}

QString newUlid() {
  static UlidFactory factory;
  return factory.next();
}

} // namespace ostrel
