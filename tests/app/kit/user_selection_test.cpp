#include "app/kit/user_selection.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

OstrelUser person(const QString &id, const QString &email, const std::optional<QString> &name) {
  return OstrelUser{.id = id, .email = email, .name = name, .registered = true};
}

OstrelUser bot(const QString &id, const QString &email, const QString &name) {
  return OstrelUser{.id = id, .email = email, .name = name, .owner_id = QStringLiteral("M-owner")};
}

class UserSelectionTest : public ::testing::Test {
protected:
  UserSelectionTest() {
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

  QStringList heard;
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
    selection.edit(c.text);
    EXPECT_EQ(suggestionIds(), c.suggested) << c.text.toStdString();
    EXPECT_EQ(heard, QStringList({c.heard})) << c.text.toStdString();
    EXPECT_EQ(selection.rowCount(), c.suggested.size());
  }
}

TEST_F(UserSelectionTest, APersonIsListedByNameAndEMailABotThroughItsDisplayName) {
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
  EXPECT_EQ(selection.choose(1), QStringLiteral("🤖 Разметчик (Владелец)"));
  EXPECT_EQ(heard, QStringList({QStringLiteral("typed ann"), QStringLiteral("selected B2")}));
  heard.clear();
  EXPECT_EQ(selection.choose(7), QStringLiteral("🤖 Разметчик (Владелец)"))
      << "a row that is gone";
  EXPECT_TRUE(heard.isEmpty());
}

TEST_F(UserSelectionTest, TheSelectedUserIsTheStartTextAndAResetGoesBackToItSilently) {
  EXPECT_EQ(selection.selectedText(), QString());
  selection.setSelected(QStringLiteral("U1"));
  EXPECT_EQ(selection.selectedText(), QStringLiteral("Анна"));
  selection.setSelected(QStringLiteral("U-gone"));
  EXPECT_EQ(selection.selectedText(), QString()) << "no longer a candidate";
  selection.setSelected(std::nullopt);
  selection.edit(QStringLiteral("zzz"));
  heard.clear();
  EXPECT_EQ(selection.reset(), QString());
  EXPECT_EQ(selection.count(), 4) << "an empty field suggests everyone";
  EXPECT_TRUE(heard.isEmpty());
}

TEST_F(UserSelectionTest, NarrowedCandidatesNarrowTheShownSuggestions) {
  selection.edit(QStringLiteral("bots"));
  ASSERT_EQ(selection.count(), 2);
  selection.setCandidates(
      {bot(QStringLiteral("B2"), QStringLiteral("annotator@bots.example.com"), QStringLiteral("Разметчик"))});
  EXPECT_EQ(suggestionIds(), QStringList({QStringLiteral("B2")}));
}

} // namespace
} // namespace ostrel
