#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace ostrel {

// A range of UTF-16 positions in a text, end exclusive.
struct Span {
  qsizetype start = 0;
  qsizetype end = 0;
  bool operator==(const Span &) const = default;
};

// A member that a plain @-mention may be upgraded to.
struct MentionMember {
  QString memberId;
  QString name;
};

// A Latin letter, a digit, "_" or a Russian letter (а-я, А-Я, ё, Ё): a mention must not
// touch one on either side.
bool isMentionWordCharacter(QChar c);

// "[@" + name + "](" + public web address + "/user/" + id + ")", with "[" and "]" removed
// from the name so that the link stays one Markdown link.
QString mentionLink(const QString &memberId, const QString &name);

// The text holds public web address + "/user/" + id + ")".
bool mentionsMemberLink(const QString &text, const QString &memberId);

// The text holds "@" + name (trimmed, any case) with no word character touching it.
bool mentionsMember(const QString &text, const QString &name);

// Spans of the @-mentions of the names, in text order, never overlapping; where names share
// a beginning the longest wins.
QList<Span> mentionSpans(const QString &text, const QStringList &names);

// Spans of the mention links in the text, in text order.
QList<Span> memberLinkSpans(const QString &text);

// The text with every mention link written as its label ("@" + name), for where the text shows
// as plain text rather than Markdown.
QString mentionLinksAsNames(const QString &text);

// The text with every plain @-mention of a known member turned into that member's mention
// link, keeping the letters' case as typed; mentions already inside a link stay as they are.
QString upgradeMemberMentions(const QString &text, const QList<MentionMember> &members);

// The partial name typed after the last "@" before the caret (clamped to the text), possibly
// empty; none when there is no such "@", it follows a word character, or the token holds a
// line break or begins with a blank.
std::optional<QString> mentionToken(const QString &text, qsizetype caret);

} // namespace ostrel
