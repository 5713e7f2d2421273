/*
 * Converts ids and times between JSON and Qt values. Reading throws TypeFailure on a wrong type or
 * value, while writing turns an empty optional or an invalid time into null. Since a number is
 * read into text and digit text is written as a number, an integer id within 64 signed bits keeps
 * its JSON form through a round trip.
 */
#include "shared/model/ids.h"

#include "shared/utils/errors.h"

namespace ostrel {
namespace {

bool isSignedDecimal(const QString &text) {
  const qsizetype start = (text.startsWith(u'+') || text.startsWith(u'-')) ? 1 : 0;
  // No digits follow: the empty text (0 == 0) or a lone sign (1 == 1).
  if (text.size() == start)
    return false;
  for (qsizetype i = start; i < text.size(); ++i) {
    // Only ASCII digits pass, unlike QChar::isDigit.
    if (text[i] < u'0' || text[i] > u'9')
      return false;
  }
  return true;
}

} // namespace

QString parseId(const Json &value) {
  if (value.is_string())
    return fromJsonText(value);
  // Must precede the signed test, which also accepts unsigned values and would turn those above
  // 2^63 - 1 negative.
  if (value.is_number_unsigned())
    return QString::number(value.get<quint64>());
  if (value.is_number_integer())
    return QString::number(value.get<qint64>());
  throw TypeFailure(QStringLiteral("an id must be text or an integer, not ") +
                    QString::fromStdString(value.dump()));
}

std::optional<QString> parseIdOrNull(const Json &value) {
  if (value.is_null())
    return std::nullopt;
  return parseId(value);
}

Json wireId(const QString &id) {
  if (isSignedDecimal(id)) {
    bool ok = false;
    const qint64 number = id.toLongLong(&ok, 10);
    // Digits beyond the signed range, such as 9223372036854775808, fall through and stay text.
    if (ok)
      return Json(number);
  }
  return toJsonText(id);
}

Json wireId(const std::optional<QString> &id) {
  return id ? wireId(*id) : Json(nullptr);
}

Json serializeDateTime(const QDateTime &time) {
  if (!time.isValid())
    return Json(nullptr);
  // The pattern's Z is a literal, so the conversion to UTC must come first.
  return toJsonText(time.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ")));
}

Json serializeDateTime(const std::optional<QDateTime> &time) {
  return time ? serializeDateTime(*time) : Json(nullptr);
}

QDateTime deserializeDateTime(const Json &value) {
  if (!value.is_string())
    throw TypeFailure(QStringLiteral("a date and time must be ISO-8601 text, not ") +
                      QString::fromStdString(value.dump()));
  const QString text = fromJsonText(value);
  const QDateTime time = QDateTime::fromString(text, Qt::ISODateWithMs);
  if (!time.isValid())
    throw TypeFailure(QStringLiteral("not an ISO-8601 date and time: ") + text);
  // Written back in UTC with a four-digit year, which this reader must read again.
  const int utcYear = time.toUTC().date().year();
  // 9999-12-31T23:30:00-01:00 is already year 10000 in UTC and is refused.
  if (utcYear < 1 || utcYear > 9999)
    throw TypeFailure(QStringLiteral("a date and time outside the years 1 to 9999 in UTC: ") + text);
  return time;
}

} // namespace ostrel
