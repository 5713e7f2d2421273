#pragma once

#include "shared/utils/json.h"

#include <QString>
#include <QtGlobal>

#include <optional>

namespace ostrel {

// Reads the keys of one JSON object (or a database row given as an object of
// column name to value) by the system's reading rules, without ever touching
// a missing key. Every failure is a TypeFailure that names `what` and the key.
// The object must outlive the reader.
class JsonFields {
public:
  // Throws TypeFailure when `object` is not a JSON object.
  JsonFields(const Json &object, QString what);

  // Must be text.
  QString requiredText(const char *key) const;
  // Text, or nothing for a missing key or null.
  std::optional<QString> optionalText(const char *key) const;
  // Text, or `fallback` for a missing key or null.
  QString textOr(const char *key, const QString &fallback) const;
  // Any value as text (a number becomes its decimal digits); nothing for a
  // missing key or null.
  std::optional<QString> id(const char *key) const;

  // Must be a JSON integer within 64-bit signed range; a float is refused.
  qint64 requiredInteger(const char *key) const;
  std::optional<qint64> optionalInteger(const char *key) const;
  // Any number; a fraction is cut toward zero. Nothing for a missing key or null.
  std::optional<qint64> optionalTruncatedNumber(const char *key) const;

  // An integer flag (0 is false, any other integer true).
  bool requiredFlag(const char *key) const;
  // As requiredFlag, but a missing key or null reads as false.
  bool flag(const char *key) const;

  // Must be a JSON object.
  const Json &requiredObject(const char *key) const;

private:
  const Json *find(const char *key) const;
  qint64 toInteger(const char *key, const Json &value) const;
  [[noreturn]] void fail(const char *key, const char *expected) const;

  const Json &m_object;
  QString m_what;
};

} // namespace ostrel
