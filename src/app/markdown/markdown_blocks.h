#pragma once

#include <QColor>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

namespace ostrel {

// The colour of links that are not mentions.
inline constexpr QRgb kMarkdownLinkColour = 0xFFFF005C;
// Inline code on light and on dark pages.
inline constexpr QRgb kMarkdownCodeLight = 0xFF9A5B00;
inline constexpr QRgb kMarkdownCodeDark = 0xFFE6B450;

// One block of rendered Markdown, flattened: list items and quotes are text blocks with their
// depth. Texts are Qt's StyledText, built from escaped source text only.
struct MarkdownBlock {
  Q_GADGET
  Q_PROPERTY(QString kind MEMBER kind)
  Q_PROPERTY(int level MEMBER level)
  Q_PROPERTY(int indent MEMBER indent)
  Q_PROPERTY(int quote MEMBER quote)
  Q_PROPERTY(QString bullet MEMBER bullet)
  Q_PROPERTY(int task MEMBER task)
  Q_PROPERTY(int checkboxIndex MEMBER checkboxIndex)
  Q_PROPERTY(QString text MEMBER text)
  Q_PROPERTY(QString language MEMBER language)
  Q_PROPERTY(QString code MEMBER code)
  Q_PROPERTY(QVariantList rows MEMBER rows)

public:
  // "text" (paragraphs, headings, list items), "code", "rule" or "table".
  QString kind;
  // 1 to 6 for a heading, 0 otherwise.
  int level = 0;
  // How deep in lists and quotes the block sits.
  int indent = 0;
  int quote = 0;
  // "•" or "3." for the first block of a list item that is not a task.
  QString bullet;
  // A task item's first block: 0 open, 1 done; -1 for everything else.
  int task = -1;
  // The task's checkbox index in the whole text; -1 when it has none (read-only).
  int checkboxIndex = -1;
  QString text;
  QString language;
  QString code;
  // A table's rows of StyledText cells (QStringList each); the first is the header.
  QVariantList rows;

  bool operator==(const MarkdownBlock &) const = default;
};

// What the rendered text shows beyond the source: the service's web address (for mention
// links), member names by id, the names that plain @-mentions highlight, and two colours.
struct MarkdownLook {
  QString publicWebAddress;
  QVariantMap mentionMembersById;
  QStringList mentionNames;
  QColor accent;
  // Inline code.
  QColor codeColour;
};

// The StyledText of one plain run: escaped, with every @-mention of one of `names` (longest
// first, any case) in the accent colour and underlined. `before` is the character before the
// run (a null QChar at a block's start); an ASCII letter, digit or one of "_./:-" there, or a
// word going on after the name, leaves the mention plain.
QString highlightPlainMentions(const QString &run, QChar before, const QStringList &names,
                               const QColor &accent);

// One chunk of Markdown (a text part) in blocks. md4c reports task items by the offset of their
// state character; each is numbered by the checkbox marker found there, from `firstCheckbox`
// on, and an item with no marker there is read-only.
QList<MarkdownBlock> renderMarkdownChunk(const QString &chunk, int firstCheckbox, const MarkdownLook &look);

// The whole text: code parts as "code" blocks, blank text parts left out, the others rendered
// with their checkboxes numbered across the text.
QList<MarkdownBlock> markdownBlocks(const QString &text, const MarkdownLook &look);

} // namespace ostrel

Q_DECLARE_METATYPE(ostrel::MarkdownBlock)
