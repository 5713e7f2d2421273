#pragma once

#include "shared/utils/json.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace ostrel {

// Ids are text in memory; the service may send them as JSON numbers.

// A JSON text unchanged, a JSON integer as its decimal text; anything else is a TypeFailure.
QString parseId(const Json &value);

// Null stays none; anything else goes through parseId.
std::optional<QString> parseIdOrNull(const Json &value);

// An id whose text is decimal digits with an optional sign and fits 64 bits goes out as a JSON
// number ("0042" as 42); any other id as text; none as null.
Json wireId(const QString &id);
Json wireId(const std::optional<QString> &id);

// UTC ISO-8601 with milliseconds and "Z": 2024-12-31T23:59:59.123Z. None (or an invalid
// time) is null.
Json serializeDateTime(const QDateTime &time);
Json serializeDateTime(const std::optional<QDateTime> &time);

// ISO-8601 text: "Z" or a numeric offset gives that instant, no zone gives local time.
// Anything else is a TypeFailure.
QDateTime deserializeDateTime(const Json &value);

} // namespace ostrel
