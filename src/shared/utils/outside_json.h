#pragma once

#include "shared/utils/json.h"

#include <QByteArrayView>
#include <QString>

#include <cstddef>
#include <optional>

namespace ostrel {

// Generous bounds on JSON from outside (service answers, socket messages): far above any real
// page, low enough that a hostile peer cannot exhaust the stack or freeze the main thread.
inline constexpr qsizetype kMaxOutsideJsonBytes = 64 * 1024 * 1024;
inline constexpr std::size_t kMaxOutsideJsonDepth = 64;

// Parses JSON that came from outside, as Json::parse would (a repeated key keeps its first
// place and its last value), in time linear in the text. The text is one JSON value with nothing
// but white space around it. None when it is not, is longer than kMaxOutsideJsonBytes or nests
// objects and arrays deeper than kMaxOutsideJsonDepth; `error`, when given, then says why.
std::optional<Json> parseOutsideJson(QByteArrayView text, QString *error = nullptr);

} // namespace ostrel
