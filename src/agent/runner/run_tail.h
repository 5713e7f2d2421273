#pragma once

#include "agent/runner/line_reader.h"

#include <QStringList>

#include <functional>
#include <optional>

namespace ostrel {

// The live extract of a run's output shown in the bot's progress comment: the last display
// lines, at most kTailLines, cut to its last kTailChars characters.
class RunTail {
public:
  static constexpr qsizetype kTailLines = 12;
  static constexpr qsizetype kTailChars = 1500;

  using OnTail = std::function<void(const QString &)>;
  // The kind's short display line of one output object, or none.
  using LineOf = std::function<std::optional<QString>(const Json &)>;

  // `onTail` may be empty: the tail is then discarded.
  RunTail(OnTail onTail, LineOf lineOf);

  // Output bytes of the tool; each JSON object line becomes an event.
  void addChunk(QByteArrayView bytes);
  // One output object: its display line, when it has one, joins the tail.
  void addEvent(const Json &object);

private:
  OnTail m_onTail;
  LineOf m_lineOf;
  QStringList m_lines;
  LineReader m_reader;
};

} // namespace ostrel
