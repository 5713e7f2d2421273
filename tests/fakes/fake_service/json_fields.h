#pragma once

// Lenient reads of request and op fields: the fakes answer whatever a client sends, so a missing
// or mistyped field reads as empty instead of throwing.

#include <nlohmann/json.hpp>

#include <QString>

namespace ostrel::test {

// The text at `key`, or an empty text when it is missing or not a string.
inline QString textOf(const nlohmann::ordered_json &object, const char *key) {
  const auto found = object.find(key);
  return found != object.end() && found->is_string() ? QString::fromStdString(found->get<std::string>())
                                                     : QString();
}

// The integer at `key`, or 0 when it is missing or not an integer.
inline qint64 integerOf(const nlohmann::ordered_json &object, const char *key) {
  const auto found = object.find(key);
  return found != object.end() && found->is_number_integer() ? found->get<qint64>() : 0;
}

} // namespace ostrel::test
