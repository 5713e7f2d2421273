#pragma once

#include <QRegularExpression>
#include <QString>

#include <optional>

namespace ostrel {

// The classification patterns of a tool's output; case-insensitive, compiled once.

// A sign that the tool waits on the network (time-outs, retries, rate limits).
const QRegularExpression &netWaitMarker();
// A provider's refusal for lack of money or quota.
const QRegularExpression &balanceRe();
// A conversation too long for the model.
const QRegularExpression &contextWindowRe();

// How much of the end of standard error the balance pattern is searched in.
inline constexpr qsizetype kErrorTailChars = 400;

// The balance or quota failure found in `text`, as the run's error, or none.
std::optional<QString> balanceError(const QString &text);

// `text` kept to its last `limit` characters: `tail + chunk` for a growing error tail.
QString keepLast(const QString &text, qsizetype limit);

// A display line: `text` trimmed, none when empty, "…" and its last `limit` characters when
// longer.
std::optional<QString> clippedLine(const QString &text, qsizetype limit = 200);

} // namespace ostrel
