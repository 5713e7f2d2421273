#include "agent/runner/line_reader.h"

namespace ostrel {

Json LineReader::parseLine(QStringView line) {
  const QStringView trimmed = line.trimmed();
  if (!trimmed.startsWith(QLatin1Char('{')))
    return nullptr;
  const QByteArray utf8 = trimmed.toUtf8();
  Json value = Json::parse(utf8.cbegin(), utf8.cend(), nullptr, false);
  if (value.is_discarded() || !value.is_object())
    return nullptr;
  return value;
}

} // namespace ostrel
