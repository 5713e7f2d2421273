/*
 * Loads the results list inline in a QML view with three prepared hits, then checks what it draws,
 * what a tap reports and how its model changes when the hits are replaced. One function builds the
 * hits, so two calls give equal values and a test can alter a single row and expect a single model
 * change. Cards are found by object name, and the model as a child of the list. The tap test
 * carries the reported link on into a real router to check the order of closing and navigating.
 */
#include "app/nav/navigation.h"
#include "app/search/search_hits_model.h"
#include "app/search/snippet_spans.h"

#include "app/support/model_signals.h"
#include "app/support/qml_view.h"
#include "app/support/recording_feedback.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

namespace ostrel {
namespace {

using namespace ostrel::test;

// No hits or query stand in the text: each test hands them over as initial properties through
// loadInline and may replace them later with setProperty.
const QByteArray kList = R"(
import QtQuick
import QtQuick.Controls
import Ostrel.App

SearchResultsList {
    objectName: "list"
    width: 560
    height: 300
}
)";

// The three hits differ on purpose: a long title with a match deep in a long snippet, a match at
// the very start with a line break and a comment id, and a snippet without the query word. Other
// tests count on this order: index 1 is the comment hit and index 2 the one without a match.
QVariantList hitItems() {
  const QString longText = QStringLiteral(
      "Сначала длинное вступление, в котором ничего не ищут, но оно занимает место и должно быть обрезано "
      "слева, потом само совпадение ключ, а после него продолжение текста, которое тоже длинное и уходит "
      "за пределы окна в девяносто знаков, чтобы справа появилось многоточие.");
  const QList<TaskSearchHit> hits = {
      {.projectKey = QStringLiteral("ABC"),
       .projectOrder = 12,
       .title = QStringLiteral(
           "Очень длинный заголовок задачи, который не помещается в одну строку карточки результата поиска"),
       .snippet = longText,
       .commentId = std::nullopt},
      {.projectKey = QStringLiteral("ABC"),
       .projectOrder = 3,
       .title = QStringLiteral("Короткая"),
       .snippet = QStringLiteral("Ключ в начале\nи перенос строки"),
       .commentId = QStringLiteral("C9")},
      {.projectKey = QStringLiteral("OPS"),
       .projectOrder = 7,
       .title = QStringLiteral("Без совпадения в тексте"),
       .snippet = QStringLiteral("совсем другое"),
       .commentId = std::nullopt},
  };
  QVariantList items;
  for (const TaskSearchHit &hit : hits)
    items << QVariant::fromValue(SearchHitItem::of(hit));
  return items;
}

class SearchViewTest : public ::testing::Test {
protected:
  LookRestorer look;
};

TEST_F(SearchViewTest, EmptyAndFilledListsInBothLanguagesAndThemes) {
  // Both views are loaded once, before the loops, so each change of language and theme has to
  // reach items that already exist.
  QmlView empty;
  ASSERT_TRUE(empty.loadInline(kList, {{"query", QStringLiteral("ключ")}}));
  QmlView filled;
  // The query is in capitals while the snippets hold it in lower or mixed case.
  ASSERT_TRUE(filled.loadInline(kList, {{"hits", hitItems()}, {"query", QStringLiteral("КЛЮЧ")}}));
  for (const bool ru : {true, false})
    for (const bool dark : {false, true}) {
      setRu(ru);
      setDark(dark);
      const QString look = QStringLiteral("%1_%2").arg(ru ? "ru" : "en", dark ? "dark" : "light");
      QQuickItem *text = empty.find(QStringLiteral("searchEmpty"));
      ASSERT_NE(text, nullptr);
      EXPECT_EQ(text->property("text").toString(), "Ничего не найдено") << "Russian in both languages";
      empty.screenshot(QStringLiteral("search_empty_") + look);
      filled.screenshot(QStringLiteral("search_hits_") + look);
    }
  EXPECT_EQ(filled.findAll(QStringLiteral("searchHit")).size(), 3);
}

TEST_F(SearchViewTest, ATapReportsItsHitAndOpeningClosesThenNavigates) {
  QmlView view;
  ASSERT_TRUE(view.loadInline(kList, {{"hits", hitItems()}, {"query", QStringLiteral("ключ")}}));
  // The signal is named as text because it is connected through the object's runtime meta-object:
  // the item is known here just as a QQuickItem, which has no tapped member.
  QSignalSpy tapped(view.item(), SIGNAL(tapped(QVariant)));
  const QList<QQuickItem *> cards = view.findAll(QStringLiteral("searchHit"));
  ASSERT_EQ(cards.size(), 3);
  // The second card is clicked, not the first, so that a list reporting a fixed row would fail.
  // The point lies 40 right and 10 down from the card's corner, turned into scene coordinates.
  QTest::mouseClick(view.window(), Qt::LeftButton, {}, cards.at(1)->mapToScene(QPointF(40, 10)).toPoint());
  ASSERT_EQ(tapped.size(), 1);
  const SearchHitItem hit = tapped.at(0).at(0).value<SearchHitItem>();
  // Key ABC, order 3 and comment C9 of the second hit give this link.
  EXPECT_EQ(hit.link, "/ABC-3?comment_id=C9");

  RecordingFeedback feedback;
  Router router{[](const QString &path) { return path; }};
  router.go(QStringLiteral("/"));
  Navigator navigator{NavigatorParts{.router = router,
                                     .feedback = feedback,
                                     .replica = [] { return nullptr; },
                                     .api = [] { return nullptr; },
                                     .paneOpener = HomePaneOpener::instance(),
                                     .closePopups = {}}};
  QStringList steps;
  // The callback notes where the router stands at the moment of closing. It must still be "/",
  // which proves that the popup closes before the navigation and not after it.
  openSearchHit(navigator, hit.link, [&] { steps << "close at " + router.topLocation(); });
  steps << "then at " + router.topLocation();
  EXPECT_EQ(steps, (QStringList{"close at /", "then at /ABC-3?comment_id=C9"}));
}

TEST_F(SearchViewTest, ASearchAskedAgainKeepsTheCardsOfTheHitsThatStay) {
  QmlView view;
  ASSERT_TRUE(view.loadInline(kList, {{"hits", hitItems()}, {"query", QStringLiteral("ключ")}}));
  const QList<QQuickItem *> before = view.findAll(QStringLiteral("searchHit"));
  ASSERT_EQ(before.size(), 3);
  auto *rows = view.item()->findChild<SearchHitsModel *>();
  ASSERT_NE(rows, nullptr);
  // Recording starts after the first fill, so take() returns what the later replacements cause and
  // not the initial rows.
  test::ModelSignals reports(rows);

  QVariantList again = hitItems();
  auto changed = again[2].value<SearchHitItem>();
  changed.snippet = QStringLiteral("ключ теперь есть");
  again[2] = QVariant::fromValue(changed);
  view.item()->setProperty("hits", again);
  // Rows 0 and 1 are equal to the old ones and stay unreported. A model that reset itself would
  // also show the right text, but would rebuild every card.
  EXPECT_EQ(reports.take(), QStringList{"change 2-2"});
  const QList<QQuickItem *> after = view.findAll(QStringLiteral("searchHit"));
  ASSERT_EQ(after.size(), 3);
  EXPECT_EQ(after.mid(0, 2), before.mid(0, 2)) << "the unchanged hits keep their cards";
  EXPECT_EQ(after.at(2)->property("hit").value<SearchHitItem>().snippet, changed.snippet);

  // The first hit goes, so old rows 1 and 2 become 0 and 1. The last one comes fresh from
  // hitItems() and so differs from the altered snippet, hence a change at the new index 1 after
  // the removal.
  view.item()->setProperty("hits", hitItems().mid(1));
  EXPECT_EQ(reports.take(), (QStringList{"remove 0-0", "change 1-1"}));
}

} // namespace
} // namespace ostrel
