#pragma once

#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace ostrel {

// Every JSON the system reads or writes keeps its keys in insertion order.
using Json = nlohmann::ordered_json;

inline Json toJsonText(const QString &text) {
  return Json(text.toStdString());
}
inline QString fromJsonText(const Json &value) {
  return QString::fromStdString(value.get_ref<const std::string &>());
}

// Optional text: an empty optional is JSON null.
inline Json toJsonText(const std::optional<QString> &text) {
  return text ? toJsonText(*text) : Json(nullptr);
}

} // namespace ostrel
