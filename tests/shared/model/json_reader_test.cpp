/*
 * Covers the typed reading of JSON object fields and the wording of its failures. A reader is made
 * from an object and a record name, and each accessor then checks one key and throws a TypeFailure
 * that carries that name. The failure table runs one accessor per case and compares the complete
 * message, so any change of wording shows up here.
 */
#include "shared/model/json_reader.h"

#include <gtest/gtest.h>

#include <functional>

namespace ostrel {
namespace {

TEST(JsonReader, ReadsIntegersAtSixtyFourBitsUnlessTheFieldIsNarrower) {
  const Json object = Json::parse(R"({"n":3000000000,"low":-9223372036854775808,"m":{"t1":3000000000},
                                      "f":2,"gone":null,"cut":-2.9})");
  const JsonReader reader(object, QStringLiteral("R"));
  EXPECT_EQ(reader.integer("n"), 3000000000LL);
  EXPECT_EQ(reader.integer("low"), std::numeric_limits<qint64>::min());
  EXPECT_EQ(reader.integerMap("m"),
            (QList<std::pair<QString, qint64>>{{QStringLiteral("t1"), 3000000000LL}}));
  EXPECT_EQ(reader.optionalInteger("gone"), std::nullopt);
  // The fraction is cut toward zero; rounding down would give -3.
  EXPECT_EQ(reader.optionalTruncatedNumber("cut"), -2);
  EXPECT_TRUE(reader.flag("f"));
  // A null value counts as missing, so the default is returned.
  EXPECT_TRUE(reader.flagOr("gone", true));
  // 3000000000 fits in 64 bits but exceeds the 32-bit maximum of 2147483647, so asking for int
  // must throw instead of truncating.
  EXPECT_THROW(reader.integer<int>("n"), TypeFailure);
  EXPECT_THROW(reader.integerMap<int>("m"), TypeFailure);
}

// Every failure has one form, naming the record, the key, what was wanted and what was there.
TEST(JsonReader, FailsInOneFormNamingTheKeyAndWhatItHeld) {
  using Read = std::function<void(const JsonReader &)>;
  // A missing key reads "got nothing" and a null one "got null". Being optional does not excuse a
  // wrong type, and flags are integers, so true is refused. Refused numbers are quoted by value,
  // other types mostly by name.
  const struct {
    const char *json;
    Read read;
    const char *message;
  } cases[] = {
      {"{}", [](const JsonReader &r) { r.text("a"); }, R"(R: key "a" must be text, got nothing)"},
      {R"({"a":null})", [](const JsonReader &r) { r.text("a"); }, R"(R: key "a" must be text, got null)"},
      {R"({"a":[1]})", [](const JsonReader &r) { r.optionalText("a"); },
       R"(R: key "a" must be text, got array)"},
      {R"({"n":1.5})", [](const JsonReader &r) { r.integer("n"); },
       R"(R: key "n" must be a 64-bit integer, got 1.5)"},
      {R"({"n":18446744073709551615})", [](const JsonReader &r) { r.integer("n"); },
       R"(R: key "n" must be a 64-bit integer, got 18446744073709551615)"},
      {R"({"n":3000000000})", [](const JsonReader &r) { r.integer<int>("n"); },
       R"(R: key "n" must be a 32-bit integer, got 3000000000)"},
      {R"({"m":{"a":1,"b":"2"}})", [](const JsonReader &r) { r.integerMap("m"); },
       R"(R: key "m" must be an object of integers, got string at "b")"},
      {R"({"f":true})", [](const JsonReader &r) { r.flagOr("f", false); },
       R"(R: key "f" must be a 64-bit integer, got boolean)"},
      {R"({"id":1.5})", [](const JsonReader &r) { r.optionalId("id"); },
       R"(R: key "id": an id must be text or an integer, not 1.5)"},
      {R"({"u":"http://a b"})", [](const JsonReader &r) { r.url("u"); },
       R"(R: key "u" must be a URL, got "http://a b")"},
  };
  for (const auto &c : cases) {
    const Json object = Json::parse(c.json);
    try {
      c.read(JsonReader(object, QStringLiteral("R")));
      // This records the failure without leaving the test, so the remaining cases still run.
      ADD_FAILURE() << "no failure for " << c.json;
    } catch (const TypeFailure &failure) {
      EXPECT_EQ(failure.message(), QString::fromUtf8(c.message)) << c.json;
    }
  }
  try {
    JsonReader(Json::parse("[1]"), QStringLiteral("R"));
    ADD_FAILURE() << "read a list as an object";
  } catch (const TypeFailure &failure) {
    EXPECT_EQ(failure.message(), QStringLiteral("R: expected a JSON object, got array"));
  }
}

} // namespace
} // namespace ostrel
