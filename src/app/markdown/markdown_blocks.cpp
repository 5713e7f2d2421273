/*
 * Turns Markdown into a flat list of blocks, with inline styling written as a few HTML tags. The
 * text is first split at code fences: fenced parts become code blocks directly, while the others
 * run through md4c, whose callbacks feed a BlockBuilder. The builder gathers inline text in one
 * buffer and flushes it as a block at block boundaries; list and quote nesting survive only as
 * numbers on each block. Checkboxes are numbered across the whole text, so each part starts from
 * the count of those before it. Source text is escaped before it enters the markup.
 */
#include "app/markdown/markdown_blocks.h"

#include "app/markdown/markdown_parts.h"

#include <QTextDocumentFragment>

#include <md4c.h>

#include <algorithm>
#include <map>

namespace ostrel {
namespace {

// Follows the public web address in a link that stands for a mention; what comes after it is the
// member's id.
const QString kUserPath = QStringLiteral("/user/");

QString escaped(const QString &text) {
  return text.toHtmlEscaped();
}

// md4c passes a pointer and a length, not a zero-terminated string.
QString fromUtf8(const MD_CHAR *text, MD_SIZE size) {
  return QString::fromUtf8(text, static_cast<qsizetype>(size));
}

QString attribute(const MD_ATTRIBUTE &value) {
  return fromUtf8(value.text, value.size);
}

// An @ right after an ASCII letter, a digit or one of these signs, as in "bob@site", starts no
// mention. A null character, meaning nothing stands before, and anything outside ASCII let one
// start.
bool blocksMentionBefore(QChar c) {
  if (c.isNull() || c.unicode() > 0x7F)
    return false;
  return c.isLetterOrNumber() || QStringLiteral("_./:-").contains(c);
}

// The name must be followed by the end of the run, a space or closing punctuation: "@Ann," matches
// Ann, "@Anna" does not.
bool endsMention(const QString &run, qsizetype at) {
  return at >= run.size() || run.at(at).isSpace() || QStringLiteral(",;.!?:)]}").contains(run.at(at));
}

// Trimmed, blank ones dropped, duplicates (in any case) dropped, the longest first.
QStringList mentionCandidates(const QStringList &names) {
  QStringList candidates;
  for (const QString &name : names) {
    const QString trimmed = name.trimmed();
    if (!trimmed.isEmpty() && !candidates.contains(trimmed, Qt::CaseInsensitive))
      candidates.append(trimmed);
  }
  // highlightPlainMentions() takes the first name that fits, so with Ann and Ann-Marie or Ann Lee
  // the longer one has to be tried before the shorter.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const QString &a, const QString &b) { return a.size() > b.size(); });
  return candidates;
}

QString accentUnderlined(const QString &text, const QColor &accent) {
  return QStringLiteral("<font color=\"%1\"><u>%2</u></font>").arg(accent.name(), escaped(text));
}

// The UTF-8 offsets, within the chunk, of its markers' state characters, each with its
// position among them.
std::map<MD_OFFSET, int> markerIndexByUtf8Offset(const QString &chunk) {
  std::map<MD_OFFSET, int> byOffset;
  const QList<qsizetype> positions = checkboxStatePositions(chunk);
  qsizetype from = 0;
  MD_OFFSET bytes = 0;
  for (int i = 0; i < positions.size(); ++i) {
    // md4c counts UTF-8 bytes, the positions count UTF-16 units. Only the stretch since the last
    // marker is converted, which relies on ascending positions. For "é" with "- [x]" on the next
    // line, the x is at unit 5 but byte 6.
    bytes += static_cast<MD_OFFSET>(QStringView(chunk).mid(from, positions.at(i) - from).toUtf8().size());
    from = positions.at(i);
    byOffset.emplace(bytes, i);
  }
  return byOffset;
}

// Walks md4c's events and flattens them into blocks.
class BlockBuilder {
public:
  BlockBuilder(const QString &chunk, int firstCheckbox, const MarkdownLook &look)
      : m_look(look), m_mentionNames(mentionCandidates(look.mentionNames)), m_firstCheckbox(firstCheckbox),
        m_markers(markerIndexByUtf8Offset(chunk)) {}

  // Moves the blocks out, so it is meant for a single call once the parse is over.
  QList<MarkdownBlock> take() {
    flush();
    return std::move(m_blocks);
  }

