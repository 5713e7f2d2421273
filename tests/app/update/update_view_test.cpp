// The update screen and the server notice as drawn, and what their buttons do.

#include "app/support/qml_view.h"
#include "app/update/force_update.h"
#include "app/update/update_windows.h"
#include "platform/updater.h"
#include "platform/url_launcher.h"
#include "shared/utils/public_web.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

using namespace ostrel::test;

// A failed ASSERT leaves only this helper, not the calling test. The item's centre is mapped to
// scene coordinates, because the mouse event is sent to the window and not to the item.
void click(QQuickWindow *window, QQuickItem *item) {
  ASSERT_NE(item, nullptr);
  QTest::mouseClick(window, Qt::LeftButton, {},
                    item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
}

// Names the screenshots by look, for example ru_light for (true, false).
QString suffix(bool ru, bool dark) {
  return QStringLiteral("%1_%2").arg(ru ? "ru" : "en", dark ? "dark" : "light");
}

class UpdateViewTest : public ::testing::Test {
protected:
  // The page gets no updater or launcher from the test, so its buttons reach the fakes through
  // these process-wide instances.
  void SetUp() override {
    UrlLauncher::setInstance(&launcher);
    Updater::setInstance(&updater);
  }
  void TearDown() override {
    UrlLauncher::setInstance(nullptr);
    Updater::setInstance(nullptr);
  }
  // The values are passed as initial properties, so the page has its version and size from the
  // start. An empty version is allowed and has its own text.
  bool loadPage(QmlView &view, const QString &version) {
    return view.loadFile(QStringLiteral("update/qml/ForceUpdatePage.qml"),
                         {{QStringLiteral("version"), version},
                          {QStringLiteral("width"), 640},
                          {QStringLiteral("height"), 480}});
  }
  // The named item must exist, since the result of the search is used directly.
  QString text(QmlView &view, const char *name) {
    return view.find(QString::fromLatin1(name))->property("text").toString();
  }

  // Declared before the fakes and so destroyed after them, once TearDown has run.
  LookRestorer look;
  FakeUrlLauncher launcher;
  FakeUpdater updater;
};

TEST_F(UpdateViewTest, TheUpdateScreenInEveryLanguageAndTheme) {
  for (const bool ru : {true, false}) {
    for (const bool dark : {false, true}) {
      setRu(ru);
      setDark(dark);
      // A new view for each look, created after language and theme are set, so that no text or
      // colour is left from the previous round.
      QmlView view;
      ASSERT_TRUE(loadPage(view, QStringLiteral("1.4.0+57")));
      view.resize(640, 480);
      view.screenshot(QStringLiteral("update_page_") + suffix(ru, dark));
      EXPECT_EQ(text(view, "forceUpdateTitle"),
                ru ? QStringLiteral("Нужно обновление") : QStringLiteral("Update required"));
      EXPECT_EQ(text(view, "forceUpdateText"),
                ru ? QStringLiteral(
                         "Версия 1.4.0+57 больше не поддерживается. Обновите приложение, чтобы продолжить.")
                   : QStringLiteral("Version 1.4.0+57 is no longer supported. Update the app to continue."));
    }
  }
  setRu(true);
  QmlView view;
  // With no version known, the sentence shows a question mark in its place instead of a gap.
  ASSERT_TRUE(loadPage(view, QString()));
  EXPECT_TRUE(text(view, "forceUpdateText").startsWith(QStringLiteral("Версия ? больше")));
}

TEST_F(UpdateViewTest, UpdateFallsBackToTheDownloadPageAndTheWebsiteButtonOpensIt) {
  QmlView view;
  ASSERT_TRUE(loadPage(view, QStringLiteral("1.4.0+57")));
  view.resize(640, 480);
  const QUrl page(publicWebAddress() + QStringLiteral("/#download"));

  click(view.window(), view.find(QStringLiteral("updateButton")));
  // The updater accepted the check, so no page may open as well.
  EXPECT_EQ(updater.calls().last(), QStringLiteral("check"));
  EXPECT_TRUE(launcher.opened().isEmpty());

  // From here the updater fails, and the same button has to open the download page instead.
  updater.setFailure(QStringLiteral("no updater here"));
  click(view.window(), view.find(QStringLiteral("updateButton")));
  EXPECT_EQ(launcher.opened(), QList<QUrl>{page});

  click(view.window(), view.find(QStringLiteral("downloadButton")));
  // The launcher's list keeps growing: the first entry is from the failed update, the second from
  // the website button.
  EXPECT_EQ(launcher.opened(), (QList<QUrl>{page, page}));
}

TEST_F(UpdateViewTest, TheNoticeOpensItsAddressAndOnlyGotItClosesIt) {
  const RemoteForcePush withUrl{
      .id = QStringLiteral("n1"),
      .title = QStringLiteral("Новая версия"),
      .body = QStringLiteral("Вышла версия 2.0: доски стали быстрее, а поиск находит комментарии."),
      .url = QStringLiteral("https://ostrel.example/news")};
  // Address and title are both optional. This copy drops both, so the loop also draws the notice
  // in its shortest form.
  RemoteForcePush withoutUrl = withUrl;
  withoutUrl.url.reset();
  withoutUrl.title.reset();
  for (const bool ru : {true, false}) {
    for (const bool dark : {false, true}) {
      setRu(ru);
      setDark(dark);
      for (const RemoteForcePush &notice : {withUrl, withoutUrl}) {
        QmlView view;
        // An empty item is enough here: the view only supplies the window in which the dialog
        // opens.
        ASSERT_TRUE(view.loadInline("import QtQuick\nItem { anchors.fill: parent }"));
        view.resize(640, 480);
        showForcePushDialog(view.window(), notice);
        ASSERT_TRUE(waitUntil([&] { return view.find(QStringLiteral("forcePushGotIt")) != nullptr; }));
        // Finding the button shows only that the dialog exists. The pause gives it time to settle
        // before the picture is taken.
        QTest::qWait(250);
        view.screenshot(QStringLiteral("notice_%1_").arg(notice.url ? "url" : "plain") + suffix(ru, dark));
        // The button is present for both notices and merely hidden without an address, so its
        // visibility is checked and not its absence.
        QQuickItem *const open = view.find(QStringLiteral("forcePushOpen"));
        ASSERT_NE(open, nullptr);
        EXPECT_EQ(open->isVisible(), notice.url.has_value());
        EXPECT_EQ(view.find(QStringLiteral("forcePushGotIt"))->property("text").toString(),
                  ru ? QStringLiteral("Понятно") : QStringLiteral("Got it"));
      }
    }
  }

  // The views of the loop are gone, so the clicks below act on a single dialog in a window of
  // their own.
  setRu(true);
  QmlView view;
  ASSERT_TRUE(view.loadInline("import QtQuick\nItem { anchors.fill: parent }"));
  view.resize(640, 480);
  showForcePushDialog(view.window(), withUrl);
  ASSERT_TRUE(waitUntil([&] { return view.find(QStringLiteral("forcePushGotIt")) != nullptr; }));
  QTest::qWait(250);
  click(view.window(), view.find(QStringLiteral("forcePushOpen")));
  EXPECT_EQ(launcher.opened(), QList<QUrl>{QUrl(*withUrl.url)});
  EXPECT_NE(view.find(QStringLiteral("forcePushGotIt")), nullptr) << "Open keeps the dialog";
  // A point near the window's corner, away from the dialog in the 640 by 480 view.
  QTest::mouseClick(view.window(), Qt::LeftButton, {}, QPoint(5, 5));
  // Gives a wrongly started close the time to show; checking at once could miss it.
  QTest::qWait(50);
  EXPECT_NE(view.find(QStringLiteral("forcePushGotIt")), nullptr) << "a click outside does not close it";
  click(view.window(), view.find(QStringLiteral("forcePushGotIt")));
  // A closed dialog is one whose button can no longer be found. That may take a moment after the
  // click, hence the wait.
  EXPECT_TRUE(waitUntil([&] { return view.find(QStringLiteral("forcePushGotIt")) == nullptr; }));
}

} // namespace
} // namespace ostrel
