#pragma once

#include "shared/utils/json.h"

#include <QByteArrayView>
#include <QString>
#include <QStringDecoder>

namespace ostrel {

// Decodes one output stream of a child as UTF-8; malformed sequences become U+FFFD and a
// character split between two chunks is kept whole.
class StreamDecoder {
public:
  QString decode(QByteArrayView chunk) { return m_decoder.decode(chunk); }

private:
  QStringDecoder m_decoder{QStringDecoder::Utf8};
};

// Cuts decoded output into lines at "\n" only and reads each line that begins with "{" as a
// JSON object. Text after the last "\n" waits for the next chunk; at the end it is dropped.
class LineReader {
public:
  // Appends `chunk` and hands every JSON object of the lines it completes to `onObject`, in
  // order; lines that are not JSON objects are skipped.
  template <typename OnObject> void addChunk(const QString &chunk, OnObject &&onObject) {
    m_buffer += chunk;
    qsizetype start = 0;
    for (qsizetype end = m_buffer.indexOf(QLatin1Char('\n')); end >= 0;
         start = end + 1, end = m_buffer.indexOf(QLatin1Char('\n'), start)) {
      const Json object = parseLine(QStringView(m_buffer).mid(start, end - start));
      if (object.is_object())
        onObject(object);
    }
    m_buffer.remove(0, start);
  }

  // The trimmed line as a JSON object, else null.
  static Json parseLine(QStringView line);

private:
  QString m_buffer;
};

} // namespace ostrel
