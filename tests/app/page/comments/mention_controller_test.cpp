/*
 * Tests MentionController without any QML. Field plays the text area: it holds the text and caret,
 * reports them through sync, and offers keys to the controller before acting on them itself. The
 * controller answers with signals, and Field applies a requested replacement and syncs again,
 * which closes the loop. Tests of the edited signal and of highlighting use a bare controller with
 * signal spies and a text document.
 */
#include "app/page/comments/mention_controller.h"
#include "app/theme/ostrel_theme.h"
#include "shared/utils/public_web.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

namespace ostrel {
namespace {

// An owner id alone makes the candidate a bot. The name is passed on untrimmed, which the bot test
// relies on.
MentionCandidate member(const QString &id, const QString &name, bool bot = false) {
  OstrelUser user;
  user.id = id;
  user.email = id + QStringLiteral("@example.com");
  user.name = name;
  if (bot)
    user.owner_id = QStringLiteral("M-owner");
  return MentionCandidate::of(user);
}

// One name is the beginning of the other, so the tests can tell a filter by prefix from a full
// match, and the longer name from the shorter.
const QList<MentionCandidate> kForest = {member(QStringLiteral("M1"), QStringLiteral("Лес")),
                                         member(QStringLiteral("M2"), QStringLiteral("Лесник"))};

QString link(const QString &id, const QString &name) {
  // The three values are filled in by one call, so a percent sign inside a name is not taken for a
  // placeholder.
  return QStringLiteral("[@%1](%2/user/%3)").arg(name, publicWebAddress(), id);
}

// A field over the controller: typing puts text at the caret, and the controller's
// replacements are applied as the QML TextArea applies them.
class Field {
public:
  explicit Field(QList<MentionCandidate> members = kForest) {
    controller.setMembers(members);
    // The first sync only sets the starting text; what is typed afterwards counts as an edit.
    controller.sync({}, 0);
    QObject::connect(&controller, &MentionController::replaceRequested,
                     [this](int start, int end, const QString &with) {
                       // The end position is exclusive, so the length is end minus start:
                       // replacing 3 to 8 removes five characters.
                       text.replace(start, end - start, with);
                       caret = start + int(with.size());
                       // This sync runs inside the controller's key or insert call, before that
                       // call returns.
                       controller.sync(text, caret);
                     });
    QObject::connect(&controller, &MentionController::enterPressed,
                     [this](const QString &sent) { this->sent.append(sent); });
  }
  void type(const QString &typed) {
    text.insert(caret, typed);
    caret += int(typed.size());
    controller.sync(text, caret);
  }
  // The key as the TextArea sees it: what the controller does not take, the field does.
  void press(int key, int modifiers = Qt::NoModifier) {
    // True means that the controller used the key, so the field must not act on it too.
    if (controller.key(key, modifiers))
      return;
    // Line breaks are the only key effect imitated here; arrows and Escape left to the field
    // change nothing.
    if (key == Qt::Key_Return || key == Qt::Key_Enter)
      type(QStringLiteral("\n"));
  }
  QStringList offered() const {
    QStringList names;
    for (const MentionCandidate &candidate : controller.candidates())
      names.append(candidate.displayName);
    return names;
  }

