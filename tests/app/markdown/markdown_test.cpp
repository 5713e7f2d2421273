/*
 * Exercises the Markdown helpers as plain functions, with no window: splitting at code fences,
 * finding and toggling checkboxes, building display blocks, styling mentions and following links.
 * The checkbox index ties them together: the block builder gives a task item an index, and the
 * toggle function takes that index with the same source text and returns the changed text. Links
 * are followed with recording handlers and a fake launcher, so their destinations can be read
 * back.
 */
#include "app/markdown/markdown_blocks.h"
#include "app/markdown/markdown_links.h"
#include "app/markdown/markdown_parts.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

using Kind = MarkdownPart::Kind;

const QString kWeb = QStringLiteral("https://ostrel.app");

// Condenses the parts to one string, such as "text code[python] text", so a single comparison
// covers their number, order, kind and language. A fence without a language gives "code[]".
QString kinds(const QList<MarkdownPart> &parts) {
  QStringList out;
  for (const MarkdownPart &part : parts)
    out << (part.kind == Kind::code ? QStringLiteral("code[%1]").arg(part.language) : QStringLiteral("text"));
  return out.join(QLatin1Char(' '));
}

TEST(MarkdownFences, SplitsAtFencesByTheirCharacterAndLength) {
  EXPECT_EQ(kinds(splitMarkdownByCodeFences("just *text*\nmore")), "text");

  const QList<MarkdownPart> python = splitMarkdownByCodeFences("Intro\n```python\nprint(1)\n```\nOutro");
  ASSERT_EQ(kinds(python), "text code[python] text");
  EXPECT_EQ(python.at(0).text, "Intro\n");
  EXPECT_EQ(python.at(1).text, "print(1)\n");
  EXPECT_EQ(python.at(2).text, "Outro\n");
  // The offset counts from the start of the whole source, fence lines included: 6 for the intro,
  // 10 for the opening fence, 9 for the code and 4 for the closing fence make 29.
  EXPECT_EQ(python.at(2).offset, QString("Intro\n```python\nprint(1)\n```\n").size());

  const QList<MarkdownPart> unclosed = splitMarkdownByCodeFences("a\n```\nx\ny");
  ASSERT_EQ(kinds(unclosed), "text code[]");
  EXPECT_EQ(unclosed.at(1).text, "x\ny\n") << "an unclosed fence runs to the end";

  const QList<MarkdownPart> four = splitMarkdownByCodeFences("````\n```\n~~~\n`````\nafter");
  ASSERT_EQ(kinds(four), "code[] text");
  EXPECT_EQ(four.at(0).text, "```\n~~~\n") << "three backticks and tildes do not close four; five do";

  EXPECT_EQ(kinds(splitMarkdownByCodeFences("```\ncode\n~~~\n")), "code[]") << "~~~ does not close ```";
  EXPECT_EQ(kinds(splitMarkdownByCodeFences("  ~~~ js \nx\n  ~~~~ trailing\n")), "code[js] text")
      << "the line after the last break is an empty line of its own";
}

TEST(MarkdownCheckboxes, NumberedAcrossTextPartsSkippingCode) {
  const QString text = QStringLiteral("- [ ] one\n```\n- [x] not a box\n```\n- [ ] two\n");
  EXPECT_EQ(checkboxStatePositionsOutsideCode(text).size(), 2);
  const std::optional<QString> flipped = toggleNthCheckbox(text, 1);
  ASSERT_TRUE(flipped);
  EXPECT_EQ(*flipped, "- [ ] one\n```\n- [x] not a box\n```\n- [x] two\n");
  // Two boxes exist, so the valid indices are 0 and 1; outside that range the result is null and
  // not an unchanged copy.
  EXPECT_EQ(toggleNthCheckbox(text, 2), std::nullopt);
  EXPECT_EQ(toggleNthCheckbox(text, -1), std::nullopt);

  const QString codeFirst = QStringLiteral("```\n- [ ] in code\n```\n- [ ] real\n");
  EXPECT_EQ(toggleNthCheckbox(codeFirst, 0), "```\n- [ ] in code\n```\n- [x] real\n")
      << "the code stays byte for byte";
}

