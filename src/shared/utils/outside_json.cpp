#include "shared/utils/outside_json.h"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace ostrel {
namespace {

// Builds the value level by level without recursion. Every object gets its final size before
// it is filled: a growing object copies its members (their keys are const), so each key after a
// page's "ops" list would copy the whole list. Keys are placed through an index instead of the
// object's own linear search, which would cost n² for n keys.
class OutsideJsonBuilder final : public nlohmann::json_sax<Json> {
public:
  bool null() override { return add(Json()); }
  bool boolean(bool value) override { return add(Json(value)); }
  bool number_integer(number_integer_t value) override { return add(Json(value)); }
  bool number_unsigned(number_unsigned_t value) override { return add(Json(value)); }
  bool number_float(number_float_t value, const string_t &) override { return add(Json(value)); }
  bool string(string_t &value) override { return add(Json(std::move(value))); }
  bool binary(binary_t &value) override { return add(Json::binary(std::move(value))); }
  bool start_object(std::size_t) override { return open(); }
  bool key(string_t &value) override {
    m_open.back().keys.push_back(std::move(value));
    return true;
  }
  bool end_object() override {
    Level level = std::move(m_open.back());
    m_open.pop_back();
    Json object = Json::object();
    auto &members = static_cast<Json::object_t::Container &>(object.get_ref<Json::object_t &>());
    members.reserve(level.values.size());
    std::unordered_map<std::string_view, std::size_t> places;
    places.reserve(level.values.size());
    // The index views the keys already placed: reserved above, they never move.
    for (std::size_t i = 0; i < level.values.size(); ++i) {
      if (const auto place = places.find(level.keys[i]); place != places.end()) {
        members[place->second].second = std::move(level.values[i]);
        continue;
      }
      members.emplace_back(std::move(level.keys[i]), std::move(level.values[i]));
      places.emplace(members.back().first, members.size() - 1);
    }
    return add(std::move(object));
  }
  bool start_array(std::size_t) override { return open(); }
  bool end_array() override {
    Json array = Json::array();
    array.get_ref<Json::array_t &>() = std::move(m_open.back().values);
    m_open.pop_back();
    return add(std::move(array));
  }
  bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &error) override {
    m_error = QString::fromUtf8(error.what());
    return false;
  }

  Json take() { return std::move(m_result); }
  // Why the text was refused.
  const QString &error() const { return m_error; }

private:
  // An object or array still open; an array has no keys.
  struct Level {
    std::vector<std::string> keys;
    std::vector<Json> values;
  };

  bool open() {
    if (m_open.size() >= kMaxOutsideJsonDepth) {
      m_error = QStringLiteral("the JSON nests deeper than %1 levels").arg(kMaxOutsideJsonDepth);
      return false;
    }
    m_open.emplace_back();
    return true;
  }

  bool add(Json value) {
    if (m_open.empty())
      m_result = std::move(value);
    else
      m_open.back().values.push_back(std::move(value));
    return true;
  }

  std::vector<Level> m_open;
  Json m_result;
  QString m_error;
};

std::optional<Json> refused(QString *error, QString why) {
  if (error)
    *error = std::move(why);
  return std::nullopt;
}

} // namespace

std::optional<Json> parseOutsideJson(QByteArrayView text, QString *error) {
  if (text.size() > kMaxOutsideJsonBytes)
    return refused(error, QStringLiteral("the JSON is longer than %1 bytes").arg(kMaxOutsideJsonBytes));
  // The parser takes a NUL byte for the end of the text and would pass over what follows it; JSON
  // has no place for one, neither between values nor raw inside a string.
  if (std::find(text.begin(), text.end(), '\0') != text.end())
    return refused(error, QStringLiteral("the JSON holds a NUL byte"));
  OutsideJsonBuilder builder;
  if (!Json::sax_parse(text.begin(), text.end(), &builder))
    return refused(error, builder.error());
  return builder.take();
}

} // namespace ostrel
