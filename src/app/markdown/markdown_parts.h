#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace ostrel {

// A piece of a Markdown text: prose for the renderer, or the code of a fenced block.
struct MarkdownPart {
  enum class Kind { text, code };
  Kind kind = Kind::text;
  // Every collected line followed by "\n" (the code of a closed block ends with one too).
  QString text;
  // The fence's info string, trimmed; empty for text parts and bare fences.
  QString language;
  // Where the part's first line starts in the whole text (UTF-16 positions).
  qsizetype offset = 0;

  bool operator==(const MarkdownPart &) const = default;
};

// Cuts the text at its fence lines (three or more backticks or tildes after optional
// whitespace). A block is closed only by a fence of the same character at least as long; an
// unclosed one runs to the end. Empty text parts are left out.
QList<MarkdownPart> splitMarkdownByCodeFences(const QString &text);

// The positions, within `text`, of the state character of every checkbox marker, in order.
QList<qsizetype> checkboxStatePositions(const QString &text);

// The positions in the whole text of the state characters of the checkboxes of its text parts:
// the n-th entry belongs to checkbox index n. Markers inside code parts are not counted.
QList<qsizetype> checkboxStatePositionsOutsideCode(const QString &text);

// The text with checkbox n flipped ("x" or "X" to " ", " " to "x") and nothing else changed;
// none when there is no checkbox n.
std::optional<QString> toggleNthCheckbox(const QString &text, qsizetype n);

} // namespace ostrel