  MentionController controller;
  QString text;
  int caret = 0;
  QStringList sent;
};

TEST(MentionControllerTest, OffersMembersByTheTypedToken) {
  const QStringList all{QStringLiteral("Лес"), QStringLiteral("Лесник")};
  // A token starts at an @ that does not follow a letter, so "mail@" offers nobody. Case is
  // ignored, and a space or line break that no name continues with ends the offer.
  const struct {
    const char *typed;
    QStringList offered;
  } cases[] = {
      {"@", all},
      {"привет @", all},
      {"mail@", {}},
      {"@ле", all},
      {"@ЛЕСН", {QStringLiteral("Лесник")}},
      {"@лесн", {QStringLiteral("Лесник")}},
      {"@ ", {}},
      {"@ле\n", {}},
      {"@x", {}},
  };
  // A new field for each case keeps text and selection from carrying over.
  for (const auto &c : cases) {
    Field field;
    field.type(QString::fromUtf8(c.typed));
    EXPECT_EQ(field.offered(), c.offered) << c.typed;
    EXPECT_EQ(field.controller.pickerShown(), !c.offered.isEmpty()) << c.typed;
  }
}

TEST(MentionControllerTest, AMultiWordNameCanBeTypedInFull) {
  Field field({member(QStringLiteral("M1"), QStringLiteral("Анна Мария")),
               member(QStringLiteral("M2"), QStringLiteral("Анна"))});
  // A space does not end the token while some name still starts with it. "Анна" drops out because
  // the typed text is already longer.
  field.type(QStringLiteral("@анна м"));
  EXPECT_EQ(field.offered(), QStringList{QStringLiteral("Анна Мария")});
}

TEST(MentionControllerTest, ArrowsWrapAndEnterInsertsTheSelectedCandidate) {
  Field field;
  field.type(QStringLiteral("@ле"));
  // With two candidates, Up from row 0 wraps to row 1, and Down from there wraps back to 0.
  field.press(Qt::Key_Up);
  EXPECT_EQ(field.controller.selected(), 1);
  field.press(Qt::Key_Down);
  EXPECT_EQ(field.controller.selected(), 0);
  field.press(Qt::Key_Down);
  field.press(Qt::Key_Return);
  EXPECT_EQ(field.text, QStringLiteral("@Лесник "));
  EXPECT_EQ(field.caret, 8);
  // Return was used up by the picker, so nothing was sent.
  EXPECT_TRUE(field.sent.isEmpty());
  EXPECT_FALSE(field.controller.pickerShown());
}

TEST(MentionControllerTest, InsertingKeepsTheTextAroundTheToken) {
  Field field;
  field.type(QStringLiteral("до  после"));
  // Puts the caret between the two spaces. The controller learns of it from the sync in the next
  // type call.
  field.caret = 3;
  field.type(QStringLiteral("@лесн"));
  field.controller.insert(0);
  // The token at 3 to 8 gives way to eight characters, name and space included, so the caret lands
  // on 11. The second old space stays, which leaves two before the last word.
  EXPECT_EQ(field.text, QStringLiteral("до @Лесник  после"));
  EXPECT_EQ(field.caret, 11);
}

TEST(MentionControllerTest, InsertsTheTrimmedNameOfABot) {
  Field field({member(QStringLiteral("B1"), QStringLiteral(" Бот "), true)});
  field.type(QStringLiteral("@"));
  ASSERT_EQ(field.controller.candidates().size(), 1);
  EXPECT_TRUE(field.controller.candidates().first().bot);
  field.press(Qt::Key_Return);
  // The spaces around the member's name are dropped; the one at the end is added by the insertion.
  EXPECT_EQ(field.text, QStringLiteral("@Бот "));
}

TEST(MentionControllerTest, KeysWithoutThePickerAreLeftToTheField) {
  Field field;
  field.type(QStringLiteral("a"));
  EXPECT_FALSE(field.controller.key(Qt::Key_Down, Qt::NoModifier));
  EXPECT_FALSE(field.controller.key(Qt::Key_Up, Qt::NoModifier));
  EXPECT_FALSE(field.controller.key(Qt::Key_Escape, Qt::NoModifier));
  EXPECT_FALSE(field.controller.key(Qt::Key_Enter, Qt::KeypadModifier));
  // Now the picker is open, yet Escape and the keypad's Enter are still refused; it does not claim
  // every key.
  field.type(QStringLiteral(" @"));
  EXPECT_FALSE(field.controller.key(Qt::Key_Escape, Qt::NoModifier));
  EXPECT_FALSE(field.controller.key(Qt::Key_Enter, Qt::KeypadModifier));
  // Shift+Return is refused as well, so the field adds the line break and nothing is sent.
  field.press(Qt::Key_Return, Qt::ShiftModifier);
  EXPECT_EQ(field.text, QStringLiteral("a @\n"));
  EXPECT_TRUE(field.sent.isEmpty());
}

TEST(MentionControllerTest, EnterSendsTheTextWithMemberLinks) {
  // None of these texts leaves the picker open, so Return sends at once. The link keeps the
  // letters as typed, here "лесник" in lower case. A digit right after the name or a letter right
  // before the @ prevents a link.
  const struct {
    const char *typed;
    QString sent;
  } cases[] = {
      {"@Лес ", link(QStringLiteral("M1"), QStringLiteral("Лес")) + QLatin1Char(' ')},
      {"ну @лесник.", QStringLiteral("ну ") + link(QStringLiteral("M2"), QStringLiteral("лесник")) + QLatin1Char('.')},
      {"@Лес1", QStringLiteral("@Лес1")},
      {"x@Лес", QStringLiteral("x@Лес")},
      {"без упоминаний", QStringLiteral("без упоминаний")},
  };
  for (const auto &c : cases) {
    Field field;
    field.type(QString::fromUtf8(c.typed));
    field.press(Qt::Key_Return);
    EXPECT_EQ(field.sent, QStringList{c.sent}) << c.typed;
    // The send button's upgrade gives the same text.
    EXPECT_EQ(field.controller.upgraded(field.text), c.sent) << c.typed;
  }
}

TEST(MentionControllerTest, AnExistingLinkIsNotWrappedTwice) {
  Field field;
  // The final space closes the picker; without it Return would insert a candidate instead of
  // sending. Only the second, plain mention may gain a link.
  const QString linked = link(QStringLiteral("M1"), QStringLiteral("Лес")) + QStringLiteral(" и @Лес ");
  field.type(linked);
  field.press(Qt::Key_Return);
  ASSERT_EQ(field.sent.size(), 1) << field.text.toStdString();
  EXPECT_EQ(field.sent,
            QStringList{link(QStringLiteral("M1"), QStringLiteral("Лес")) + QStringLiteral(" и ") +
                        link(QStringLiteral("M1"), QStringLiteral("Лес")) + QLatin1Char(' ')});
}

TEST(MentionControllerTest, WithoutMembersEnterSendsTheTextAsTyped) {
  Field field(QList<MentionCandidate>{});
  field.type(QStringLiteral("@Лес привет"));
  EXPECT_FALSE(field.controller.pickerShown());
  field.press(Qt::Key_Return);
  EXPECT_EQ(field.sent, QStringList{QStringLiteral("@Лес привет")});
}

TEST(MentionControllerTest, ReportsEachChangedTextOnce) {
  MentionController controller;
  QSignalSpy edited(&controller, &MentionController::edited);
  // Of the three calls only the last counts: the first sets the starting text, and the second
  // moves the caret only.
  controller.sync(QStringLiteral("начало"), 6);
  controller.sync(QStringLiteral("начало"), 2);
  controller.sync(QStringLiteral("начало!"), 7);
  ASSERT_EQ(edited.size(), 1);
  EXPECT_EQ(edited.first().first().toString(), QStringLiteral("начало!"));
}

TEST(MentionControllerTest, ASelectionHasNoToken) {
  Field field;
  field.type(QStringLiteral("@"));
  // A caret of -1 tells the controller that text is selected, which hides the picker although the
  // @ is still there.
  field.controller.sync(field.text, -1);
  EXPECT_FALSE(field.controller.pickerShown());
}

// The ranges of the document's first line drawn in the accent colour.
QList<std::pair<int, int>> accentRanges(const QTextDocument &document) {
  QList<std::pair<int, int>> ranges;
  // Reads the formats laid over the line by its layout, where highlighting goes without altering
  // the document's own text.
  for (const QTextLayout::FormatRange &range : document.firstBlock().layout()->formats()) {
    if (range.format.foreground().color() == QColor::fromRgba(kAccent))
      ranges.append({range.start, range.length});
  }
  return ranges;
}

TEST(MentionControllerTest, MarksKnownMentionsAndTakesOverAChangedList) {
  QTextDocument document(QStringLiteral("@Лес и @Ива"));
  MentionController controller;
  // The document is attached before any member is known, so the marks must appear when the list
  // arrives.
  controller.setTextDocument(&document);
  controller.setMembers(kForest);
  // "@Лес" covers four characters from 0. "@Ива" is not a known name yet and stays unmarked.
  EXPECT_EQ(accentRanges(document), (QList<std::pair<int, int>>{{0, 4}}));

  QSignalSpy names(&controller, &MentionController::namesChanged);
  // The same names in the same order are no change, so no signal is sent.
  controller.setNames({QStringLiteral("Лес"), QStringLiteral("Лесник")});
  EXPECT_EQ(names.size(), 0);
  // Another list of the same length.
  controller.setMembers({member(QStringLiteral("M3"), QStringLiteral("Ива")),
                         member(QStringLiteral("M4"), QStringLiteral("Дуб"))});
  EXPECT_EQ(names.size(), 1);
  EXPECT_EQ(accentRanges(document), (QList<std::pair<int, int>>{{7, 4}}));
}

} // namespace
} // namespace ostrel
