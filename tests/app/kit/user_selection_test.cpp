/*
 * Tests how UserSelection turns typed text into suggestions and a selected user, first on the
 * object alone and at the end through the UserSelectionWidget field. The callbacks write each
 * report into heard as a short text, so a test can compare exactly what was reported and in what
 * order. Suggestions are read back as ids or as model rows. Four fixed candidates, two people and
 * two bots, give overlapping names and addresses to match against.
 */
#include "app/kit/user_selection.h"
#include "app/support/qml_view.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

// The name may be missing, and the user is then labelled by the e-mail address alone.
OstrelUser person(const QString &id, const QString &email, const std::optional<QString> &name) {
  return OstrelUser{.id = id, .email = email, .name = name, .registered = true};
}

// Has an owner_id and leaves registered at its default. The expected labels show the owner's name
// and a robot sign for such users.
OstrelUser bot(const QString &id, const QString &email, const QString &name) {
  return OstrelUser{.id = id, .email = email, .name = name, .owner_id = QStringLiteral("M-owner")};
}

class UserSelectionTest : public ::testing::Test {
protected:
  UserSelectionTest() {
    // This order, U1, U2, B1, B2, is the one the suggestions must keep. Setting the candidates is
    // expected to report nothing, since the click test compares heard without clearing it first.
    selection.setCandidates(
        {person(QStringLiteral("U1"), QStringLiteral("ann@example.com"), QStringLiteral("Анна")),
         person(QStringLiteral("U2"), QStringLiteral("boris@example.com"), std::nullopt),
         bot(QStringLiteral("B1"), QStringLiteral("builder@bots.example.com"), QStringLiteral("Сборщик")),
         bot(QStringLiteral("B2"), QStringLiteral("annotator@bots.example.com"),
             QStringLiteral("Разметчик"))});
  }
  QStringList suggestionIds() const {
    QStringList ids;
    for (const OstrelUser &user : selection.suggestions())
      ids << user.id;
    return ids;
  }

  // Has to stand before selection: the callbacks append to it, so it must be built earlier and
  // destroyed later.
  QStringList heard;
  // ownerName gives the same name for whatever id it is asked about, so the bot labels do not
  // depend on the owner_id used above.
  UserSelection selection{UserSelectionCallbacks{
      .selected =
          [this](const std::optional<OstrelUser> &user) {
            heard << QStringLiteral("selected ") + (user ? user->id : QStringLiteral("none"));
          },
      .typed = [this](const QString &text) { heard << QStringLiteral("typed ") + text; },
      .ownerName = [](const QString &) { return std::optional<QString>(QStringLiteral("Владелец")); },
  }};
};

TEST_F(UserSelectionTest, AnEditSuggestsInTheCandidatesOrderAndSelectsOnlyASingleMatch) {
  struct Case {
    QString text;
    QStringList suggested;
    QString heard;
  };
  // Matching ignores case and looks anywhere in the name or address: "ANN" finds ann@ and
  // annotator@, two matches, so it is only typed, while "борщ" sits inside "Сборщик" alone and
  // selects B1. Blanks suggest nobody and an empty text everybody, yet both report that none is
  // selected.
  for (const Case &c : {
           Case{QStringLiteral("ANN"),
                {QStringLiteral("U1"), QStringLiteral("B2")},
                QStringLiteral("typed ANN")},
           Case{QStringLiteral("анн"), {QStringLiteral("U1")}, QStringLiteral("selected U1")},
           Case{QStringLiteral("BOTS.example"),
                {QStringLiteral("B1"), QStringLiteral("B2")},
                QStringLiteral("typed BOTS.example")},
           Case{QStringLiteral("борщ"), {QStringLiteral("B1")}, QStringLiteral("selected B1")},
           Case{QStringLiteral("boris@"), {QStringLiteral("U2")}, QStringLiteral("selected U2")},
           Case{QStringLiteral("zzz"), {}, QStringLiteral("typed zzz")},
           Case{QStringLiteral("   "), {}, QStringLiteral("selected none")},
           Case{QString(),
                {QStringLiteral("U1"), QStringLiteral("U2"), QStringLiteral("B1"), QStringLiteral("B2")},
                QStringLiteral("selected none")},
       }) {
    heard.clear();
    // The cases run on one selection without a reset, so an edit starts from what the last one
    // left. "zzz" follows a selected U2 and still gives a single "typed" report, with no "selected
    // none" before it.
    selection.edit(c.text);
    EXPECT_EQ(suggestionIds(), c.suggested) << c.text.toStdString();
    EXPECT_EQ(heard, QStringList({c.heard})) << c.text.toStdString();
    EXPECT_EQ(selection.rowCount(), c.suggested.size());
  }
}

TEST_F(UserSelectionTest, APersonIsListedByNameAndEMailABotThroughItsDisplayName) {
  // An empty text suggests all the candidates, so the four labels can be read in one pass.
  selection.edit(QString());
  QStringList labels;
  for (int row = 0; row < selection.rowCount(); ++row)
    labels << selection.data(selection.index(row), UserSelection::LabelRole).toString();
  EXPECT_EQ(labels,
            QStringList(
                {QStringLiteral("Анна (ann@example.com)"), QStringLiteral("boris@example.com"),
                 QStringLiteral("🤖 Сборщик (Владелец, builder@bots.example.com)"),
                 QStringLiteral("🤖 Разметчик (Владелец, annotator@bots.example.com)")}));
}

