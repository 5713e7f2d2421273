/*
 * Checks and extracts the members of one JSON object, turning each missing or mistyped value into
 * a TypeFailure that names the record and key. A required getter looks its key up through required
 * and find, tests the type and then converts. The optional getters return none when find yields
 * nothing and otherwise mostly hand over to the required one, so a present value of the wrong type
 * still throws. Failures raised by the id and date parsers pass through withContext, which adds
 * the record and key.
 */
#include "shared/model/json_reader.h"

#include "shared/model/ids.h"

#include <cmath>
#include <limits>

namespace ostrel {
namespace {

// A JSON integer that fits Int; floats and larger values are none.
template <typename Int> std::optional<Int> readInteger(const Json &value) {
  // The unsigned test comes first because is_number_integer is true for unsigned values too. For
  // int, 2147483648 is above the maximum of 2147483647 and gives none.
  if (value.is_number_unsigned()) {
    const auto number = value.get<quint64>();
    if (number <= quint64(std::numeric_limits<Int>::max()))
      return Int(number);
    return std::nullopt;
  }
  if (value.is_number_integer()) {
    const auto number = value.get<qint64>();
    // Both limits count: a Json built from a signed C++ value can be positive here as well as
    // negative.
    if (number >= std::numeric_limits<Int>::min() && number <= std::numeric_limits<Int>::max())
      return Int(number);
  }
  return std::nullopt;
}

template <typename Int> const char *integerName() {
  // digits leaves out the sign bit, so qint64 has 63 and int has 31. Any other width stops the
  // build instead of getting a wrong name in a message.
  static_assert(std::numeric_limits<Int>::digits == 63 || std::numeric_limits<Int>::digits == 31);
  return std::numeric_limits<Int>::digits == 63 ? "a 64-bit integer" : "a 32-bit integer";
}

// A number is named by its digits (a float or a too-large integer shows why it was refused),
// anything else by its JSON type.
QString describe(const Json &value) {
  if (value.is_number())
    return QString::fromStdString(value.dump());
  return QString::fromLatin1(value.type_name());
}

std::optional<QUrl> readUrl(const QString &text) {
  // The empty text is a valid (empty) URI reference, which QUrl alone calls invalid.
  const QUrl url(text, QUrl::StrictMode);
  if (url.isValid() || text.isEmpty())
    return url;
  return std::nullopt;
}

} // namespace

JsonReader::JsonReader(const Json &value, QString record) : m_object(value), m_record(std::move(record)) {
  // The message uses m_record because record has already been moved from.
  if (!value.is_object())
    throw TypeFailure(QStringLiteral("%1: expected a JSON object, got %2").arg(m_record, describe(value)));
}

const Json *JsonReader::find(const char *key) const {
  const auto found = m_object.find(key);
  if (found == m_object.end() || found->is_null())
    return nullptr;
  // Points into the caller's object, so the result is valid only while that object lives and is
  // not changed.
  return &*found;
}

const Json &JsonReader::required(const char *key, const char *expected) const {
  const Json *value = find(key);
  if (!value)
    fail(key, expected);
  return *value;
}

const Json &JsonReader::array(const char *key) const {
  const Json &value = required(key, "a list");
  if (!value.is_array())
    fail(key, "a list");
  return value;
}

const Json &JsonReader::object(const char *key) const {
  const Json &value = required(key, "a JSON object");
  if (!value.is_object())
    fail(key, "a JSON object");
  return value;
}

template <typename Int> QList<std::pair<QString, Int>> JsonReader::integerMap(const char *key) const {
  QList<std::pair<QString, Int>> result;
  // One bad member fails the whole map. With {"a": 1.5} the message ends in: must be an object of
  // integers, got 1.5 at "a".
  for (const auto &[name, count] : object(key).items()) {
    const auto number = readInteger<Int>(count);
    if (!number)
      fail(key, "an object of integers",
           describe(count) + QStringLiteral(" at \"") + QString::fromStdString(name) + u'"');
    result.append({QString::fromStdString(name), *number});
  }
  return result;
}

QString JsonReader::text(const char *key) const {
  const Json &value = required(key, "text");
  if (!value.is_string())
    fail(key, "text");
  return fromJsonText(value);
}

std::optional<QString> JsonReader::optionalText(const char *key) const {
  if (!find(key))
    return std::nullopt;
  return text(key);
}

QString JsonReader::textOr(const char *key, const QString &fallback) const {
  // The fallback replaces only an absent or null value; an empty text is kept, and a number still
  // throws.
  return optionalText(key).value_or(fallback);
}

bool JsonReader::boolean(const char *key) const {
  const Json &value = required(key, "true or false");
  if (!value.is_boolean())
    fail(key, "true or false");
  return value.get<bool>();
}

std::optional<bool> JsonReader::optionalBoolean(const char *key) const {
  if (!find(key))
    return std::nullopt;
  return boolean(key);
}

template <typename Int> Int JsonReader::integer(const char *key) const {
  const auto number = readInteger<Int>(required(key, integerName<Int>()));
  if (!number)
    fail(key, integerName<Int>());
  return *number;
}

template <typename Int> std::optional<Int> JsonReader::optionalInteger(const char *key) const {
  if (!find(key))
    return std::nullopt;
  return integer<Int>(key);
}

std::optional<qint64> JsonReader::optionalTruncatedNumber(const char *key) const {
  const Json *value = find(key);
  if (!value)
    return std::nullopt;
  // Integers skip the double path, which would lose digits above 2^53. Texts and other non-numbers
  // also go this way and fail in integer.
  if (!value->is_number_float())
    return integer(key);
  // 87.9 becomes 87 and -0.5 becomes 0.
  const double number = std::trunc(value->get<double>());
  // 2^63 is exactly representable; anything at or beyond it would not fit.
  constexpr double limit = 9223372036854775808.0;
  // The range is half open: -2^63 fits qint64 and passes, 2^63 does not. NaN needs the isfinite
  // test, since both comparisons are false for it, and casting it would be undefined.
  if (!std::isfinite(number) || number >= limit || number < -limit)
    fail(key, "a number within 64-bit range");
  return static_cast<qint64>(number);
}

bool JsonReader::flag(const char *key) const {
  // JSON true and false are not integers, so they are refused here; boolean reads those.
  return integer(key) != 0;
}

bool JsonReader::flagOr(const char *key, bool fallback) const {
  if (!find(key))
    return fallback;
  return flag(key);
}

QString JsonReader::id(const char *key) const {
  // Looked up outside withContext, which would otherwise catch the missing-key failure and put the
  // record and key in front of it a second time.
  const Json &value = required(key, "an id");
  return withContext(key, [&] { return parseId(value); });
}

std::optional<QString> JsonReader::optionalId(const char *key) const {
  if (!find(key))
    return std::nullopt;
  return id(key);
}

QDateTime JsonReader::dateTime(const char *key) const {
  const Json &value = required(key, "a date and time");
  return withContext(key, [&] { return deserializeDateTime(value); });
}

std::optional<QDateTime> JsonReader::optionalDateTime(const char *key) const {
  if (!find(key))
    return std::nullopt;
  return dateTime(key);
}

QUrl JsonReader::url(const char *key) const {
  const QString value = text(key);
  const auto url = readUrl(value);
  // The value is text of the right type, so the message quotes its content rather than its type.
  if (!url)
    fail(key, "a URL", u'"' + value + u'"');
  return *url;
}

std::optional<QUrl> JsonReader::optionalUrl(const char *key) const {
  if (!find(key))
    return std::nullopt;
  return url(key);
}

QStringList JsonReader::optionalTextList(const char *key) const {
  const Json *value = find(key);
  if (!value)
    return {};
  if (!value->is_array())
    fail(key, "a list of texts");
  QStringList result;
  result.reserve(qsizetype(value->size()));
  for (const Json &element : *value) {
    // A null element is not skipped: it fails the list with "got null in the list".
    if (!element.is_string())
      fail(key, "a list of texts", describe(element) + QStringLiteral(" in the list"));
    result.append(fromJsonText(element));
  }
  return result;
}

void JsonReader::fail(const char *key, const char *expected) const {
  // Looks in the object directly, not through find, so that an absent key is reported as "nothing"
  // and a null one as "null".
  const auto found = m_object.find(key);
  fail(key, expected, found == m_object.end() ? QStringLiteral("nothing") : describe(*found));
}

void JsonReader::fail(const char *key, const char *expected, const QString &found) const {
  // One arg call with all four texts fills the places in a single pass, so a "%1" inside a quoted
  // value is left as it is.
  throw TypeFailure(QStringLiteral("%1: key \"%2\" must be %3, got %4")
                        .arg(m_record, QString::fromUtf8(key), QString::fromUtf8(expected), found));
}

void JsonReader::failInside(const char *key, const QString &inner) const {
  // The inner message is kept whole, so nested records read as a path: A: key "x": B: key "y" must
  // be text, got nothing.
  throw TypeFailure(QStringLiteral("%1: key \"%2\": %3").arg(m_record, QString::fromUtf8(key), inner));
}

// The template bodies are visible only in this file, so callers link against these instances.
// Another Int needs a line here and a matching extern line in the header.
template qint64 JsonReader::integer<qint64>(const char *) const;
template int JsonReader::integer<int>(const char *) const;
template std::optional<qint64> JsonReader::optionalInteger<qint64>(const char *) const;
template std::optional<int> JsonReader::optionalInteger<int>(const char *) const;
template QList<std::pair<QString, qint64>> JsonReader::integerMap<qint64>(const char *) const;
template QList<std::pair<QString, int>> JsonReader::integerMap<int>(const char *) const;

} // namespace ostrel