// The rows run with index 0, so a null result means that no checkbox was recognised. A box with
// nothing after it, a letter other than x, or a bullet without a space is not one. The tab after a
// box survives the toggle.
TEST(MarkdownCheckboxes, TogglesEveryMarkerForm) {
  const struct {
    const char *text;
    std::optional<QString> toggled;
  } rows[] = {
      {"- [x] a", "- [ ] a"},         {"* [X] a", "* [ ] a"},       {"+ [ ] a", "+ [x] a"},
      {"1. [ ] a", "1. [x] a"},       {"12) [x]\ta", "12) [ ]\ta"}, {"[ ] a", "[x] a"},
      {"  \t- [ ] a", "  \t- [x] a"}, {"- [ ]", std::nullopt},      {"- [y] a", std::nullopt},
      {"-[ ] a", std::nullopt},
  };
  for (const auto &row : rows)
    EXPECT_EQ(toggleNthCheckbox(QString::fromUtf8(row.text), 0), row.toggled) << row.text;
}

MarkdownLook look(QStringList names = {}, QVariantMap members = {}) {
  return MarkdownLook{kWeb, std::move(members), std::move(names), QColor(0xFF005C), QColor(0x9A5B00)};
}

QList<MarkdownBlock> tasks(const QList<MarkdownBlock> &blocks) {
  QList<MarkdownBlock> found;
  for (const MarkdownBlock &block : blocks)
    if (block.task >= 0)
      found << block;
  return found;
}

TEST(MarkdownBlocks, TaskItemsTakeTheIndexOfTheMarkerAtTheirMark) {
  const QString text = QStringLiteral("- [ ] первый\n```\n- [ ] code\n```\n- [x] второй ✓\n> - [ ] quoted\n"
                                      "- [ ] третий\n  - [x] nested\n");
  const QList<MarkdownBlock> found = tasks(markdownBlocks(text, look()));
  // Six lines look like tasks, but the one inside the fence gives no block, which leaves five. The
  // quoted one takes no number, so the indices run 0, 1, -1, 2, 3.
  ASSERT_EQ(found.size(), 5);
  EXPECT_EQ(found.at(0).checkboxIndex, 0);
  EXPECT_EQ(found.at(1).checkboxIndex, 1) << "the second part's first after one in the first";
  EXPECT_EQ(found.at(1).task, 1);
  EXPECT_EQ(found.at(2).checkboxIndex, -1) << "md4c sees a task in the quote, the pattern none: read-only";
  EXPECT_EQ(found.at(3).checkboxIndex, 2);
  EXPECT_EQ(found.at(4).checkboxIndex, 3);
  EXPECT_EQ(found.at(4).indent, 2);
  // The index goes back in with the same source, which shows that both functions count the markers
  // alike.
  const std::optional<QString> toggled = toggleNthCheckbox(text, found.at(4).checkboxIndex);
  ASSERT_TRUE(toggled);
  EXPECT_TRUE(toggled->endsWith("  - [ ] nested\n"));
}

TEST(MarkdownBlocks, ShowsTheSourceEscapedAndImagesAsLinks) {
  const QList<MarkdownBlock> blocks =
      markdownBlocks("# Title\n\n<b>not html</b> & `a<b`\n\n![logo](https://x.org/a.png)\n\n$x^2$\n\n| a | b "
                     "|\n|---|---|\n| 1 | **2** |\n"
                     "\n    indented\n",
                     look());
  ASSERT_EQ(blocks.size(), 6);
  EXPECT_EQ(blocks.at(0).level, 1);
  EXPECT_EQ(blocks.at(1).text, "&lt;b&gt;not html&lt;/b&gt; &amp; <font color=\"#9a5b00\">a&lt;b</font>");
  EXPECT_EQ(blocks.at(2).text, "<a href=\"https://x.org/a.png\"><font color=\"#ff005c\">logo</font></a>")
      << "never fetched, in the link colour";
  EXPECT_EQ(blocks.at(3).text, "<i>$x^2$</i>");
  ASSERT_EQ(blocks.at(4).kind, "table");
  ASSERT_EQ(blocks.at(4).rows.size(), 2);
  EXPECT_EQ(blocks.at(4).rows.at(1).toStringList(), (QStringList{"1", "<b>2</b>"}));
  EXPECT_EQ(blocks.at(5).kind, "code");
  EXPECT_EQ(blocks.at(5).code, "indented\n");
}

