/*
 * Draws 200 keys from a generator with a fixed seed, so each run checks the same ones.
 */
#include "shared/utils/random_text.h"

#include <gtest/gtest.h>

#include <QSet>

namespace ostrel {
namespace {

TEST(GenerateRandomString, DrawsTenCharactersFromTheWholeAlphabet) {
  const QString alphabet = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789");
  QRandomGenerator random(42);
  QSet<QChar> seen;
  for (int i = 0; i < 200; ++i) {
    const QString key = generateRandomString(random);
    ASSERT_EQ(key.size(), 10);
    for (const QChar c : key) {
      ASSERT_TRUE(alphabet.contains(c)) << key.toStdString();
      seen.insert(c);
    }
  }
  // With 2,000 characters drawn from 62, one that the draw cannot reach leaves the set too small.
  EXPECT_EQ(seen.size(), alphabet.size());
  EXPECT_EQ(generateRandomString().size(), 10);
}

} // namespace
} // namespace ostrel
