/*
 * Checks how a snippet is cut around its first match and split into plain and highlighted spans,
 * and how spans become styled text. The span lists are flattened to strings with the highlight
 * marked by asterisks, so a whole result compares at once. A last test covers the key and link of
 * a search hit.
 */
#include "app/search/snippet_spans.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

// Built from a plain RGB number, so the colour is opaque and prints as #202020 in the styled text
// below.
const QColor kStrong(0x202020);

QStringList pieces(const QList<SnippetSpan> &spans) {
  QStringList out;
  for (const SnippetSpan &span : spans)
    out << (span.highlight ? QStringLiteral("**%1**").arg(span.text) : span.text);
  return out;
}

// The alphabet repeats every 26 letters, so a slice shifted by one position compares unequal. All
// letters are lower case and digits never occur.
QString letters(qsizetype size) {
  QString text;
  for (qsizetype i = 0; i < size; ++i)
    text += QChar(char16_t(u'a' + i % 26));
  return text;
}

TEST(SnippetSpans, CutsAWindowAroundTheFirstMatch) {
  QString long300 = letters(300);
  long300.replace(100, 5, QStringLiteral("NEEDL"));
  // The match is at 100. The window keeps 60 units before it, from 40, and 90 after its end at
  // 105, up to 195; text remains on both sides, so both get an ellipsis.
  EXPECT_EQ(pieces(snippetSpans(long300, QStringLiteral("needl"), kStrong)),
            (QStringList{"…", long300.mid(40, 60), "**NEEDL**", long300.mid(105, 90), "…"}));

  QString near = letters(50);
  near.replace(10, 3, QStringLiteral("XYZ"));
  // With 10 units before the match and 37 after it, both sides fit the window and no ellipsis
  // appears.
  EXPECT_EQ(pieces(snippetSpans(near, QStringLiteral("xyz"), kStrong)),
            (QStringList{near.left(10), "**XYZ**", near.mid(13)}));

  // A line feed and a CR LF pair each become one space. Without a match the text is one plain
  // span.
  EXPECT_EQ(pieces(snippetSpans(QStringLiteral("нет\nсовпадения\r\n"), QStringLiteral("q"), kStrong)),
            QStringList{"нет совпадения "});
  EXPECT_EQ(pieces(snippetSpans(QStringLiteral("a.b axb"), QStringLiteral("x"), kStrong)),
            (QStringList{"a.b a", "**x**", "b"}));
  // A match at the very end still leaves an empty plain span after it.
  EXPECT_EQ(pieces(snippetSpans(QStringLiteral("axb a.b"), QStringLiteral("a.b"), kStrong)),
            (QStringList{"axb ", "**a.b**", ""}))
      << "a dot matches only a dot";
  // Upper-casing the snippet would give STRASSE, which contains SSE; no match may come from that.
  EXPECT_EQ(pieces(snippetSpans(QStringLiteral("Straße"), QStringLiteral("SSE"), kStrong)),
            QStringList{"Straße"})
      << "found in the snippet itself, never in a lower-cased copy";
}

TEST(SnippetSpans, NeverCutsASurrogatePair) {
  // 🙂 is two UTF-16 units; put one across each cut.
  const QString emoji = QStringLiteral("🙂");
  const QString before = letters(40) + emoji + letters(59); // the match at 101, the cut at 41
  // The match ends at 104, so the right cut falls at 194, between the halves of the emoji at 193
  // and 194. Both cuts must move outward by one unit, keeping each emoji whole.
  const QString text = before + QStringLiteral("HIT") + letters(89) + emoji + letters(20);
  const QList<SnippetSpan> spans = snippetSpans(text, QStringLiteral("hit"), kStrong);
  ASSERT_EQ(spans.size(), 5);
  EXPECT_TRUE(spans.at(1).text.startsWith(emoji)) << spans.at(1).text.toStdString();
  EXPECT_TRUE(spans.at(3).text.endsWith(emoji)) << spans.at(3).text.toStdString();
  // Markup characters of the text are escaped, so a snippet cannot open a tag of its own.
  EXPECT_EQ(snippetStyledText({{QStringLiteral("a<"), std::nullopt}, {QStringLiteral("b"), kStrong}}),
            "a&lt;<font color=\"#202020\"><b>b</b></font>");
}

TEST(SearchHitItems, KeyAndLinkWithTheCommentId) {
  TaskSearchHit hit{.projectKey = QStringLiteral("ABC"),
                    .projectOrder = 12,
                    .title = QStringLiteral("Заголовок"),
                    .snippet = QStringLiteral("текст"),
                    .commentId = QStringLiteral("C9")};
  const SearchHitItem item = SearchHitItem::of(hit);
  EXPECT_EQ(item.taskKey, "ABC-12");
  EXPECT_EQ(item.link, "/ABC-12?comment_id=C9");
}

} // namespace
} // namespace ostrel
