/*
 * Cuts Markdown line by line into prose and fenced code, finds the checkbox markers in the prose
 * and flips one of them. A part's text is a contiguous run of the source, so a position inside it
 * plus the part's offset is a position in the whole text. The checkbox functions build on that,
 * and toggling therefore replaces a single character in place.
 */
#include "app/markdown/markdown_parts.h"

#include <QRegularExpression>

namespace ostrel {
namespace {

struct Fence {
  QChar character;
  qsizetype length = 0;
  // Where the run ends in the line.
  qsizetype end = 0;
};

// The fence a line begins with after its leading whitespace; none for other lines.
std::optional<Fence> fenceOf(const QString &line) {
  qsizetype start = 0;
  while (start < line.size() && line.at(start).isSpace())
    ++start;
  if (start >= line.size())
    return std::nullopt;
  const QChar c = line.at(start);
  if (c != QLatin1Char('`') && c != QLatin1Char('~'))
    return std::nullopt;
  qsizetype end = start;
  while (end < line.size() && line.at(end) == c)
    ++end;
  if (end - start < 3)
    return std::nullopt;
  return Fence{c, end - start, end};
}

// Group 2 is the state character alone. The list marker before the bracket is optional, but a
// space or tab must follow the closing one: in "- [x] done" the state is at position 3.
const QRegularExpression &checkboxMarker() {
  static const QRegularExpression pattern(
      QStringLiteral(R"(^((?:[ \t]*(?:[-*+]|\d+[.)])[ \t]+)?[ \t]*\[)([ xX])(\][ \t]))"),
      QRegularExpression::MultilineOption);
  return pattern;
}

} // namespace

QList<MarkdownPart> splitMarkdownByCodeFences(const QString &text) {
  QList<MarkdownPart> parts;
  MarkdownPart current;
  std::optional<Fence> open;
  bool collecting = false; // whether `current` has its offset yet
  qsizetype lineStart = 0;
  const auto startCurrent = [&](MarkdownPart::Kind kind, qsizetype offset, QString language) {
    current = MarkdownPart{kind, QString(), std::move(language), offset};
    collecting = kind == MarkdownPart::Kind::code;
  };
  const auto endText = [&] {
    if (!current.text.isEmpty())
      parts.append(current);
  };
  startCurrent(MarkdownPart::Kind::text, 0, QString());

  // Empty pieces are kept, so a final newline adds one more empty line: "a\n" becomes a part
  // holding "a\n\n".
  const QStringList lines = text.split(QLatin1Char('\n'));
  for (const QString &line : lines) {
    const std::optional<Fence> fence = fenceOf(line);
    if (!open) {
      if (fence) {
        endText();
        // Trimmed, the line begins with the fence itself, so cutting off its length leaves the
        // info string: "  ```cpp " gives "cpp".
        const QString trimmed = line.trimmed();
        startCurrent(MarkdownPart::Kind::code, lineStart + line.size() + 1,
                     trimmed.mid(fence->length).trimmed());
        open = fence;
      } else {
        if (!collecting) {
          current.offset = lineStart;
          collecting = true;
        }
        current.text += line + QLatin1Char('\n');
      }
    } else if (fence && fence->character == open->character && fence->length >= open->length) {
      parts.append(current);
      open.reset();
      startCurrent(MarkdownPart::Kind::text, lineStart + line.size() + 1, QString());
    } else {
      // A shorter fence or one of the other character also lands here and stays code, so a
      // four-backtick block can show a three-backtick one.
      current.text += line + QLatin1Char('\n');
    }
    // The 1 stands for the newline that split() removed.
    lineStart += line.size() + 1;
  }
  if (open)
    parts.append(current);
  else
    endText();
  return parts;
}

QList<qsizetype> checkboxStatePositions(const QString &text) {
  QList<qsizetype> positions;
  QRegularExpressionMatchIterator matches = checkboxMarker().globalMatch(text);
  while (matches.hasNext())
    positions.append(matches.next().capturedStart(2));
  return positions;
}

QList<qsizetype> checkboxStatePositionsOutsideCode(const QString &text) {
  QList<qsizetype> positions;
  for (const MarkdownPart &part : splitMarkdownByCodeFences(text)) {
    if (part.kind != MarkdownPart::Kind::text)
      continue;
    // After the lines "```", "[ ] a" and "```" a text part starts at 4 + 6 + 4 = 14, so the state
    // in its first line "[ ] b" is at 14 + 1 = 15.
    for (const qsizetype position : checkboxStatePositions(part.text))
      positions.append(part.offset + position);
  }
  return positions;
}

std::optional<QString> toggleNthCheckbox(const QString &text, qsizetype n) {
  const QList<qsizetype> positions = checkboxStatePositionsOutsideCode(text);
  // The -1 of a read-only task item ends here too.
  if (n < 0 || n >= positions.size())
    return std::nullopt;
  QString toggled = text;
  const qsizetype at = positions.at(n);
  toggled[at] = toggled.at(at) == QLatin1Char(' ') ? QLatin1Char('x') : QLatin1Char(' ');
  return toggled;
}

} // namespace ostrel
