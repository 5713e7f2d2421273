/*
 * Checks how parseTaskKey splits a key, what the two project key checks accept and how
 * leastOrEqualDates orders times. The key tests walk tables of UTF-16 literals and print the key,
 * so a failure names its row.
 */
#include "shared/utils/task_key.h"

#include <gtest/gtest.h>

#include <QTimeZone>

namespace ostrel {
namespace {

// A bad number is still cut off: ABC-x gives ABC without a number. ABC--5 is cut at the second
// dash, giving ABC- and 5, not -5. One past the largest int, 2147483648, gives no number instead
// of wrapping.
TEST(ParseTaskKey, CutsAtTheLastDashAndReadsOnlyADecimalIntAfterIt) {
  const struct {
    const char16_t *key;
    const char16_t *projectKey;
    std::optional<int> number;
  } cases[] = {
      {u"ABC-12", u"ABC", 12},
      {u"ABC", u"ABC", std::nullopt},
      {u"MY-TEAM-7", u"MY-TEAM", 7},
      {u"ABC--5", u"ABC-", 5},
      {u"ABC-", u"ABC", std::nullopt},
      {u"ABC-x", u"ABC", std::nullopt},
      {u"ABC-1x", u"ABC", std::nullopt},
      {u"ABC-+12", u"ABC", std::nullopt},
      {u"ABC- 12", u"ABC", std::nullopt},
      {u"ABC-١٢", u"ABC", std::nullopt}, // digits of another script
      {u"", u"", std::nullopt},
      {u"ABC-2147483647", u"ABC", 2147483647},
      {u"ABC-2147483648", u"ABC", std::nullopt},
      {u"ABC-99999999999999999999", u"ABC", std::nullopt},
  };
  for (const auto &c : cases) {
    const QString key = QString::fromUtf16(c.key);
    EXPECT_EQ(parseTaskKey(key), (TaskKey{QString::fromUtf16(c.projectKey), c.number})) << key.toStdString();
  }
}

// The alphabet check ignores length except for the empty key, so one or sixteen capitals pass it
// and are still not valid.
TEST(ProjectKey, IsTwoToFifteenCapitalsOrDigits) {
  const struct {
    const char16_t *key;
    bool alphabet;
    bool valid;
  } cases[] = {
      {u"AB", true, true},
      {u"SHOP", true, true},
      {u"ABCDEFGHIJKLM12", true, true},
      {u"A", true, false},
      {u"ABCDEFGHIJKLM123", true, false},
      {u"", false, false},
      {u"Ab", false, false},
      {u"A B", false, false},
      {u"AB-1", false, false},
      {u"AB\n", false, false},
      {u"ÄB", false, false},
  };
  for (const auto &c : cases) {
    const QString key = QString::fromUtf16(c.key);
    EXPECT_EQ(hasProjectKeyAlphabet(key), c.alphabet) << key.toStdString();
    EXPECT_EQ(isValidProjectKey(key), c.valid) << key.toStdString();
  }
}

TEST(LeastOrEqualDates, ComparesInstants) {
  const QDateTime utc(QDate(2024, 5, 1), QTime(12, 0), QTimeZone::utc());
  // 12:00 UTC reads 15:00 here, so comparing clock times would go wrong.
  const QDateTime sameInstantElsewhere = utc.toTimeZone(QTimeZone(3 * 3600));
  EXPECT_TRUE(leastOrEqualDates(utc, sameInstantElsewhere));
  EXPECT_TRUE(leastOrEqualDates(utc, utc.addMSecs(1)));
  EXPECT_FALSE(leastOrEqualDates(utc.addMSecs(1), sameInstantElsewhere));
}

} // namespace
} // namespace ostrel
