/*
 * Reads typed values out of one JSON object and turns each mismatch into a TypeFailure. The
 * readers look keys up through find, which treats a missing key and null alike; required readers
 * then call fail, while optional ones return nothing or a fallback. Integers and flags share the
 * range check in toInteger.
 */
#include "shared/utils/json_fields.h"

#include "shared/utils/errors.h"

#include <cmath>
#include <limits>
#include <utility>

namespace ostrel {
namespace {

const char *typeName(const Json &value) {
  return value.type_name();
}

} // namespace

// `what` is moved into the member, so the message has to be built from m_what.
JsonFields::JsonFields(const Json &object, QString what) : m_object(object), m_what(std::move(what)) {
  if (!object.is_object())
    throw TypeFailure(QStringLiteral("%1: expected a JSON object, got %2")
                          .arg(m_what, QString::fromLatin1(typeName(object))));
}

const Json *JsonFields::find(const char *key) const {
  const auto it = m_object.find(key);
  if (it == m_object.end() || it->is_null())
    return nullptr;
  return &*it;
}

// Looks the key up directly rather than through find, so that the message can tell a null from a
// missing key ("nothing"). The readers dereference their pointer after a failed check, so this
// must never return.
void JsonFields::fail(const char *key, const char *expected) const {
  const auto it = m_object.find(key);
  const QString found = it == m_object.end() ? QStringLiteral("nothing") : QString::fromLatin1(typeName(*it));
  throw TypeFailure(QStringLiteral("%1: key \"%2\" must be %3, got %4")
                        .arg(m_what, QString::fromLatin1(key), QString::fromLatin1(expected), found));
}

QString JsonFields::requiredText(const char *key) const {
  const Json *value = find(key);
  if (!value || !value->is_string())
    fail(key, "text");
  return fromJsonText(*value);
}

std::optional<QString> JsonFields::optionalText(const char *key) const {
  const Json *value = find(key);
  if (!value)
    return std::nullopt;
  if (!value->is_string())
    fail(key, "text or null");
  return fromJsonText(*value);
}

QString JsonFields::textOr(const char *key, const QString &fallback) const {
  return optionalText(key).value_or(fallback);
}

std::optional<QString> JsonFields::id(const char *key) const {
  const Json *value = find(key);
  if (!value)
    return std::nullopt;
  // Text is taken as it stands because dump() would put it in quotes. Other types pass too: true
  // becomes "true".
  if (value->is_string())
    return fromJsonText(*value);
  // Numbers (the service's numeric ids) become their decimal digits.
  return QString::fromStdString(value->dump());
}

qint64 JsonFields::toInteger(const char *key, const Json &value) const {
  // Must come before the is_number_integer test, which also holds for unsigned values:
  // 9223372036854775808 would otherwise skip the range check and turn negative.
  if (value.is_number_unsigned()) {
    const auto unsignedValue = value.get<quint64>();
    if (unsignedValue > static_cast<quint64>(std::numeric_limits<qint64>::max()))
      fail(key, "a 64-bit integer");
    return static_cast<qint64>(unsignedValue);
  }
  if (!value.is_number_integer())
    fail(key, "an integer");
  return value.get<qint64>();
}

qint64 JsonFields::requiredInteger(const char *key) const {
  const Json *value = find(key);
  if (!value)
    fail(key, "an integer");
  return toInteger(key, *value);
}

std::optional<qint64> JsonFields::optionalInteger(const char *key) const {
  const Json *value = find(key);
  if (!value)
    return std::nullopt;
  return toInteger(key, *value);
}

std::optional<qint64> JsonFields::optionalTruncatedNumber(const char *key) const {
  const Json *value = find(key);
  if (!value)
    return std::nullopt;
  // Integers stay out of the double, which cannot hold each one beyond 2^53 exactly; text and
  // other types are refused there.
  if (!value->is_number_float())
    return toInteger(key, *value);
  const double number = std::trunc(value->get<double>());
  // 2^63 is exactly representable; anything at or beyond it would not fit.
  constexpr double limit = 9223372036854775808.0;
  // Checked before the cast, which is undefined for a value out of range. -2^63 itself fits and
  // passes; -2.7 has already become -2.
  if (!std::isfinite(number) || number >= limit || number < -limit)
    fail(key, "a number within 64-bit range");
  return static_cast<qint64>(number);
}

// JSON true and false are refused, since they are not integers.
bool JsonFields::requiredFlag(const char *key) const {
  return requiredInteger(key) != 0;
}

bool JsonFields::flag(const char *key) const {
  return optionalInteger(key).value_or(0) != 0;
}

const Json &JsonFields::requiredObject(const char *key) const {
  const Json *value = find(key);
  if (!value || !value->is_object())
    fail(key, "a JSON object");
  return *value;
}

} // namespace ostrel
