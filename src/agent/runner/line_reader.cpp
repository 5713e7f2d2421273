#include "agent/runner/line_reader.h"

#include "shared/utils/outside_json.h"

#include <QDebug>

namespace ostrel {
namespace {

// The length of `bytes` without the trailing bytes of a UTF-8 sequence that is not yet whole.
qsizetype wholeLength(QByteArrayView bytes) {
  const qsizetype size = bytes.size();
  for (qsizetype i = size - 1; i >= 0 && i >= size - 3; --i) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if ((byte & 0xC0) == 0x80)
      continue;
    const qsizetype needed = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
    // A lead byte that no valid sequence starts with is malformed now, whatever follows.
    const bool lead = byte >= 0xC2 && byte <= 0xF4;
    return lead && size - i < needed ? i : size;
  }
  return size;
}

} // namespace

QString StreamDecoder::decode(QByteArrayView chunk) {
  m_pending += chunk;
  const qsizetype whole = wholeLength(m_pending);
  QString text = QString::fromUtf8(QByteArrayView(m_pending).first(whole));
  m_pending.remove(0, whole);
  return text;
}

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
