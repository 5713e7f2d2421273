/*
 * Checks the ULID factory with clocks and entropy sources the tests control: the exact text, the
 * order of ids, and what happens when the clock steps back or the entropy runs out. An id has ten
 * characters of milliseconds and sixteen for 80 bits of entropy, so the tests cut it at ten with
 * left() and mid(). Where only shape or order matters, no entropy source is passed.
 */
#include "shared/replica/ulid.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <algorithm>

namespace ostrel {
namespace {

constexpr qint64 startMs = 1'700'000'000'000;
const QRegularExpression ulidPattern(QStringLiteral("^[0-7][0-9A-HJKMNP-TV-Z]{25}$"));

RandomBytes constantBytes(quint8 value) {
  return [value](std::span<quint8> out) { std::fill(out.begin(), out.end(), value); };
}

// Hands out 0, 1, 2, ... as the last entropy byte of each reseed, so that a
// test sees when a reseed happened.
RandomBytes countingReseeds(int &reseeds) {
  return [&reseeds](std::span<quint8> out) {
    std::fill(out.begin(), out.end(), 0);
    out.back() = static_cast<quint8>(reseeds++);
  };
}

// Reports `first` for a fixed number of reads, then `then`; counts reads.
class ScriptedClock final : public Clock {
public:
  ScriptedClock(qint64 first, int readsOfFirst, qint64 then)
      : m_first(first), m_left(readsOfFirst), m_then(then) {}
  qint64 nowMs() const override {
    ++reads;
    // The test comes before the decrement: with four reads of `first`, calls one to four see 4, 3,
    // 2 and 1, and the fifth sees 0 and gets `then`.
    return m_left-- > 0 ? m_first : m_then;
  }
  mutable int reads = 0;

private:
  qint64 m_first;
  mutable int m_left;
  qint64 m_then;
};

TEST(UlidFactory, EncodesMillisecondsAndEntropyInCrockfordBase32) {
  const ManualClock wall(1469918176385);
  UlidFactory factory(wall, [](std::span<quint8> out) {
    for (std::size_t i = 0; i < out.size(); ++i)
      out[i] = static_cast<quint8>(i);
  });
  EXPECT_EQ(factory.next(), QStringLiteral("01ARYZ6S41000G40R40M30E209"));
}

TEST(UlidFactory, EveryIdHas26AlphabetCharactersStartingWith0To7) {
  for (const qint64 ms : {qint64(0), startMs, (qint64(1) << 48) - 1}) {
    const ManualClock wall(ms);
    UlidFactory factory(wall);
    for (int i = 0; i < 3; ++i) {
      const QString id = factory.next();
      EXPECT_TRUE(ulidPattern.match(id).hasMatch()) << id.toStdString();
    }
  }
  // The largest 48-bit time sits in 50 bits of base32 with two leading zeros, so the first
  // character stops at 7.
  const ManualClock top((qint64(1) << 48) - 1);
  EXPECT_TRUE(UlidFactory(top).next().startsWith(QStringLiteral("7ZZZZZZZZZ")));
}

TEST(UlidFactory, SameMillisecondAddsOneToTheEntropyWithCarry) {
  const ManualClock wall(startMs);
  UlidFactory factory(wall, [](std::span<quint8> out) {
    std::fill(out.begin(), out.end(), 0);
    out.back() = 0xFF;
  });
  const QString first = factory.next();
  const QString second = factory.next();
  EXPECT_EQ(first.left(10), second.left(10));
  // 0xFF falls into the five-bit groups 00111 and 11111, hence 7Z; one more is 0x100, groups 01000
  // and 00000, hence 80.
  EXPECT_EQ(first.mid(10), QStringLiteral("000000000000007Z"));
  EXPECT_EQ(second.mid(10), QStringLiteral("0000000000000080"));
}

TEST(UlidFactory, NewMillisecondReseeds) {
  ManualClock wall(startMs);
  int reseeds = 0;
  UlidFactory factory(wall, countingReseeds(reseeds));
  factory.next();
  factory.next();
  EXPECT_EQ(reseeds, 1);
  wall.advance(1);
  // The second reseed hands out 1; an entropy merely counted on from the second id would end in 2.
  EXPECT_EQ(factory.next().mid(10), QStringLiteral("0000000000000001"));
  EXPECT_EQ(reseeds, 2);
}

TEST(UlidFactory, StrictlyIncreasingAcrossAStepBackOfTheWallClock) {
  ManualClock wall(startMs);
  UlidFactory factory(wall);
  QString previous = factory.next();
  const QString timePart = previous.left(10);
  wall.set(startMs - 60'000);
  for (int i = 0; i < 20; ++i) {
    const QString id = factory.next();
    EXPECT_LT(previous, id);
    EXPECT_EQ(id.left(10), timePart);
    previous = id;
  }
  wall.set(startMs + 1);
  const QString later = factory.next();
  EXPECT_LT(previous, later);
  EXPECT_NE(later.left(10), timePart);
}

TEST(UlidFactory, EntropyOverflowWaitsForTheNextMillisecondOnTheInjectedClock) {
  // Two reads at startMs (the two next() calls), two more during the wait.
  const ScriptedClock wall(startMs, 4, startMs + 1);
  UlidFactory factory(wall, constantBytes(0xFF));
  const QString first = factory.next();
  EXPECT_EQ(first, QStringLiteral("01HF7YAT00ZZZZZZZZZZZZZZZZ"));
  // All 80 bits are set, so adding one has no room in this millisecond. The id waits for the next
  // one and draws again, so only the time part differs from `first`.
  const QString second = factory.next();
  EXPECT_EQ(wall.reads, 5);
  EXPECT_EQ(second, QStringLiteral("01HF7YAT01ZZZZZZZZZZZZZZZZ"));
}

TEST(NewUlid, DrawsFromOneProcessWideFactory) {
  const QString first = newUlid();
  const QString second = newUlid();
  EXPECT_TRUE(ulidPattern.match(first).hasMatch()) << first.toStdString();
  EXPECT_LT(first, second);
}

} // namespace
} // namespace ostrel
