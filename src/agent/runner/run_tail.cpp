/*
 * Feeds raw output through the line reader, turns objects into display lines and reports the whole
 * rebuilt tail after each line it accepts.
 */
#include "agent/runner/run_tail.h"

namespace ostrel {

RunTail::RunTail(OnTail onTail, LineOf lineOf) : m_onTail(std::move(onTail)), m_lineOf(std::move(lineOf)) {}

void RunTail::addChunk(QByteArrayView bytes) {
  m_reader.addChunk(bytes, [this](const Json &object) { addEvent(object); });
}

void RunTail::addEvent(const Json &object) {
  const std::optional<QString> line = m_lineOf(object);
  if (!line || line->isEmpty())
    return;
  m_lines.append(*line);
  while (m_lines.size() > kTailLines)
    m_lines.removeFirst();
  QString tail = m_lines.join(QLatin1Char('\n'));
  // The cut counts UTF-16 units and the ellipsis comes on top, so a tail of 1600 becomes 1501.
  if (tail.size() > kTailChars)
    tail = QStringLiteral("…") + tail.right(kTailChars);
  if (m_onTail)
    m_onTail(tail);
}

} // namespace ostrel