  // Flushing comes before the nesting changes, so that earlier text keeps its own context: in an
  // item "a" with a sublist, "a" becomes a block at indent 1 before the sublist raises it to 2.
  void enterBlock(MD_BLOCKTYPE type, void *detail) {
    switch (type) {
    case MD_BLOCK_QUOTE:
      flush();
      ++m_quote;
      break;
    case MD_BLOCK_UL:
      flush();
      m_lists.push_back(ListLevel{false, 0, '.'});
      break;
    case MD_BLOCK_OL: {
      flush();
      const auto *ol = static_cast<const MD_BLOCK_OL_DETAIL *>(detail);
      m_lists.push_back(ListLevel{true, ol->start, ol->mark_delimiter});
      break;
    }
    case MD_BLOCK_LI: {
      flush();
      const auto *li = static_cast<const MD_BLOCK_LI_DETAIL *>(detail);
      PendingItem item;
      if (li->is_task) {
        item.task = li->task_mark == ' ' ? 0 : 1;
        // Looks the marker up by byte offset. With 3 checkboxes in earlier parts, the second
        // marker of this chunk (position 1) gets index 4; a marker that is not in the map leaves
        // the index at -1.
        const auto found = m_markers.find(li->task_mark_offset);
        if (found != m_markers.end())
          item.checkboxIndex = m_firstCheckbox + found->second;
      } else if (!m_lists.empty()) {
        ListLevel &list = m_lists.back();
        // Only the list's first number is taken from the source: a start of 3 with ")" gives "3)",
        // then "4)".
        item.bullet =
            list.ordered ? QString::number(list.next++) + QLatin1Char(list.delimiter) : QStringLiteral("•");
      }
      m_item = item;
      break;
    }
    case MD_BLOCK_HR:
      flush();
      m_blocks.append(withContext(QStringLiteral("rule")));
      break;
    case MD_BLOCK_H:
      flush();
      m_level = static_cast<int>(static_cast<const MD_BLOCK_H_DETAIL *>(detail)->level);
      break;
    case MD_BLOCK_CODE:
      flush();
      m_inCode = true;
      m_codeLanguage = attribute(static_cast<const MD_BLOCK_CODE_DETAIL *>(detail)->lang);
      m_code.clear();
      break;
    case MD_BLOCK_TABLE:
      flush();
      m_rows.clear();
      break;
    case MD_BLOCK_TR:
      // Header and body rows go into the same list, so a header is simply row 0.
      m_rows.append(QStringList());
      break;
    case MD_BLOCK_TH:
    case MD_BLOCK_TD:
      // Cells share the text buffer with ordinary blocks; m_inCell keeps flush() from emitting a
      // cell as a text block, and the null character lets a cell open with a mention.
      m_text.clear();
      m_before = QChar();
      m_inCell = true;
      break;
    default:
      flush();
      break;
    }
  }

  void leaveBlock(MD_BLOCKTYPE type) {
    switch (type) {
    case MD_BLOCK_QUOTE:
      flush();
      --m_quote;
      break;
    case MD_BLOCK_UL:
    case MD_BLOCK_OL:
      flush();
      m_lists.pop_back();
      break;
    case MD_BLOCK_LI:
      flush();
      if (m_item) // an empty item still shows its bullet or checkbox
        m_blocks.append(withContext(QStringLiteral("text")));
      m_item.reset();
      break;
    case MD_BLOCK_H:
      flush();
      m_level = 0;
      break;
    case MD_BLOCK_CODE: {
      m_inCode = false;
      // No flush is needed, since text() has sent the code to m_code and not to the shared buffer.
      MarkdownBlock block = withContext(QStringLiteral("code"));
      block.language = m_codeLanguage;
      block.code = m_code;
      m_blocks.append(block);
      break;
    }
    case MD_BLOCK_TH:
    case MD_BLOCK_TD:
      if (!m_rows.isEmpty())
        m_rows.last().append(m_text);
      m_text.clear();
      m_inCell = false;
      break;
    case MD_BLOCK_TABLE: {
      MarkdownBlock block = withContext(QStringLiteral("table"));
      for (const QStringList &row : std::as_const(m_rows))
        block.rows.append(row);
      m_blocks.append(block);
      m_rows.clear();
      break;
    }
    default:
      flush();
      break;
    }
  }

