/*
 * Turns the raw snippet of a hit into the StyledText its card shows. snippetSpans cuts a window
 * around the match, snippetStyledText escapes and joins the pieces, and snippetText chains the two
 * with the query and colour of that call. Opening a hit runs the caller's clean-up before it
 * navigates.
 */
#include "app/search/snippet_spans.h"

#include "app/nav/navigation.h"

namespace ostrel {

QList<SnippetSpan> snippetSpans(const QString &snippet, const QString &query, const QColor &highlight) {
  QString text = snippet;
  // The pair goes first, so that "\r\n" becomes one space and not two.
  text.replace(QLatin1String("\r\n"), QLatin1String(" "));
  text.replace(QLatin1Char('\n'), QLatin1Char(' '));
  text.replace(QLatin1Char('\r'), QLatin1Char(' '));
  // indexOf finds an empty query at 0, so it is ruled out here and the snippet stays whole.
  const qsizetype at = query.isEmpty() ? -1 : text.indexOf(query, 0, Qt::CaseInsensitive);
  if (at < 0)
    return {SnippetSpan{text, std::nullopt}};
  const qsizetype matchEnd = at + query.size();
  // With 300 units of text and a 5-unit match at 100, the window runs from 40 to 195 (105 + 90).
  qsizetype start = at > kSnippetBefore ? at - kSnippetBefore : 0;
  if (start > 0 && text.at(start).isLowSurrogate())
    --start;
  qsizetype end = matchEnd + kSnippetAfter < text.size() ? matchEnd + kSnippetAfter : text.size();
  if (end < text.size() && text.at(end - 1).isHighSurrogate())
    ++end;

  QList<SnippetSpan> spans;
  if (start > 0)
    spans.append({kSnippetEllipsis, std::nullopt});
  spans.append({text.mid(start, at - start), std::nullopt});
  // Taken from the text, not from the query, so the snippet keeps its own letter case.
  spans.append({text.mid(at, query.size()), highlight});
  spans.append({text.mid(matchEnd, end - matchEnd), std::nullopt});
  if (end < text.size())
    spans.append({kSnippetEllipsis, std::nullopt});
  return spans;
}

QString snippetStyledText(const QList<SnippetSpan> &spans) {
  QString styled;
  for (const SnippetSpan &span : spans) {
    if (span.highlight)
      styled += QStringLiteral("<font color=\"%1\"><b>%2</b></font>")
                    .arg(span.highlight->name(), span.text.toHtmlEscaped());
    else
      styled += span.text.toHtmlEscaped();
  }
  return styled;
}

SearchHitItem SearchHitItem::of(const TaskSearchHit &hit) {
  return SearchHitItem{.taskKey = hit.projectKey + QLatin1Char('-') + QString::number(hit.projectOrder),
                       .title = hit.title,
                       .snippet = hit.snippet,
                       .link = hit.link()};
}

QString SearchHitItem::snippetText(const QString &query, const QColor &highlight) const {
  return snippetStyledText(snippetSpans(snippet, query, highlight));
}

void openSearchHit(Navigator &navigator, const QString &link, const std::function<void()> &close) {
  if (close)
    close();
  navigator.navigate(link);
}

} // namespace ostrel
