#include "shared/model/json_reader.h"

#include "shared/model/ids.h"

#include <limits>

namespace ostrel {
namespace {

// A JSON integer that fits Int; floats and larger values are none.
template <typename Int> std::optional<Int> readInteger(const Json &value) {
  if (value.is_number_unsigned()) {
    const auto number = value.get<quint64>();
    if (number <= quint64(std::numeric_limits<Int>::max()))
      return Int(number);
    return std::nullopt;
  }
  if (value.is_number_integer()) {
    const auto number = value.get<qint64>();
    if (number >= std::numeric_limits<Int>::min() && number <= std::numeric_limits<Int>::max())
      return Int(number);
  }
  return std::nullopt;
}

std::optional<int> readInt(const Json &value) {
  return readInteger<int>(value);
}

std::optional<QUrl> readUrl(const QString &text) {
  // The empty text is a valid (empty) URI reference, which QUrl alone calls invalid.
  const QUrl url(text, QUrl::StrictMode);
  if (url.isValid() || text.isEmpty())
    return url;
  return std::nullopt;
}

} // namespace

JsonReader::JsonReader(const Json &value, const char *record) : m_object(value), m_record(record) {
  if (!value.is_object())
    throw TypeFailure(QString::fromUtf8(record) + QStringLiteral(": not a JSON object"));
}

const Json *JsonReader::find(const char *key) const {
  const auto found = m_object.find(key);
  if (found == m_object.end() || found->is_null())
    return nullptr;
  return &*found;
}

const Json &JsonReader::required(const char *key) const {
  const Json *value = find(key);
  if (!value)
    fail(key, QStringLiteral("is missing"));
  return *value;
}

const Json &JsonReader::array(const char *key) const {
  const Json &value = required(key);
  if (!value.is_array())
    fail(key, QStringLiteral("must be a list"));
  return value;
}

const Json &JsonReader::object(const char *key) const {
  const Json &value = required(key);
  if (!value.is_object())
    fail(key, QStringLiteral("must be an object"));
  return value;
}

template <typename Int> QList<std::pair<QString, Int>> JsonReader::numberMap(const char *key) const {
  QList<std::pair<QString, Int>> result;
  for (const auto &[name, count] : object(key).items()) {
    const auto number = readInteger<Int>(count);
    if (!number)
      fail(key, QStringLiteral("must map each key to an integer, not at ") + QString::fromStdString(name));
    result.append({QString::fromStdString(name), *number});
  }
  return result;
}

QList<std::pair<QString, int>> JsonReader::integerMap(const char *key) const {
  return numberMap<int>(key);
}

QList<std::pair<QString, qint64>> JsonReader::integer64Map(const char *key) const {
  return numberMap<qint64>(key);
}

QString JsonReader::text(const char *key) const {
  const Json &value = required(key);
  if (!value.is_string())
    fail(key, QStringLiteral("must be text"));
  return fromJsonText(value);
}

std::optional<QString> JsonReader::optionalText(const char *key) const {
  if (!find(key))
    return std::nullopt;
  return text(key);
}

bool JsonReader::boolean(const char *key) const {
  const Json &value = required(key);
  if (!value.is_boolean())
    fail(key, QStringLiteral("must be a boolean"));
  return value.get<bool>();
}

std::optional<bool> JsonReader::optionalBoolean(const char *key) const {
  if (!find(key))
    return std::nullopt;
  return boolean(key);
}

int JsonReader::integer(const char *key) const {
  const auto number = readInt(required(key));
  if (!number)
    fail(key, QStringLiteral("must be an integer"));
  return *number;
}

std::optional<int> JsonReader::optionalInteger(const char *key) const {
  if (!find(key))
    return std::nullopt;
  return integer(key);
}

QString JsonReader::id(const char *key) const {
  const Json &value = required(key);
  return withContext(key, [&] { return parseId(value); });
}

std::optional<QString> JsonReader::optionalId(const char *key) const {
  if (!find(key))
    return std::nullopt;
  return id(key);
}

QDateTime JsonReader::dateTime(const char *key) const {
  const Json &value = required(key);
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
  if (!url)
    fail(key, QStringLiteral("is not a URL: ") + value);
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
    fail(key, QStringLiteral("must be a list of texts"));
  QStringList result;
  result.reserve(qsizetype(value->size()));
  for (const Json &element : *value) {
    if (!element.is_string())
      fail(key, QStringLiteral("must be a list of texts"));
    result.append(fromJsonText(element));
  }
  return result;
}

void JsonReader::fail(const char *key, const QString &problem) const {
  throw TypeFailure(QString::fromUtf8(m_record) + QStringLiteral(": \"") + QString::fromUtf8(key) +
                    QStringLiteral("\" ") + problem);
}

void JsonReader::failInside(const char *key, const QString &inner) const {
  throw TypeFailure(QString::fromUtf8(m_record) + QStringLiteral(": \"") + QString::fromUtf8(key) +
                    QStringLiteral("\": ") + inner);
}

} // namespace ostrel
