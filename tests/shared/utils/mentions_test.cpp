/*
 * Checks how member mentions are found in text and turned into links and back. A typed @name is
 * matched against member names under word-boundary rules, upgraded to a Markdown link holding the
 * member's id, and later found by that id or shown as a plain label again. Positions are UTF-16
 * code units throughout, so an emoji counts as two.
 */
#include "shared/utils/mentions.h"

#include "shared/utils/public_web.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

// Spells the link out by hand, so that mentionLink is checked against an independent form. Unlike
// mentionLink it does not strip brackets from the name. The three-argument arg() fills all places
// at once, so a percent sign in a name is not expanded again.
QString link(const QString &id, const QString &name) {
  return QStringLiteral("[@%1](%2/user/%3)").arg(name, publicWebAddress(), id);
}

TEST(MentionWordCharacter, IsExactlyLatinDigitUnderscoreAndRussian) {
  // ё and Ё are listed on their own because they lie outside the ranges а-я and А-Я in Unicode.
  for (const QChar c : QStringLiteral("azAZ09_аяАЯёЁ"))
    EXPECT_TRUE(isMentionWordCharacter(c)) << QString(c).toStdString();
  // é, ß, ѣ, є and İ are letters too, but outside the two alphabets, so they count as boundaries.
  for (const QChar c : QStringLiteral(" .@-(éßѣєİ"))
    EXPECT_FALSE(isMentionWordCharacter(c)) << QString(c).toStdString();
}

TEST(MentionsMember, MatchesTheTrimmedNameInAnyCaseNotTouchingWordCharacters) {
  // A failed candidate does not end the search: in "x@Ann, then @Ann." the x rules out the first,
  // and the second still matches. A name that is blank after trimming matches nothing, not even a
  // bare @.
  const struct {
    const char16_t *text;
    const char16_t *name;
    bool mentions;
  } cases[] = {
      {u"hi @ANN", u"Ann", true},
      {u"(@Ann)", u"Ann", true},
      {u"  Ann ", u"Ann", false},
      {u"@ann", u"  Ann  ", true},
      {u"mail ann@Ann", u"Ann", false},
      {u"я@Ann", u"Ann", false},
      {u"é@Ann", u"Ann", true}, // only Latin and Russian letters are word characters
      {u"@Anna", u"Ann", false},
      {u"@Ann_x", u"Ann", false},
      {u"@Ann1", u"Ann", false},
      {u"@Annя", u"Ann", false},
      {u"@An", u"Ann", false},
      {u"x@Ann, then @Ann.", u"Ann", true},
      {u"привет @анна, как дела", u"Анна", true},
      {u"@Ann Lee", u"Ann Lee", true},
      {u"@   ", u"   ", false},
      {u"@", u"", false},
  };
  for (const auto &c : cases) {
    const QString text = QString::fromUtf16(c.text);
    const QString name = QString::fromUtf16(c.name);
    EXPECT_EQ(mentionsMember(text, name), c.mentions) << text.toStdString() << " / " << name.toStdString();
  }
}

TEST(MentionLink, DropsBracketsFromTheNameAndIsFoundByMemberId) {
  const QString made = mentionLink(QStringLiteral("42"), QStringLiteral("[Ops] Team]"));
  EXPECT_EQ(made, link(QStringLiteral("42"), QStringLiteral("Ops Team")));
  EXPECT_TRUE(mentionsMemberLink(QStringLiteral("see ") + made, QStringLiteral("42")));
  // The id must match whole: 4 is only the beginning of 42.
  EXPECT_FALSE(mentionsMemberLink(made, QStringLiteral("4")));
  EXPECT_FALSE(mentionsMemberLink(QStringLiteral("https://elsewhere.app/user/42)"), QStringLiteral("42")));
}

TEST(MentionSpans, AreUtf16RangesInTextOrderWithTheLongestNameFirst) {
  // Spans are half-open. "@Ann Lee" fills 0 to 8, where the shorter "Ann" must not win, and "@Ann"
  // fills 13 to 17. In "@@Ann" the first @ is no word character, so the mention starts at 1.
  const struct {
    const char16_t *text;
    QStringList names;
    QList<Span> spans;
  } cases[] = {
      {u"@Ann Lee and @Ann", {"Ann", "Ann Lee"}, {{0, 8}, {13, 17}}},
      {u"😀 @aNN!", {"Ann"}, {{3, 7}}},
      {u"a@Ann @Ann", {"Ann"}, {{6, 10}}},
      {u"@Annie @Ann", {"Ann", " ", ""}, {{7, 11}}},
      {u"@@Ann", {" Ann "}, {{1, 5}}},
      {u"@Bob", {"Ann"}, {}},
  };
  for (const auto &c : cases) {
    const QString text = QString::fromUtf16(c.text);
    EXPECT_EQ(mentionSpans(text, c.names), c.spans) << text.toStdString();
  }
}

TEST(MemberLinkSpans, FindOnlyLinksOnThePublicWebAddress) {
  const QString first = link(QStringLiteral("1"), QStringLiteral("Ann"));
  const QString text = QStringLiteral("😀") + first + QStringLiteral(" [x](https://other.app/user/2) [y](") +
                       publicWebAddress() + QStringLiteral("/user/a b) ") + link(QStringLiteral("3"), "Bo");
  // Counted back from the end, which spares adding up the links between. Those two must be
  // skipped: one is on another host, the other has a space in its id.
  const qsizetype last = text.size() - link(QStringLiteral("3"), "Bo").size();
  EXPECT_EQ(memberLinkSpans(text), (QList<Span>{{2, 2 + first.size()}, {last, text.size()}}));
}

