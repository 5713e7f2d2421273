#pragma once

#include "shared/utils/json.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace ostrel {

// Decodes one output stream of a child as UTF-8; malformed sequences become U+FFFD and a
// character split between two chunks is kept whole. The bytes of a character not yet whole wait
// for the next chunk, and each chunk's whole part is decoded on its own: Qt's stateful decoder
// drops the byte that follows an incomplete sequence.
class StreamDecoder {
public:
  QString decode(QByteArrayView chunk);

private:
  QByteArray m_pending;
};

// Cuts output bytes into lines at "\n" only, decodes each whole line as UTF-8 and reads each line
// that begins with "{" as a JSON object. Bytes after the last "\n" wait for the next chunk; at
// the end they are dropped.
class LineReader {
public:
  // Appends `chunk` and hands every JSON object of the lines it completes to `onObject`, in
  // order; lines that are not JSON objects are skipped.
  template <typename OnObject> void addChunk(QByteArrayView chunk, OnObject &&onObject) {
    m_buffer += chunk;
    qsizetype start = 0;
    for (qsizetype end = m_buffer.indexOf('\n'); end >= 0;
         start = end + 1, end = m_buffer.indexOf('\n', start)) {
      const Json object = parseLine(QString::fromUtf8(QByteArrayView(m_buffer).sliced(start, end - start)));
      if (object.is_object())
        onObject(object);
    }
    m_buffer.remove(0, start);
  }

  // The trimmed line as a JSON object, else null.
  static Json parseLine(QStringView line);

private:
  QByteArray m_buffer;
};

} // namespace ostrel
