#pragma once

#include "shared/model/task_search_hit.h"

#include <QColor>
#include <QList>
#include <QMetaType>
#include <QString>

#include <functional>
#include <optional>

namespace ostrel {

class Navigator;

// How much of a snippet shows around the match (UTF-16 units).
inline constexpr qsizetype kSnippetBefore = 60;
inline constexpr qsizetype kSnippetAfter = 90;
inline const QString kSnippetEllipsis = QStringLiteral("…");

// One piece of a snippet; the match is bold (weight 700) in its highlight colour.
struct SnippetSpan {
  QString text;
  std::optional<QColor> highlight;
  bool operator==(const SnippetSpan &) const = default;
};

// The snippet with line breaks as spaces, cut to the window around the first literal,
// case-insensitive occurrence of the query, with "…" where it was cut; the whole snippet
// in one piece when the query does not occur. A surrogate pair is never cut.
QList<SnippetSpan> snippetSpans(const QString &snippet, const QString &query, const QColor &highlight);

// The pieces as StyledText, built from escaped text.
QString snippetStyledText(const QList<SnippetSpan> &spans);

// One hit as the result list shows it.
struct SearchHitItem {
  Q_GADGET
  Q_PROPERTY(QString taskKey MEMBER taskKey)
  Q_PROPERTY(QString title MEMBER title)
  Q_PROPERTY(QString snippet MEMBER snippet)
  Q_PROPERTY(QString link MEMBER link)

public:
  // Project key + "-" + task number.
  QString taskKey;
  QString title;
  QString snippet;
  QString link;

  static SearchHitItem of(const TaskSearchHit &hit);
  // The snippet's pieces around the query as StyledText, the match in `highlight`.
  Q_INVOKABLE QString snippetText(const QString &query, const QColor &highlight) const;
  bool operator==(const SearchHitItem &) const = default;
};

// The usual tap on a hit: the caller's clean-up first, then to the hit's link.
void openSearchHit(Navigator &navigator, const QString &link, const std::function<void()> &close);

} // namespace ostrel

Q_DECLARE_METATYPE(ostrel::SearchHitItem)