TEST(MarkdownMentions, PlainMentionsFollowTheirBoundaries) {
  const QStringList names{QStringLiteral(" Dev "), QStringLiteral("Devbot"), QStringLiteral("dev"),
                          QString()};
  const QString accent = QStringLiteral("<font color=\"#ff005c\"><u>%1</u></font>");
  // Case does not matter for a match, and the text stays as typed. A Latin letter or a slash
  // before the @ prevents a mention, while a Cyrillic letter or a bracket does not. More letters
  // after the name, as in @Devbots, prevent it too.
  const struct {
    const char *run;
    QString styled;
  } rows[] = {
      {"@devbot, hi", accent.arg("@devbot") + ", hi"},
      {"mail@Dev", "mail@Dev"},
      {"@Devbots", "@Devbots"},
      {"я@Dev.", "я" + accent.arg("@Dev") + "."},
      {"x/@Dev", "x/@Dev"},
      {"(@dev)", "(" + accent.arg("@dev") + ")"},
      {"@Dev<", "@Dev&lt;"},
  };
  for (const auto &row : rows)
    EXPECT_EQ(highlightPlainMentions(QString::fromUtf8(row.run), QChar(), QStringList{"Devbot", "Dev"},
                                     QColor(0xFF005C)),
              row.styled)
        << row.run;

  const QList<MarkdownBlock> blocks = markdownBlocks(
      "Hi @Dev and [@Старое имя](https://ostrel.app/user/M7) and [@x](https://ostrel.app/user/M9) `@Dev`",
      look(names, {{"M7", QStringLiteral("Анна")}}));
  ASSERT_EQ(blocks.size(), 1);
  // M7 is in the member map, so its link shows the mapped name in place of the old label; M9 is
  // not, so its label stays. The name in backticks gets the code colour and no mention style.
  EXPECT_EQ(blocks.at(0).text, "Hi " + accent.arg("@Dev") + " and <a href=\"https://ostrel.app/user/M7\">" +
                                   accent.arg("@Анна") + "</a> and <a href=\"https://ostrel.app/user/M9\">" +
                                   accent.arg("@x") + "</a> <font color=\"#9a5b00\">@Dev</font>");
}

// The handlers capture this and point at the launcher member, so the recorder has to stay in place
// for as long as they are used.
struct LinkRecorder {
  QStringList inApp;
  QStringList commands;
  FakeUrlLauncher launcher;
  MarkdownLinkHandlers handlers() {
    return {.onLink = [this](const QString &path) { inApp << path; },
            .runDeviceCommand = [this](const QString &path) { commands << path; },
            .launcher = &launcher};
  }
};

TEST(MarkdownLinks, InAppPathsCommandsAndOnlyWebAndMailOutside) {
  LinkRecorder links;
  // The address with /user/42 ends up in none of the lists, because following a member link does
  // nothing. The ostrel.appx address merely begins with the same characters as the web origin, so
  // it counts as an outside page.
  for (const QString url :
       {"https://ostrel.app/ABC-12", "https://ostrel.app/user/42",
        "https://ostrel.app/cmd/run-stop?task=ABC-1", "https://example.org", "file:///etc/passwd",
        "https://ostrel.appx/ABC-1", "mailto:a@b.org", "ostrel:open"})
    followMarkdownLink(url, kWeb, links.handlers());
  EXPECT_EQ(links.inApp, QStringList{"/ABC-12"});
  EXPECT_EQ(links.commands, QStringList{"/cmd/run-stop?task=ABC-1"});
  EXPECT_EQ(
      links.launcher.opened(),
      (QList<QUrl>{QUrl("https://example.org"), QUrl("https://ostrel.appx/ABC-1"), QUrl("mailto:a@b.org")}));
  EXPECT_EQ(links.launcher.refused(), (QList<QUrl>{QUrl("file:///etc/passwd"), QUrl("ostrel:open")}));

  links.launcher.setFailure(QStringLiteral("no desktop"));
  followMarkdownLink(QStringLiteral("https://example.org"), kWeb, links.handlers()); // ignored, not thrown
}

} // namespace
} // namespace ostrel
