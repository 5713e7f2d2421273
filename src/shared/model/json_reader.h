#pragma once

#include "shared/utils/errors.h"
#include "shared/utils/json.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QtGlobal>

#include <optional>
#include <utility>

namespace ostrel {

// Reads the keys of one JSON object (an outside record, or a database row given as an object
// of column name to value) for the record named at construction, without ever touching a
// missing key. An absent key and null alike read as none. Every failure is a TypeFailure in
// one form: `record: key "name" must be <what>, got <what was there>`, and for a nested
// record `record: key "name": <the nested failure>`. The object must outlive the reader.
class JsonReader {
public:
  // Fails unless value is an object.
  JsonReader(const Json &value, QString record);

  QString text(const char *key) const;
  std::optional<QString> optionalText(const char *key) const;
  QString textOr(const char *key, const QString &fallback) const;
  bool boolean(const char *key) const;
  std::optional<bool> optionalBoolean(const char *key) const;
  // A JSON integer that fits Int: 64-bit unless the caller's field is narrower. A float, or a
  // number beyond Int, is refused.
  template <typename Int = qint64> Int integer(const char *key) const;
  template <typename Int = qint64> std::optional<Int> optionalInteger(const char *key) const;
  // Any number within 64-bit range; a fraction is cut toward zero.
  std::optional<qint64> optionalTruncatedNumber(const char *key) const;
  // An integer flag: 0 is false, any other integer true.
  bool flag(const char *key) const;
  bool flagOr(const char *key, bool fallback) const;
  // Text or integer, through parseId.
  QString id(const char *key) const;
  std::optional<QString> optionalId(const char *key) const;
  QDateTime dateTime(const char *key) const;
  std::optional<QDateTime> optionalDateTime(const char *key) const;
  QUrl url(const char *key) const;
  std::optional<QUrl> optionalUrl(const char *key) const;
  // Absent or null is the empty list; otherwise every element must be text.
  QStringList optionalTextList(const char *key) const;
  const Json &object(const char *key) const;
  // A required object whose members all hold integers that fit Int, in the object's order.
  template <typename Int = qint64> QList<std::pair<QString, Int>> integerMap(const char *key) const;

  // A required nested object read with Record::fromJson.
  template <typename Record> Record record(const char *key) const {
    return withContext(key, [&] { return Record::fromJson(object(key)); });
  }

  // A required list whose elements are read with Record::fromJson.
  template <typename Record> QList<Record> records(const char *key) const {
    const Json &list = array(key);
    return withContext(key, [&] {
      QList<Record> result;
      result.reserve(qsizetype(list.size()));
      for (const Json &element : list)
        result.append(Record::fromJson(element));
      return result;
    });
  }

private:
  // The value under key, or nullptr when the key is absent or null.
  const Json *find(const char *key) const;
  const Json &required(const char *key, const char *expected) const;
  const Json &array(const char *key) const;
  // Names what the key holds: "nothing" when absent, else the JSON type.
  [[noreturn]] void fail(const char *key, const char *expected) const;
  [[noreturn]] void fail(const char *key, const char *expected, const QString &found) const;

  // Runs read and prefixes a failure inside a nested record with this record and key.
  template <typename Read> auto withContext(const char *key, Read read) const -> decltype(read());
  [[noreturn]] void failInside(const char *key, const QString &inner) const;

  const Json &m_object;
  QString m_record;
};

template <typename Read> auto JsonReader::withContext(const char *key, Read read) const -> decltype(read()) {
  try {
    return read();
  } catch (const TypeFailure &failure) {
    failInside(key, failure.message());
  }
}

extern template qint64 JsonReader::integer<qint64>(const char *) const;
extern template int JsonReader::integer<int>(const char *) const;
extern template std::optional<qint64> JsonReader::optionalInteger<qint64>(const char *) const;
extern template std::optional<int> JsonReader::optionalInteger<int>(const char *) const;
extern template QList<std::pair<QString, qint64>> JsonReader::integerMap<qint64>(const char *) const;
extern template QList<std::pair<QString, int>> JsonReader::integerMap<int>(const char *) const;

} // namespace ostrel