  // Every tag opened here needs its counterpart in leaveSpan(), and every raise of m_plain a
  // matching decrease; otherwise mentions would stay off for the rest of the chunk.
  void enterSpan(MD_SPANTYPE type, void *detail) {
    switch (type) {
    case MD_SPAN_EM:
      m_text += QStringLiteral("<i>");
      break;
    case MD_SPAN_STRONG:
      m_text += QStringLiteral("<b>");
      break;
    case MD_SPAN_DEL:
      m_text += QStringLiteral("<s>");
      break;
    case MD_SPAN_CODE:
      // StyledText has no fixed-width span: inline code shows in a colour of its own.
      m_text += QStringLiteral("<font color=\"%1\">").arg(m_look.codeColour.name());
      ++m_plain;
      break;
    case MD_SPAN_LATEXMATH:
      m_text += QStringLiteral("<i>$");
      ++m_plain;
      break;
    case MD_SPAN_LATEXMATH_DISPLAY:
      m_text += QStringLiteral("<i>$$");
      ++m_plain;
      break;
    case MD_SPAN_A:
      openLink(attribute(static_cast<const MD_SPAN_A_DETAIL *>(detail)->href), false);
      break;
    case MD_SPAN_IMG:
      // Shown as its link, never fetched.
      openLink(attribute(static_cast<const MD_SPAN_IMG_DETAIL *>(detail)->src), true);
      break;
    default:
      break;
    }
  }

  void leaveSpan(MD_SPANTYPE type) {
    switch (type) {
    case MD_SPAN_EM:
      m_text += QStringLiteral("</i>");
      break;
    case MD_SPAN_STRONG:
      m_text += QStringLiteral("</b>");
      break;
    case MD_SPAN_DEL:
      m_text += QStringLiteral("</s>");
      break;
    case MD_SPAN_CODE:
      m_text += QStringLiteral("</font>");
      --m_plain;
      break;
    case MD_SPAN_LATEXMATH:
      m_text += QStringLiteral("$</i>");
      --m_plain;
      break;
    case MD_SPAN_LATEXMATH_DISPLAY:
      m_text += QStringLiteral("$$</i>");
      --m_plain;
      break;
    case MD_SPAN_A:
    case MD_SPAN_IMG:
      closeLink();
      break;
    default:
      break;
    }
  }

  void text(MD_TEXTTYPE type, const QString &text) {
    // Code is kept apart from the markup, so it is stored as it came, without escaping.
    if (m_inCode) {
      m_code += text;
      return;
    }
    // openLink() has already written the member's name, so the link's own text is dropped.
    if (m_links > 0 && m_replaceLinkText)
      return;
    switch (type) {
    case MD_TEXT_NULLCHAR:
      append(QString(QChar::ReplacementCharacter));
      break;
    case MD_TEXT_BR:
    case MD_TEXT_SOFTBR:
      // Chat-style: a line break in the source is one on screen.
      m_text += QStringLiteral("<br>");
      // Stands for the line break when the next run is checked, so a line may begin with a
      // mention.
      m_before = QLatin1Char(' ');
      break;
    case MD_TEXT_ENTITY:
      // Decodes the entity first, "&amp;amp;" excepted to one level only, since append() escapes
      // the resulting characters again.
      append(QTextDocumentFragment::fromHtml(text).toPlainText());
      break;
    case MD_TEXT_NORMAL:
      // Mentions are looked for only outside code, mathematics and links; text in those goes
      // through append(), which still records its last character for the run that follows.
      if (m_plain == 0 && m_links == 0) {
        m_text += highlightPlainMentions(text, m_before, m_mentionNames, m_look.accent);
        if (!text.isEmpty())
          m_before = text.back();
        break;
      }
      append(text);
      break;
    default:
      append(text);
      break;
    }
  }

private:
  struct ListLevel {
    bool ordered = false;
    unsigned next = 0;
    char delimiter = '.';
  };
  // What a list item hands to its first text block. flush() resets it on handing over, so a second
  // paragraph of the same item gets no bullet.
  struct PendingItem {
    QString bullet;
    // -1 for no task, 0 for an open one, 1 for a ticked one.
    int task = -1;
    int checkboxIndex = -1;
  };