TEST(MentionLinksAsNames, WriteEachLinkAsItsLabelAndLeaveOtherLinks) {
  // Half of a surrogate pair, not valid text by itself; it has to come through unchanged and must
  // not shift the link after it.
  const QString lone = QString(QChar(0xD800));
  const QString foreign = QStringLiteral("[@Ann](https://other.app/user/1)");
  const struct {
    QString text;
    QString shown;
  } cases[] = {
      {link("1", "Ann") + " глянь", "@Ann глянь"},
      {"😀" + link("1", "Ann") + ", " + link("2", "Bo Lee") + "!", "😀@Ann, @Bo Lee!"},
      {mentionLink("1", "[Ops]"), "@Ops"},
      {foreign + " [docs](https://example.com)", foreign + " [docs](https://example.com)"},
      {lone + link("1", "Ann"), lone + "@Ann"},
      {"no link @Ann", "no link @Ann"},
      {"", ""},
  };
  for (const auto &c : cases)
    EXPECT_EQ(mentionLinksAsNames(c.text), c.shown) << c.text.toStdString();
}

TEST(UpgradeMemberMentions, LinksKnownMembersAsTypedAndLeavesTheRest) {
  // The names cover padding, brackets and a blank entry, which must never match.
  const QList<MentionMember> members = {{"1", "Ann"}, {"2", " Ann Lee "}, {"3", "[Ops]"}, {"4", "   "}};
  // "@ann lee" goes to member 2, the longer name, not to Ann, and the label keeps the typed case.
  // A mention that is already a link is not wrapped again.
  const struct {
    QString text;
    QString upgraded;
  } cases[] = {
      {"hi @ann lee!", "hi " + link("2", "ann lee") + "!"},
      {"@Ann, @Bob", link("1", "Ann") + ", @Bob"},
      {"@[ops] now", link("3", "ops") + " now"},
      {"no mention", "no mention"},
      {link("1", "Ann") + " and @Ann", link("1", "Ann") + " and " + link("1", "Ann")},
      {"mail@Ann", "mail@Ann"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(upgradeMemberMentions(c.text, members), c.upgraded) << c.text.toStdString();

  EXPECT_EQ(upgradeMemberMentions("@ANN", {{"1", "ann"}, {"2", "Ann"}}), link("2", "ANN"))
      << "of names equal but for case, the later member wins";
  EXPECT_EQ(upgradeMemberMentions("@Ann", {{"4", " "}}), "@Ann");
}

// Text may be upgraded repeatedly, so the result of one pass must be a fixed point of the next.
TEST(UpgradeMemberMentions, ASecondPassChangesNothing) {
  // In "@@[" the second @ and the bracket become a link whose label is empty once the bracket is
  // dropped. The result starts with "@[" again, but that bracket now opens the link and must not
  // be taken for the member's name.
  const QString lone = QString(QChar(0xD800));
  const struct {
    const char *name;
    QString text;
    QList<MentionMember> members;
    QString once;
  } cases[] = {
      {"a lone surrogate before a link",
       lone + link("1", "Ann") + " @Ann",
       {{"1", "Ann"}},
       lone + link("1", "Ann") + " " + link("1", "Ann")},
      {"a member named \"[\"", "@@[", {{"1", "["}}, "@" + link("1", "")},
  };
  for (const auto &c : cases) {
    const QString once = upgradeMemberMentions(c.text, c.members);
    EXPECT_EQ(once, c.once) << c.name;
    EXPECT_EQ(upgradeMemberMentions(once, c.members), once) << c.name;
  }
  EXPECT_EQ(memberLinkSpans(lone + link("1", "Ann")), (QList<Span>{{1, 1 + link("1", "Ann").size()}}));
}

// An empty token and no token differ: a lone @ before the caret has begun a mention, while nullopt
// means there is none to complete.
TEST(MentionToken, IsThePartialNameAfterTheLastAtBeforeTheCaret) {
  // A caret past the end acts as the end, so 99 in "@an" gives "an", and a negative one gives
  // nothing. Text after the caret is ignored. A space straight after the @ or a line break ends
  // the token, but a space inside a name does not.
  const struct {
    const char16_t *text;
    qsizetype caret;
    std::optional<QString> token;
  } cases[] = {
      {u"hi @an", 6, "an"},          {u"@", 1, ""},
      {u"@an x", 3, "an"},           {u"@an", 99, "an"},
      {u"@an", -5, std::nullopt},    {u"@ an", 4, std::nullopt},
      {u"mail@an", 7, std::nullopt}, {u"@an\nb", 5, std::nullopt},
      {u"no at", 5, std::nullopt},   {u"@Ann Lee", 8, "Ann Lee"},
  };
  for (const auto &c : cases) {
    const QString text = QString::fromUtf16(c.text);
    EXPECT_EQ(mentionToken(text, c.caret), c.token) << text.toStdString() << " @" << c.caret;
  }
}

} // namespace
} // namespace ostrel
