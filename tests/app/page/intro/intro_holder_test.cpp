/*
 * Checks the introduction's logic without its page: the stored mark that it has been shown, the
 * ways out of it, the slide index and the slide texts. The holder works on a preferences store and
 * a router given to it, and its last argument says whether this is a replay. A first showing ends
 * at the sign-in screen with nothing beneath it, a replay returns to the settings page it was
 * pushed on. start() writes the mark; constructing the holder does not.
 */
#include "app/page/intro/intro_holder.h"

#include "app/l10n/app_localizations.h"
#include "app/nav/router.h"
#include "platform/preferences.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace ostrel {
namespace {

// A store that fails every read and write.
class BrokenPreferences final : public Preferences {
public:
  void remove(const QString &) override { throw std::runtime_error("store gone"); }

protected:
  // The exceptions come from the storage level, so introShown and markIntroShown have to deal with
  // them on their own.
  QVariant read(const QString &) const override { throw std::runtime_error("store gone"); }
  void write(const QString &, const QVariant &) override { throw std::runtime_error("store gone"); }
};

TEST(IntroShown, AbsentIsFalseAndUnreadableIsTrue) {
  MemoryPreferences preferences;
  EXPECT_FALSE(test::runTask(introShown(preferences)));
  // A stored false reads the same as an absent key.
  preferences.setBool(kIntroShownKey, false);
  EXPECT_FALSE(test::runTask(introShown(preferences)));
  markIntroShown(preferences);
  EXPECT_TRUE(test::runTask(introShown(preferences)));
  // A string under a key meant for a bool is treated like a store that cannot be read: the
  // introduction counts as shown.
  preferences.setString(kIntroShownKey, QStringLiteral("yes"));
  EXPECT_TRUE(test::runTask(introShown(preferences)));

  BrokenPreferences broken;
  EXPECT_TRUE(test::runTask(introShown(broken)));
  // Failing to save the mark must not reach the caller as an exception.
  EXPECT_NO_THROW(markIntroShown(broken));
}

class IntroScreen : public ::testing::Test {
protected:
  // The language is process-wide, so the value read at construction is put back for the tests that
  // follow.
  void TearDown() override { ActiveLocalizations::instance().setRu(m_ru); }

  // Locations from the bottom page to the top one, so a comparison covers the whole stack and not
  // just the page in view.
  QStringList stack() const {
    QStringList locations;
    for (const RouteMatch &page : router.pages())
      locations << page.location;
    return locations;
  }

  MemoryPreferences preferences;
  Router router{[](const QString &location) { return location; }};

private:
  bool m_ru = ActiveLocalizations::instance().ru();
};

TEST_F(IntroScreen, OpeningMarksItShownAndLeavingGoesToTheSignInScreenAlone) {
  router.go(QStringLiteral("/"));
  router.push(QStringLiteral("/intro"));
  IntroHolder holder(preferences, router, false);
  EXPECT_FALSE(preferences.contains(kIntroShownKey));
  holder.start();
  EXPECT_EQ(preferences.getBool(kIntroShownKey), true);

  // Outside a replay back() reports false and leaves both pages in place, so finish() is the way
  // on.
  EXPECT_FALSE(holder.back());
  EXPECT_EQ(stack(), QStringList({QStringLiteral("/"), QStringLiteral("/intro")}));
  holder.finish();
  EXPECT_EQ(stack(), QStringList{QStringLiteral("/login")});
}

TEST_F(IntroScreen, AReplayReturnsToSettingsEveryWay) {
  for (const bool byBack : {false, true}) {
    // Each round begins with the same two pages, as the round before has already left the
    // introduction.
    router.go(QStringLiteral("/personal"));
    router.push(QStringLiteral("/intro?replay=1"));
    IntroHolder holder(preferences, router, true);
    if (byBack)
      EXPECT_TRUE(holder.back());
    else
      holder.finish();
    EXPECT_EQ(stack(), QStringList{QStringLiteral("/personal")}) << byBack;
  }
}

TEST_F(IntroScreen, TheSlideIndexStaysWithinTheFourAndTheLastIsKnown) {
  IntroHolder holder(preferences, router, false);
  EXPECT_EQ(holder.index(), 0);
  EXPECT_FALSE(holder.last());
  // An index outside 0 to 3 is ignored rather than clamped: after 7 the holder is still at 0, not
  // at 3.
  holder.setIndex(7);
  EXPECT_EQ(holder.index(), 0);
  holder.setIndex(3);
  EXPECT_TRUE(holder.last());
  // A closed holder accepts no further change, so the valid index 1 leaves it at 3.
  holder.close();
  holder.setIndex(1);
  EXPECT_EQ(holder.index(), 3);
}

TEST_F(IntroScreen, SlidesSayWhatTheyShouldInBothLanguages) {
  // Each row holds a language, four titles and four texts, matched by position with the slides.
  // The literals are UTF-8, hence the fromUtf8 in the comparison.
  const struct {
    bool ru;
    const char *titles[4];
    const char *texts[4];
  } cases[] = {
      {true,
       {"Острела — трекер, где задачи делают люди и ИИ-боты", "Задачи на доске", "ИИ-боты в команде",
        "На всех устройствах"},
       {"Проекты, доски задач и боты-исполнители в одном месте. Заведите задачу — её возьмёт человек или "
        "бот.",
        "У каждого проекта своя доска: бэклог, исполнители и решённые. Дедлайны, комментарии, вложения и "
        "поиск по "
        "задачам.",
        "Подключите бота к проекту: он возьмёт задачу, внесёт правки, соберёт МР и отчитается в обсуждении.",
        "Мак, iPhone, Android и веб синхронизируются мгновенно, а пуши не дадут пропустить обновления."}},
      {false,
       {"Ostrel — a tracker where humans and AI bots do the work", "Tasks on the board",
        "AI bots on the team", "On all your devices"},
       {"Projects, task boards and bot teammates in one place. Create a task — a human or a bot will pick it "
        "up.",
        "Every project has its own board: backlog, assignees and solved. Deadlines, comments, attachments "
        "and task "
        "search.",
        "Add a bot to the project: it will take a task, make the changes, open an MR and report in the "
        "thread.",
        "Mac, iPhone, Android and web stay in sync instantly, and push notifications keep you posted."}},
  };
  // One holder serves both rounds, so slides() has to follow a change of language made after it
  // was built.
  IntroHolder holder(preferences, router, false);
  for (const auto &c : cases) {
    ActiveLocalizations::instance().setRu(c.ru);
    // A fatal check, because the loop below indexes four slides and at() needs a valid index.
    ASSERT_EQ(holder.slides().size(), 4);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(holder.slides().at(i).title, QString::fromUtf8(c.titles[i]));
      EXPECT_EQ(holder.slides().at(i).text, QString::fromUtf8(c.texts[i]));
    }
  }
  EXPECT_EQ(holder.slides().at(0).art, QStringLiteral("logo"));
  EXPECT_EQ(holder.slides().at(3).art, QStringLiteral("devices"));
}

} // namespace
} // namespace ostrel
