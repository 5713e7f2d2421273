#pragma once

#include "shared/utils/errors.h"
#include "shared/utils/json.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>
#include <utility>

namespace ostrel {

// Reads the keys of one JSON object for the record named at construction. Every failure is a
// TypeFailure naming the record and the key: a required key that is missing or of another
// type, an optional key (absent or null reads as none) that holds another type.
class JsonReader {
public:
  // Fails unless value is an object.
  JsonReader(const Json &value, const char *record);

  QString text(const char *key) const;
  std::optional<QString> optionalText(const char *key) const;
  bool boolean(const char *key) const;
  std::optional<bool> optionalBoolean(const char *key) const;
  int integer(const char *key) const;
  std::optional<int> optionalInteger(const char *key) const;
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
  // A required object whose members all hold integers, in the object's order.
  QList<std::pair<QString, int>> integerMap(const char *key) const;
  // The same with 64-bit integers.
  QList<std::pair<QString, qint64>> integer64Map(const char *key) const;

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
  const Json &required(const char *key) const;
  const Json &array(const char *key) const;
  [[noreturn]] void fail(const char *key, const QString &problem) const;
  template <typename Int> QList<std::pair<QString, Int>> numberMap(const char *key) const;

  // Runs read and prefixes a failure inside a nested record with this record and key.
  template <typename Read> auto withContext(const char *key, Read read) const -> decltype(read());
  [[noreturn]] void failInside(const char *key, const QString &inner) const;

  const Json &m_object;
  const char *m_record;
};

template <typename Read> auto JsonReader::withContext(const char *key, Read read) const -> decltype(read()) {
  try {
    return read();
  } catch (const TypeFailure &failure) {
    failInside(key, failure.message());
  }
}

} // namespace ostrel
