#include "agent/runner/line_reader.h"

#include "shared/utils/outside_json.h"

#include <QDebug>

namespace ostrel {

Json LineReader::parseLine(QStringView line) {
  const QStringView trimmed = line.trimmed();
  if (!trimmed.startsWith(QLatin1Char('{')))
    return nullptr;
  const QByteArray utf8 = trimmed.toUtf8();
  QString refusal;
  std::optional<Json> value = parseOutsideJson(utf8, &refusal);
  // A line that begins with "{" is meant as an event: one refused (broken, or past the reader's
  // bounds) is worth a log line.
  if (!value) {
    qWarning().noquote()
        << QStringLiteral("runner: skipped an output line of %1 bytes: %2").arg(utf8.size()).arg(refusal);
    return nullptr;
  }
  if (!value->is_object())
    return nullptr;
  return std::move(*value);
}

} // namespace ostrel
