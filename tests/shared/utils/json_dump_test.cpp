#include "shared/utils/json_dump.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <string_view>

namespace ostrel {
namespace {

using namespace std::literals;

std::string dumped(const Json &value) {
  std::string out = "head:";
  dumpJsonTo(out, value);
  return out;
}

TEST(JsonDump, WritesWhatTheLibraryWrites) {
  const Json cases[] = {
      Json::parse(R"({"id":"01HZ","n":-3,"u":18446744073709551615,"ok":true,"no":false,"none":null,
                      "list":[1,"two",[],{},{"a":[null]}],"empty":{},"f":2.5,"e":1e300,"z":-0.0})"),
      Json(std::numeric_limits<std::int64_t>::min()),
      Json("Счётчик не обновляется. Ёлка 😀 中文"),
      Json("quote \" backslash \\ slash / tab \t newline \n cr \r bs \b ff \f"),
      Json(std::string("nul \0 x01 \x01 x1f \x1f del \x7f"sv)),
      // The edges of UTF-8: U+007F, U+0080, U+07FF, U+0800, U+D7FF, U+E000, U+FFFF, U+10000, U+10FFFF.
      Json("\x7f \xc2\x80 \xdf\xbf \xe0\xa0\x80 \xed\x9f\xbf \xee\x80\x80 \xef\xbf\xbf \xf0\x90\x80\x80 "
           "\xf4\x8f\xbf\xbf"),
      Json{{"key \"quoted\"", "value"}, {"ключ", {{"вложенный", "текст"}}}},
  };
  for (const Json &value : cases)
    EXPECT_EQ(dumped(value), "head:" + value.dump()) << value.dump();
}

// Arrays nested `levels` deep around an empty object, every other one with a second member.
Json nested(std::size_t levels) {
  Json value = Json::object();
  for (std::size_t i = 0; i < levels; ++i) {
    Json outer = Json::array();
    outer.push_back(std::move(value));
    if (i % 2 == 0)
      outer.push_back(Json{{"k", i}});
    value = std::move(outer);
  }
  Json object{{"a", 1}};
  object["deep"] = std::move(value);
  return object;
}

// The library's own dump recurses once per level and would overflow the stack at this depth.
TEST(JsonDump, NestingFarPastTheStackIsWrittenWhole) {
  EXPECT_EQ(dumped(nested(300)), "head:" + nested(300).dump());
  constexpr std::size_t levels = 100'000;
  const std::string text = dumped(nested(levels));
  EXPECT_EQ(text.substr(0, 24), R"(head:{"a":1,"deep":[[[[[)");
  EXPECT_EQ(std::count(text.begin(), text.end(), '['), std::ptrdiff_t(levels));
  EXPECT_EQ(std::count(text.begin(), text.end(), ']'), std::ptrdiff_t(levels));
  EXPECT_EQ(std::count(text.begin(), text.end(), '{'), std::ptrdiff_t(2 + levels / 2));
  EXPECT_TRUE(text.ends_with(R"({"k":99996}]],{"k":99998}]]})")) << text.substr(text.size() - 40);
}

TEST(JsonDump, InvalidUtf8FailsAsTheLibraryFails) {
  // Overlong forms, a surrogate, past U+10FFFF, a cut sequence, a lone continuation byte.
  for (const char *bad : {"\xc0\x80", "\xc1\xbf", "\xe0\x9f\xbf", "\xed\xa0\x80", "\xf0\x8f\xbf\xbf",
                          "\xf4\x90\x80\x80", "\xf5\x80\x80\x80", "\xe0\xa0", "ok \x80", "\xff"}) {
    const Json value{{"text", std::string("a") + bad}};
    EXPECT_THROW(value.dump(), Json::type_error) << bad;
    EXPECT_THROW(dumped(value), Json::type_error) << bad;
  }
}

} // namespace
} // namespace ostrel