  // Remembers the raw last character, not the escaped one: after "&" the mention check must see
  // "&" and not the ";" of its entity.
  void append(const QString &plain) {
    m_text += escaped(plain);
    if (!plain.isEmpty())
      m_before = plain.back();
  }

  void openLink(const QString &url, bool image) {
    ++m_links;
    m_linkUrl = url;
    m_linkIsImage = image;
    m_replaceLinkText = false;
    m_text += QStringLiteral("<a href=\"%1\">").arg(escaped(url));
    const QString mentionPrefix = m_look.publicWebAddress + kUserPath;
    // With a link to the web address plus "/user/42", the member id is "42". An empty address
    // switches this off, or else any link starting with "/user/" would count as a mention.
    m_linkIsMention = !image && !m_look.publicWebAddress.isEmpty() && url.startsWith(mentionPrefix);
    if (!m_linkIsMention) {
      // Rich text would draw it in the application palette's link blue, which no theme sets.
      m_text += QStringLiteral("<font color=\"%1\">").arg(QColor::fromRgba(kMarkdownLinkColour).name());
      // closeLink() compares the buffer's size with this mark to learn whether an image brought
      // any alternative text.
      m_linkTextStart = m_text.size();
      return;
    }
    m_text += QStringLiteral("<font color=\"%1\"><u>").arg(m_look.accent.name());
    const QString memberId = url.mid(mentionPrefix.size());
    const auto name = m_look.mentionMembersById.constFind(memberId);
    // A member who is not in the map keeps the text written in the link, in mention style.
    if (name != m_look.mentionMembersById.constEnd()) {
      m_text += escaped(QLatin1Char('@') + name->toString());
      m_replaceLinkText = true;
    }
  }

  void closeLink() {
    if (m_linkIsImage && m_text.size() == m_linkTextStart) // no alternative text
      m_text += escaped(m_linkUrl);
    // The closing tags mirror openLink(), where a mention also opened an underline.
    m_text += m_linkIsMention ? QStringLiteral("</u></font></a>") : QStringLiteral("</font></a>");
    m_replaceLinkText = false;
    m_linkIsMention = false;
    --m_links;
  }

  MarkdownBlock withContext(const QString &kind) const {
    MarkdownBlock block;
    block.kind = kind;
    // The number of lists open now: 0 outside any list, 2 for an item of a list within a list.
    block.indent = static_cast<int>(m_lists.size());
    block.quote = m_quote;
    return block;
  }

  // Ends the text gathered so far as a text block; the first one of a list item carries its
  // bullet or checkbox.
  void flush() {
    if (m_inCell)
      return;
    // Returns before m_item is touched: a paragraph inside an item flushes on entry, when there is
    // no text yet, and the bullet must wait for the real text.
    if (m_text.trimmed().isEmpty()) {
      m_text.clear();
      return;
    }
    MarkdownBlock block = withContext(QStringLiteral("text"));
    block.level = m_level;
    block.text = std::exchange(m_text, QString());
    if (m_item) {
      block.bullet = m_item->bullet;
      block.task = m_item->task;
      block.checkboxIndex = m_item->checkboxIndex;
      m_item.reset();
    }
    // The next block starts as if nothing stood before it, so it may open with a mention.
    m_before = QChar();
    m_blocks.append(block);
  }

