/*
 * Pins down how ids and timestamps cross the JSON boundary. An id is text in memory but may be a
 * number on the wire, so reading accepts both and writing picks a number whenever the whole text
 * is a signed 64-bit integer. Timestamps may arrive in any offset and are written in UTC with
 * milliseconds, which makes the written text a handy way to compare instants.
 */
#include "shared/model/ids.h"

#include "shared/utils/errors.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

TEST(ParseId, TakesTextUnchangedAndIntegersAsDecimalText) {
  EXPECT_EQ(parseId(Json("0042")), QStringLiteral("0042"));
  EXPECT_EQ(parseId(Json(42)), QStringLiteral("42"));
  EXPECT_EQ(parseId(Json(-7)), QStringLiteral("-7"));
  // The largest unsigned 64-bit value is beyond the signed range and must not wrap to a negative
  // number.
  EXPECT_EQ(parseId(Json(18446744073709551615ULL)), QStringLiteral("18446744073709551615"));
  EXPECT_EQ(parseIdOrNull(Json(nullptr)), std::nullopt);
  EXPECT_EQ(parseIdOrNull(Json(5)), QStringLiteral("5"));
  for (const Json &bad : {Json(true), Json(1.5), Json::object(), Json::array(), Json(nullptr)})
    EXPECT_THROW(parseId(bad), TypeFailure) << bad.dump();
}

TEST(WireId, WritesIntegerLookingIdsAsNumbersAndAllOthersAsText) {
  struct Case {
    std::optional<QString> id;
    const char *json;
  };
  // The whole text has to be an integer, so an id that merely starts with digits stays text. The
  // conversion loses form: "0042" is written as 42 and would read back as "42".
  const Case cases[] = {
      {QStringLiteral("42"), "42"},
      {QStringLiteral("0042"), "42"},
      {QStringLiteral("-5"), "-5"},
      {QStringLiteral("+5"), "5"},
      {QStringLiteral("9223372036854775807"), "9223372036854775807"},
      {QStringLiteral("9223372036854775808"), "\"9223372036854775808\""}, // beyond 64 bits
      {QStringLiteral("A42"), "\"A42\""},
      {QStringLiteral(" 42"), "\" 42\""},
      {QStringLiteral("-"), "\"-\""},
      {QStringLiteral(""), "\"\""},
      {QStringLiteral("01HZY3K8M4V6Q2N7R9T1W5X0CD"), "\"01HZY3K8M4V6Q2N7R9T1W5X0CD\""},
      {QStringLiteral("3f2b8c1e-9d4a-4f6b-8e2a-1c5d7f9b0a3e"), "\"3f2b8c1e-9d4a-4f6b-8e2a-1c5d7f9b0a3e\""},
      {QString::fromUtf8("٤٢"), "\"٤٢\""}, // digits, but not ASCII decimal ones
      {std::nullopt, "null"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(wireId(c.id).dump(), c.json) << c.id.value_or(QStringLiteral("<none>")).toStdString();
}

TEST(DateTimes, AreWrittenInUtcWithMillisecondsAndZ) {
  const QDateTime utc(QDate(2024, 12, 31), QTime(23, 59, 59, 123), Qt::UTC);
  EXPECT_EQ(serializeDateTime(utc).dump(), "\"2024-12-31T23:59:59.123Z\"");
  EXPECT_EQ(serializeDateTime(utc.toOffsetFromUtc(3 * 3600)).dump(), "\"2024-12-31T23:59:59.123Z\"");
  EXPECT_EQ(serializeDateTime(utc.toLocalTime()).dump(), "\"2024-12-31T23:59:59.123Z\"");
  EXPECT_EQ(serializeDateTime(std::optional<QDateTime>()).dump(), "null");
}

TEST(DateTimes, ReadZonesOffsetsAndLocalTime) {
  struct Case {
    const char *text;
    const char *written;
  };
  const Case cases[] = {
      {"2024-05-01T10:00:00Z", "\"2024-05-01T10:00:00.000Z\""},
      {"2024-05-01T10:00:00.5Z", "\"2024-05-01T10:00:00.500Z\""},
      {"2024-05-01T10:00:00+03:00", "\"2024-05-01T07:00:00.000Z\""},
      {"2024-05-01T10:00:00.123-05:30", "\"2024-05-01T15:30:00.123Z\""},
  };
  for (const Case &c : cases)
    EXPECT_EQ(serializeDateTime(deserializeDateTime(Json(c.text))).dump(), c.written) << c.text;

  // Text without a zone is taken as local time, so the expected value is built in local time too
  // and holds in any zone.
  EXPECT_EQ(deserializeDateTime(Json("2024-05-01T10:00:00")),
            QDateTime(QDate(2024, 5, 1), QTime(10, 0), Qt::LocalTime));
  EXPECT_EQ(serializeDateTime(deserializeDateTime(Json("9999-12-31T18:00:00-05:00"))).dump(),
            "\"9999-12-31T23:00:00.000Z\"");
  // The range is checked after conversion to UTC. 23:00 at -05:00 on the last day of 9999 is
  // already 04:00 in year 10000, and 01:00 at +03:00 on the first day of year 1 falls in the year
  // before.
  for (const Json &bad : {Json("yesterday"), Json("2024-13-01T10:00:00Z"), Json(""), Json(1714557600000),
                          Json("9999-12-31T23:00:00-05:00"), Json("0001-01-01T01:00:00+03:00")})
    EXPECT_THROW(deserializeDateTime(bad), TypeFailure) << bad.dump();
}

} // namespace
} // namespace ostrel
