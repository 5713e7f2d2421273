/*
 * Finds member mentions in text and rewrites them, in two forms: a plain "@Name" and a link whose
 * address ends in "/user/" and the member's id. Plain names are compared without regard to case
 * and must not touch a word character on either side; links are found by a regular expression.
 * upgradeMemberMentions joins the two, turning plain mentions outside links into links. Spans are
 * offsets in UTF-16 units with the end excluded, and mentionToken separately reads the name being
 * typed before the caret.
 */
#include "shared/utils/mentions.h"

#include "shared/utils/public_web.h"

#include <QHash>
#include <QRegularExpression>

#include <algorithm>

namespace ostrel {
namespace {

QString userPathPrefix() {
  return publicWebAddress() + QStringLiteral("/user/");
}

bool wordCharacterBefore(const QString &text, qsizetype at) {
  return at > 0 && isMentionWordCharacter(text.at(at - 1));
}

bool wordCharacterAt(const QString &text, qsizetype at) {
  return at < text.size() && isMentionWordCharacter(text.at(at));
}

// Whether "@" at `at` is followed by `lowerName` (already lower-cased, of `length` units in
// the text) with no word character right after it.
bool nameFollows(const QString &text, qsizetype at, const QString &lowerName, qsizetype length) {
  // The piece is cut at the written length and only then lower-cased, because lower-casing can
  // change the length: U+0130 is one unit and becomes two.
  const qsizetype from = at + 1;
  if (text.size() - from < length)
    return false;
  if (text.mid(from, length).toLower() != lowerName)
    return false;
  return !wordCharacterAt(text, from + length);
}

// Trimmed, non-empty names, longest first; equal lengths keep their given order.
QStringList namesLongestFirst(const QStringList &names) {
  QStringList result;
  for (const QString &name : names) {
    const QString trimmed = name.trimmed();
    if (!trimmed.isEmpty())
      result << trimmed;
  }
  std::stable_sort(result.begin(), result.end(),
                   [](const QString &a, const QString &b) { return a.size() > b.size(); });
  return result;
}

// A "]" in the name would end the link's label early for memberLinkSpans and mentionLinksAsNames.
QString withoutBrackets(QString name) {
  name.remove(u'[');
  name.remove(u']');
  return name;
}

} // namespace

// "ё" and "Ё" lie outside the ranges а-я and А-Я, so they are tested by themselves.
bool isMentionWordCharacter(QChar c) {
  const char16_t u = c.unicode();
  return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'_' ||
         (u >= u'а' && u <= u'я') || (u >= u'А' && u <= u'Я') || u == u'ё' || u == u'Ё';
}

QString mentionLink(const QString &memberId, const QString &name) {
  return QStringLiteral("[@") + withoutBrackets(name) + QStringLiteral("](") + userPathPrefix() + memberId +
         u')';
}

// The closing parenthesis is part of the search so that id 12 is not found in a link to 123. The
// label is not looked at.
bool mentionsMemberLink(const QString &text, const QString &memberId) {
  return text.contains(userPathPrefix() + memberId + u')');
}

bool mentionsMember(const QString &text, const QString &name) {
  const QString trimmed = name.trimmed();
  if (trimmed.isEmpty())
    return false;
  const QString lowerName = trimmed.toLower();
  for (qsizetype at = text.indexOf(u'@'); at >= 0; at = text.indexOf(u'@', at + 1)) {
    // For the name "Ann", "(@ANN)" counts, while "mail@ann" and "@Anna" do not.
    if (!wordCharacterBefore(text, at) && nameFollows(text, at, lowerName, trimmed.size()))
      return true;
  }
  return false;
}

QList<Span> mentionSpans(const QString &text, const QStringList &names) {
  const QStringList ordered = namesLongestFirst(names);
  QStringList lowerNames;
  for (const QString &name : ordered)
    lowerNames << name.toLower();

  QList<Span> spans;
  qsizetype from = 0;
  for (qsizetype at = text.indexOf(u'@', from); at >= 0; at = text.indexOf(u'@', from)) {
    // A miss goes on right after this "@", a hit at the end of its span. The spans therefore come
    // out in ascending order and never overlap, which upgradeMemberMentions needs to put the text
    // together.
    from = at + 1;
    if (wordCharacterBefore(text, at))
      continue;
    for (qsizetype i = 0; i < ordered.size(); ++i) {
      if (nameFollows(text, at, lowerNames[i], ordered[i].size())) {
        spans.append({at, at + 1 + ordered[i].size()});
        from = spans.last().end;
        break;
      }
    }
  }
  return spans;
}

// The pattern is built once, with the web address as the first call finds it; the address is
// escaped so that its dots match only dots. An id runs up to the ")" and may hold no white space.
QList<Span> memberLinkSpans(const QString &text) {
  static const QRegularExpression pattern(QStringLiteral(R"(\[[^\]]*\]\()") +
                                              QRegularExpression::escape(publicWebAddress()) +
                                              QStringLiteral(R"(/user/[^)\s]+\))"),
                                          QRegularExpression::UseUnicodePropertiesOption);
  // The expression finds nothing in text that is not valid UTF-16: it runs on a copy whose lone
  // surrogates are replaced, one unit for one, so that the spans fit the text itself.
  QString checked = text;
  for (qsizetype i = 0; i < checked.size(); ++i) {
    const QChar c = checked.at(i);
    if (c.isHighSurrogate() && i + 1 < checked.size() && checked.at(i + 1).isLowSurrogate())
      ++i;
    else if (c.isSurrogate())
      checked[i] = QChar::ReplacementCharacter;
  }
  QList<Span> spans;
  for (auto it = pattern.globalMatch(checked); it.hasNext();) {
    const QRegularExpressionMatch match = it.next();
    spans.append({match.capturedStart(), match.capturedEnd()});
  }
  return spans;
}

QString mentionLinksAsNames(const QString &text) {
  QString shown;
  qsizetype from = 0;
  for (const Span &span : memberLinkSpans(text)) {
    // A link's label holds no "]": it ends at the first one.
    const qsizetype labelEnd = text.indexOf(u']', span.start);
    shown += QStringView(text).mid(from, span.start - from);
    // Leaves out the brackets but keeps the "@" of the label, so a link labelled "@Ann" followed
    // by ", hi" reads "@Ann, hi".
    shown += QStringView(text).mid(span.start + 1, labelEnd - span.start - 1);
    from = span.end;
  }
  shown += QStringView(text).mid(from);
  return shown;
}

QString upgradeMemberMentions(const QString &text, const QList<MentionMember> &members) {
  if (!text.contains(u'@'))
    return text;

  QList<MentionMember> named;
  for (const MentionMember &member : members) {
    const QString trimmed = member.name.trimmed();
    if (!trimmed.isEmpty())
      named.append({member.memberId, trimmed});
  }
  std::stable_sort(named.begin(), named.end(), [](const MentionMember &a, const MentionMember &b) {
    return a.name.size() > b.name.size();
  });
  if (named.isEmpty())
    return text;

  QStringList names;
  for (const MentionMember &member : named)
    names << member.name;
  const QList<Span> spans = mentionSpans(text, names);
  if (spans.isEmpty())
    return text;

  // insert replaces an earlier entry, so of members whose names are equal in lower case, the last
  // in `named` gets the link.
  QHash<QString, QString> idByLowerName;
  for (const MentionMember &member : named)
    idByLowerName.insert(member.name.toLower(), member.memberId);
  const QList<Span> links = memberLinkSpans(text);
  // Touching a link at all counts as inside it: a link drops brackets from its name, so a name
  // such as "[" can match across a link's edge.
  const auto insideLink = [&links](const Span &span) {
    return std::any_of(links.begin(), links.end(),
                       [&span](const Span &link) { return link.start < span.end && span.start < link.end; });
  };

  // The result is the text before the first span, then each span, kept or linked, with the text up
  // to the next one. In "Hi @ann, @bob!" the spans are 3 to 7 and 9 to 13, and "Hi ", ", " and "!"
  // are copied between and around them.
  QString result = text.left(spans.first().start);
  for (qsizetype i = 0; i < spans.size(); ++i) {
    const Span &span = spans[i];
    const QString writtenName = text.mid(span.start + 1, span.end - span.start - 1);
    const auto id = idByLowerName.constFind(writtenName.toLower());
    // The name in an existing link is found as well, since the "[" before its "@" is no word
    // character. It is copied unchanged, or a second link would be nested in the first. A new link
    // keeps the spelling written in the text.
    if (id == idByLowerName.constEnd() || insideLink(span))
      result += QStringView(text).mid(span.start, span.end - span.start);
    else
      result += mentionLink(*id, writtenName);
    const qsizetype next = i + 1 < spans.size() ? spans[i + 1].start : text.size();
    result += QStringView(text).mid(span.end, next - span.end);
  }
  return result;
}

std::optional<QString> mentionToken(const QString &text, qsizetype caret) {
  // A caret outside the text is moved to its nearer end, and nothing after the caret affects the
  // answer.
  const QString before = text.left(std::clamp<qsizetype>(caret, 0, text.size()));
  const qsizetype at = before.lastIndexOf(u'@');
  if (at < 0)
    return std::nullopt;
  // Right after the "@" the token is empty text, which differs from no token. Only a leading space
  // ends it, so that names of several words can be typed: "hi @Ann Le" gives "Ann Le".
  const QString token = before.mid(at + 1);
  if (token.contains(u'\n') || token.startsWith(u' '))
    return std::nullopt;
  if (wordCharacterBefore(before, at))
    return std::nullopt;
  return token;
}

} // namespace ostrel
