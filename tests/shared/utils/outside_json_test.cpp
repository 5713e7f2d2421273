/*
 * Feeds texts to parseOutsideJson and checks what comes back: the parsed value, or nullopt with a
 * message in the optional error string. The helper parsed() leaves the error string out, so the
 * tests that look at messages call parseOutsideJson themselves.
 */
#include "shared/utils/outside_json.h"

#include <gtest/gtest.h>

#include <string>

namespace ostrel {
namespace {

// The size travels with the pointer, so a NUL inside the text is handed on as a byte instead of
// ending it.
std::optional<Json> parsed(const std::string &text) {
  return parseOutsideJson(QByteArrayView(text.data(), qsizetype(text.size())));
}

TEST(OutsideJson, ReadsAsJsonParseDoesARepeatedKeyKeepingItsFirstPlaceAndLastValue) {
  const std::string text = R"({"b": 1, "a": [true, null, 2.5, "x", {"c": -3}], "b": 2, "d": {}})";
  const std::optional<Json> value = parsed(text);
  ASSERT_TRUE(value);
  EXPECT_EQ(*value, Json::parse(text));
  // The dump shows the order as well: b stays ahead of a although its last value, 2, came later.
  EXPECT_EQ(value->dump(), R"({"b":2,"a":[true,null,2.5,"x",{"c":-3}],"d":{}})");
  for (const char *bad : {"", "{", "[1,]", "{\"a\" 1}", "nul"})
    EXPECT_EQ(parsed(bad), std::nullopt) << bad;
}

// With the object's own search per key this took seconds; with the index it is one pass.
TEST(OutsideJson, AnObjectOf100000KeysIsReadWhole) {
  std::string text = "{";
  for (int i = 0; i < 100'000; ++i)
    text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
  // This is member 100,001 but a repeat, so the size must stay 100,000 and k7 must give the
  // string, not 7.
  text += ",\"k7\":\"last\"}";
  const std::optional<Json> value = parsed(text);
  ASSERT_TRUE(value);
  EXPECT_EQ(value->size(), 100'000u);
  EXPECT_EQ(value->begin().key(), "k0");
  EXPECT_EQ(value->at("k7"), "last");
  EXPECT_EQ(value->at("k99999"), 99'999);
}

TEST(OutsideJson, NestingAndSizeHaveBounds) {
  const auto nested = [](std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  EXPECT_TRUE(parsed(nested(kMaxOutsideJsonDepth)));
  EXPECT_EQ(parsed(nested(kMaxOutsideJsonDepth + 1)), std::nullopt);
  EXPECT_EQ(parsed(nested(20'000)), std::nullopt);

  // Refused before it is read: one byte past the bound.
  const std::string text = "\"" + std::string(std::size_t(kMaxOutsideJsonBytes) - 1, 'a') + "\"";
  EXPECT_EQ(parsed(text), std::nullopt);

  QString error;
  // No bracket here is closed, yet the message must name the depth, so the bound has to strike
  // before the end of the text is found missing.
  EXPECT_EQ(parseOutsideJson(QByteArray(100'000, '['), &error), std::nullopt);
  EXPECT_EQ(error, QStringLiteral("the JSON nests deeper than 64 levels"));
  // The error string still holds the depth message, so the call must replace it, not add to it.
  EXPECT_EQ(parseOutsideJson(QByteArrayView(text.data(), qsizetype(text.size())), &error), std::nullopt);
  EXPECT_EQ(error, QStringLiteral("the JSON is longer than 67108864 bytes"));
  EXPECT_EQ(parseOutsideJson("{\"a\": }", &error), std::nullopt);
  EXPECT_TRUE(error.startsWith(QStringLiteral("[json.exception.parse_error.101]"))) << error.toStdString();
}

// The library's parser stops at a NUL byte as at the end of the text.
TEST(OutsideJson, TheTextIsOneValueWithNothingButWhiteSpaceAfterIt) {
  using namespace std::string_literals;
  EXPECT_EQ(parsed(" {\"a\": \"x\\u0000y\"}\r\n\t "), Json({{"a", "x\0y"s}}));
  // The s suffix keeps the bytes behind each NUL; a plain literal would be cut there.
  for (const std::string &bad : {"{\"a\": 1}\0garbage"s, "{\"a\": 1}\0"s, "{\"a\": 1} \0 {"s,
                                 "{\"a\": \"x\0y\"}"s, "[1,\0 2]"s, "{\"a\": 1} garbage"s, "{\"a\": 1}{}"s}) {
    QString error;
    EXPECT_EQ(parseOutsideJson(QByteArrayView(bad.data(), qsizetype(bad.size())), &error), std::nullopt)
        << bad;
    EXPECT_FALSE(error.isEmpty()) << bad;
  }
}

} // namespace
} // namespace ostrel