TEST_F(UserSelectionTest, AClickOnASuggestionSelectsItAndShowsItsName) {
  selection.edit(QStringLiteral("ann"));
  // "ann" suggests U1 at row 0 and B2 at row 1. The text given back for the field leaves out the
  // address that the list label shows.
  EXPECT_EQ(selection.choose(1), QStringLiteral("🤖 Разметчик (Владелец)"));
  EXPECT_EQ(heard, QStringList({QStringLiteral("typed ann"), QStringLiteral("selected B2")}));
  heard.clear();
  // With only two rows, 7 is out of range: the call changes nothing, reports nothing and gives
  // back the text of the user still selected.
  EXPECT_EQ(selection.choose(7), QStringLiteral("🤖 Разметчик (Владелец)"))
      << "a row that is gone";
  EXPECT_TRUE(heard.isEmpty());
}

TEST_F(UserSelectionTest, TheSelectedUserIsTheStartTextAndAResetGoesBackToItSilently) {
  EXPECT_EQ(selection.selectedText(), QString());
  selection.setSelected(QStringLiteral("U1"));
  EXPECT_EQ(selection.selectedText(), QStringLiteral("Анна"));
  // The id is looked up among the candidates, so an unknown one gives an empty text, not the name
  // of U1 selected before it.
  selection.setSelected(QStringLiteral("U-gone"));
  EXPECT_EQ(selection.selectedText(), QString()) << "no longer a candidate";
  selection.setSelected(std::nullopt);
  selection.edit(QStringLiteral("zzz"));
  heard.clear();
  // With nobody selected the text to go back to is empty, and the suggestions follow it: "zzz"
  // matched none, and after the reset all four are listed.
  EXPECT_EQ(selection.reset(), QString());
  EXPECT_EQ(selection.count(), 4) << "an empty field suggests everyone";
  EXPECT_TRUE(heard.isEmpty());
}

TEST_F(UserSelectionTest, NarrowedCandidatesNarrowTheShownSuggestions) {
  selection.edit(QStringLiteral("bots"));
  ASSERT_EQ(selection.count(), 2);
  // The typed "bots" stays in force across the new candidates, so the list shrinks from two to one
  // without another edit.
  selection.setCandidates(
      {bot(QStringLiteral("B2"), QStringLiteral("annotator@bots.example.com"), QStringLiteral("Разметчик"))});
  EXPECT_EQ(suggestionIds(), QStringList({QStringLiteral("B2")}));
}

// The field itself: a tapped suggestion and a field emptied by the keyboard reach the owner.
TEST_F(UserSelectionTest, TheFieldSelectsATappedSuggestionAndReportsNoneWhenCleared) {
  // Local to the test, so it is destroyed before the fixture's selection, which the QML item
  // refers to through its users property.
  test::QmlView view;
  ASSERT_TRUE(view.loadInline(R"(
import QtQuick
import QtQuick.Controls
import Ostrel.App

Item {
    property UserSelection users
    anchors.fill: parent
    UserSelectionWidget {
        objectName: "users"
        x: 20; y: 20; width: 320
        selection: users
        label: "Исполнитель"
    }
}
)",
                              {{QStringLiteral("users"), QVariant::fromValue(&selection)}}));
  view.resize(400, 360);
  QQuickItem *input = view.find(QStringLiteral("fieldInput"));
  ASSERT_NE(input, nullptr);
  auto shownSuggestions = [&] {
    QList<QQuickItem *> shown;
    // Rows can exist without being shown, so only the visible ones count as suggestions.
    for (QQuickItem *row : view.findAll(QStringLiteral("userSuggestion")))
      if (row->isVisible())
        shown << row;
    return shown;
  };
  const auto centre = [](const QQuickItem *item) {
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
  };

  // The click gives the field the focus that the typing needs.
  QTest::mouseClick(view.window(), Qt::LeftButton, Qt::NoModifier, centre(input));
  test::typeText(view.window(), QStringLiteral("ann"));
  ASSERT_TRUE(test::waitUntil([&] { return shownSuggestions().size() == 2; }));
  // The letters arrive one by one and each edit reports, so the list is emptied to leave only what
  // the tap causes.
  heard.clear();
  QTest::mouseClick(view.window(), Qt::LeftButton, Qt::NoModifier, centre(shownSuggestions().at(1)));
  // Just one entry: putting the chosen name into the field must not be heard as typing.
  EXPECT_EQ(heard, QStringList({QStringLiteral("selected B2")}));
  EXPECT_EQ(view.find(QStringLiteral("users"))->property("text").toString(),
            QStringLiteral("🤖 Разметчик (Владелец)"));
  EXPECT_TRUE(test::waitUntil([&] { return shownSuggestions().isEmpty(); })) << "a choice closes the list";

  heard.clear();
  // Selecting everything first makes the Backspace a single edit, so one report is expected where
  // deleting letter by letter would give several.
  QTest::keyClick(view.window(), Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(view.window(), Qt::Key_Backspace);
  EXPECT_EQ(heard, QStringList({QStringLiteral("selected none")}));
}

} // namespace
} // namespace ostrel