  // Held by reference, so the look must outlive the builder; renderMarkdownChunk() keeps the
  // builder local to its call.
  const MarkdownLook &m_look;
  const QStringList m_mentionNames;
  const int m_firstCheckbox;
  const std::map<MD_OFFSET, int> m_markers;
  QList<MarkdownBlock> m_blocks;
  QString m_text;
  // The last source character of the text gathered so far, null at the start of a block or cell.
  QChar m_before;
  int m_level = 0;
  int m_quote = 0;
  std::vector<ListLevel> m_lists;
  std::optional<PendingItem> m_item;
  bool m_inCode = false;
  QString m_codeLanguage;
  QString m_code;
  bool m_inCell = false;
  QList<QStringList> m_rows;
  // Inside code or mathematics: no mentions there.
  int m_plain = 0;
  int m_links = 0;
  qsizetype m_linkTextStart = 0;
  QString m_linkUrl;
  bool m_linkIsImage = false;
  bool m_linkIsMention = false;
  bool m_replaceLinkText = false;
};

// The callbacks get the builder back through md4c's user-data pointer. Returning 0 lets the parse
// go on; any other value would end it.
int onEnterBlock(MD_BLOCKTYPE type, void *detail, void *builder) {
  static_cast<BlockBuilder *>(builder)->enterBlock(type, detail);
  return 0;
}
int onLeaveBlock(MD_BLOCKTYPE type, void *, void *builder) {
  static_cast<BlockBuilder *>(builder)->leaveBlock(type);
  return 0;
}
int onEnterSpan(MD_SPANTYPE type, void *detail, void *builder) {
  static_cast<BlockBuilder *>(builder)->enterSpan(type, detail);
  return 0;
}
int onLeaveSpan(MD_SPANTYPE type, void *, void *builder) {
  static_cast<BlockBuilder *>(builder)->leaveSpan(type);
  return 0;
}
int onText(MD_TEXTTYPE type, const MD_CHAR *text, MD_SIZE size, void *builder) {
  static_cast<BlockBuilder *>(builder)->text(type, fromUtf8(text, size));
  return 0;
}

} // namespace

// Expects the names trimmed, non-empty and longest first, because the first fit wins. The
// character before the run matters since md4c may deliver one paragraph as several runs.
QString highlightPlainMentions(const QString &run, QChar before, const QStringList &names,
                               const QColor &accent) {
  if (names.isEmpty())
    return escaped(run);
  QString styled;
  qsizetype plainFrom = 0;
  for (qsizetype i = 0; i < run.size(); ++i) {
    if (run.at(i) != QLatin1Char('@') || blocksMentionBefore(i == 0 ? before : run.at(i - 1)))
      continue;
    for (const QString &name : names) {
      const qsizetype end = i + 1 + name.size();
      if (end > run.size() ||
          QStringView(run).mid(i + 1, name.size()).compare(name, Qt::CaseInsensitive) != 0 ||
          !endsMention(run, end))
        continue;
      // In "hi @Ann!" the match covers 3 up to 7: "hi " is written plain, "@Ann" styled, and
      // plainFrom becomes 7. Setting i to 6 lets the loop go on at 7, and the final line adds the
      // "!".
      styled += escaped(run.mid(plainFrom, i - plainFrom)) + accentUnderlined(run.mid(i, end - i), accent);
      plainFrom = end;
      i = end - 1;
      break;
    }
  }
  return styled + escaped(run.mid(plainFrom));
}

QList<MarkdownBlock> renderMarkdownChunk(const QString &chunk, int firstCheckbox, const MarkdownLook &look) {
  BlockBuilder builder(chunk, firstCheckbox, look);
  MD_PARSER parser{};
  parser.abi_version = 0;
  // Without the HTML flag md4c would report raw HTML as such; with it, tags in the source are
  // ordinary text and get escaped.
  parser.flags = MD_DIALECT_GITHUB | MD_FLAG_LATEXMATHSPANS | MD_FLAG_NOHTML;
  parser.enter_block = onEnterBlock;
  parser.leave_block = onLeaveBlock;
  parser.enter_span = onEnterSpan;
  parser.leave_span = onLeaveSpan;
  parser.text = onText;
  const QByteArray utf8 = chunk.toUtf8();
  md_parse(utf8.constData(), static_cast<MD_SIZE>(utf8.size()), &parser, &builder);
  return builder.take();
}

QList<MarkdownBlock> markdownBlocks(const QString &text, const MarkdownLook &look) {
  QList<MarkdownBlock> blocks;
  int checkboxes = 0;
  for (const MarkdownPart &part : splitMarkdownByCodeFences(text)) {
    if (part.kind == MarkdownPart::Kind::code) {
      MarkdownBlock block;
      block.kind = QStringLiteral("code");
      block.language = part.language;
      block.code = part.text;
      blocks.append(block);
      continue;
    }
    // Parts with 2 and 3 checkboxes start at 0 and 2. Fenced code is passed over above, so a "[ ]"
    // inside it takes no number.
    const int first = checkboxes;
    checkboxes += static_cast<int>(checkboxStatePositions(part.text).size());
    if (part.text.trimmed().isEmpty())
      continue;
    blocks.append(renderMarkdownChunk(part.text, first, look));
  }
  return blocks;
}

} // namespace ostrel
