#pragma once

#include <QString>

#include <optional>

// Small steps that the parts of LocalOstrel share; not part of its API.
namespace ostrel::local_ostrel {

// Empty or only blanks; no text at all counts as blank.
inline bool isBlank(const QString &text) {
  return text.trimmed().isEmpty();
}
inline bool isBlank(const std::optional<QString> &text) {
  return !text || isBlank(*text);
}

} // namespace ostrel::local_ostrel
