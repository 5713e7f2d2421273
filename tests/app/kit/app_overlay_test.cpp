/*
 * Tests the app's overlay of banners, dialogs and notices, first through its C++ calls and then as
 * drawn in a QML window, followed by the shared buttons, badges, code blocks and bars. One
 * AppOverlay instance serves all the tests, so the fixtures reset it before and after each. The
 * window tests look items up by objectName, send real mouse and key events to their positions and
 * compare both the overlay's state and what is shown. Since popups open and go some time after
 * that state changes, most steps poll with waitUntil before they look or click.
 */
#include "app/kit/app_overlay.h"
#include "app/kit/save_button_holder.h"

#include "app/support/qml_view.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QCoro/QCoroTimer>
#include <QGuiApplication>

#include <algorithm>
#include <chrono>

namespace ostrel {
namespace {

using namespace std::chrono_literals;
using test::waitUntil;

// The item's middle in scene coordinates, which the mouse calls take as window positions. An item
// of 40 by 20 at (10, 5) gives (30, 15).
QPoint centreOf(const QQuickItem *item) {
  return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
}

// The click goes to a position, not to the item: whatever lies on top at that point receives it.
void click(QQuickWindow *window, const QQuickItem *item) {
  QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centreOf(item));
}

QStringList bannerTitles(const AppOverlay &overlay) {
  QStringList titles;
  for (const AppOverlay::Banner &banner : overlay.banners())
    titles << banner.title;
  return titles;
}

class AppOverlayTest : public ::testing::Test {
protected:
  void SetUp() override { overlay.reset(); }
  void TearDown() override { overlay.reset(); }

  // The instance outlives the test, so a callback left in it could still run after the locals it
  // captured are gone. The reset in TearDown also clears what a failed test left behind.
  AppOverlay &overlay = AppOverlay::instance();
  test::LookRestorer restorer;
};

TEST_F(AppOverlayTest, BannersLieNewestLastAndGoByTimeCloseOrTap) {
  int taps = 0;
  // Only this banner is short-lived; the 10 s of the other two outlast the test. The second adds
  // 10 instead of 1, so the single counter also tells whose action ran.
  const int first = overlay.showBanner(
      QStringLiteral("ABC-1: one"), QStringLiteral("a"), [&] { ++taps; }, 40ms);
  const int second = overlay.showBanner(
      QStringLiteral("ABC-2: two"), QStringLiteral("b"), [&] { taps += 10; }, 10s);
  const int third = overlay.showBanner(QStringLiteral("ABC-3: three"), QStringLiteral("c"), nullptr, 10s);
  EXPECT_EQ(bannerTitles(overlay), (QStringList{QStringLiteral("ABC-1: one"), QStringLiteral("ABC-2: two"),
                                                QStringLiteral("ABC-3: three")}));

  ASSERT_TRUE(waitUntil([&] { return overlay.banners().size() == 2; }));
  EXPECT_EQ(taps, 0) << "the display time dismisses without a tap";
  overlay.tapBanner(second);
  EXPECT_EQ(taps, 10);
  // Both ids are stale by now, the second tapped away and the first timed out. Using them again
  // must be harmless, as a click can arrive just after a banner has gone.
  overlay.tapBanner(second);
  overlay.dismissBanner(first);
  EXPECT_EQ(taps, 10) << "a banner that has gone does nothing";
  overlay.dismissBanner(third);
  EXPECT_TRUE(overlay.banners().isEmpty());
}

// The overlay keeps every banner but draws only the newest kDrawnBanners. The signal must come
// only when that drawn part changes.
TEST_F(AppOverlayTest, OnlyTheNewestFewBannersAreDrawnAndAnOlderOneReturnsWhenANewerGoes) {
  int changes = 0;
  const QMetaObject::Connection counting =
      QObject::connect(&overlay, &AppOverlay::drawnBannersChanged, [&] { ++changes; });
  QList<int> ids;
  // Two more than can be drawn, so the ids at 0 and 1 start out hidden.
  for (int i = 1; i <= AppOverlay::kDrawnBanners + 2; ++i)
    ids << overlay.showBanner(QStringLiteral("ABC-%1").arg(i), QString(), nullptr, 10s);
  const auto drawnIds = [&] {
    QList<int> drawn;
    for (const AppOverlay::Banner &banner : overlay.drawnBanners())
      drawn << banner.id;
    return drawn;
  };
  EXPECT_EQ(overlay.banners().size(), AppOverlay::kDrawnBanners + 2) << "every banner stays its own";
  EXPECT_EQ(drawnIds(), ids.mid(2));
  EXPECT_EQ(overlay.drawnBannerMaps().constLast().toMap().value(QStringLiteral("title")),
            QStringLiteral("ABC-%1").arg(AppOverlay::kDrawnBanners + 2));

  // Forgets the signals sent while the banners were being added.
  changes = 0;
  overlay.dismissBanner(ids.first());
  EXPECT_EQ(changes, 0) << "a banner under the drawn ones went unseen";
  // With the first and the last gone, kDrawnBanners remain and all are drawn. Were the limit 3,
  // ids 1 to 5 would show 3, 4, 5 and after both removals 2, 3, 4.
  overlay.dismissBanner(ids.last());
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(drawnIds(), ids.mid(1, AppOverlay::kDrawnBanners)) << "the older one comes back, oldest first";
  // The lambda holds a reference to the local counter, and the overlay lives on: the reset in
  // TearDown could signal after the counter is gone.
  QObject::disconnect(counting);
}

TEST_F(AppOverlayTest, ConfirmationRunsOnlyOnYesAfterItsDialogHasGone) {
  QStringList seen;
  // Records how many dialogs are left at the moment the action runs. With the alert also open, "1"
  // means that the confirmation was removed first; "2" would mean that it was still there.
  overlay.confirm(QStringLiteral("Удалить?"), QStringLiteral("Вы уверены?"),
                  [&] { seen << QString::number(overlay.dialogs().size()); });
  overlay.alert(QStringLiteral("Не удалось!"), QStringLiteral("M"));
  ASSERT_EQ(overlay.dialogs().size(), 2);
  EXPECT_EQ(overlay.dialogs().constFirst().kind, AppOverlay::DialogKind::confirm);
  EXPECT_EQ(overlay.dialogs().constLast().text, QStringLiteral("M"));

  // The true stands for a yes and is what lets the action run.
  overlay.dialogClosed(overlay.dialogs().constFirst().id, true);
  EXPECT_EQ(seen, QStringList{QStringLiteral("1")}) << "the confirmation had gone before its action ran";

  overlay.confirm(QStringLiteral("t"), QStringLiteral("d"), [&] { seen << QStringLiteral("again"); });
  // Drops the open question without an answer, so its action is discarded with it.
  overlay.closeDialogs();
  EXPECT_TRUE(overlay.dialogs().isEmpty());
  EXPECT_EQ(seen.size(), 1) << "closing without an answer runs nothing";
}

TEST_F(AppOverlayTest, NoticeShowsForItsTimeAndTheNewestWins) {
  // A second reset, now with 60 ms, keeps the wait for the notice to vanish short.
  overlay.reset(60ms);
  overlay.notice(QStringLiteral("first"));
  overlay.notice(QStringLiteral("second"));
  EXPECT_TRUE(overlay.noticeShown());
  EXPECT_EQ(overlay.noticeText(), QStringLiteral("second"));
  ASSERT_TRUE(waitUntil([&] { return !overlay.noticeShown(); }));
}

// The overlay's layer in a window over a page of text.
constexpr const char *kLayerQml = R"(
import QtQuick
import QtQuick.Controls
import Ostrel.App
Item {
    anchors.fill: parent
    Label { objectName: "page"; anchors.fill: parent; text: "page"; horizontalAlignment: Text.AlignHCenter
            color: OstrelThemeColors.textStrong }
    AppOverlayLayer {}
}
)";

// Puts the overlay's QML layer over a plain page. The layer shows the same shared instance that
// the tests call, so a dialog or banner made in C++ turns up in this window.
class OverlayLayerTest : public AppOverlayTest {
protected:
  void SetUp() override {
    // The base reset has to be called by hand, since this override replaces it, and it comes
    // before the layer loads so that the window starts empty.
    AppOverlayTest::SetUp();
    ASSERT_TRUE(view.loadInline(kLayerQml));
    view.resize(640, 420);
  }
  // Waits until the item is visible and has a width, because an item can exist before its popup is
  // laid out and a click on its centre would then miss. If no such item turns up in time the
  // result is null, so callers check it.
  QQuickItem *waitFor(const QString &name) {
    QQuickItem *found = nullptr;
    waitUntil([&] {
      found = view.find(name);
      return found && found->isVisible() && found->width() > 0;
    });
    return found;
  }
  // Asks for both: the overlay drops its entry first, while the item can linger in the window and
  // be mistaken for the next dialog's.
  bool dialogGone() {
    return waitUntil(
        [&] { return overlay.dialogs().isEmpty() && !view.find(QStringLiteral("dialogTitle")); });
  }

  test::QmlView view;
};

TEST_F(OverlayLayerTest, AlertClosesByItsButtonEscapeAndAnOutsideClick) {
  test::setRu(true);
  for (const QString &how : {QStringLiteral("ok"), QStringLiteral("escape"), QStringLiteral("outside")}) {
    overlay.alert(QStringLiteral("Не удалось!"), QStringLiteral("Ничего не найдено: Проект ZZZ"));
    QQuickItem *ok = waitFor(QStringLiteral("dialogOk"));
    ASSERT_TRUE(ok) << how.toStdString();
    // The two escapes are the Cyrillic letters that look like Latin O and K. A Latin "OK" looks
    // the same but compares unequal, and it is what the English case below expects.
    EXPECT_EQ(ok->property("text").toString(), QString::fromUtf8("\u041e\u041a")) << "ОК in Cyrillic";
    EXPECT_EQ(view.find(QStringLiteral("dialogText"))->property("text").toString(),
              QStringLiteral("Ничего не найдено: Проект ZZZ"));
    // The last way clicks at (6, 6), in the corner of the 640 by 420 window and outside the
    // dialog.
    if (how == QLatin1String("ok"))
      click(view.window(), ok);
    else if (how == QLatin1String("escape"))
      QTest::keyClick(view.window(), Qt::Key_Escape);
    else
      QTest::mouseClick(view.window(), Qt::LeftButton, Qt::NoModifier, QPoint(6, 6));
    EXPECT_TRUE(dialogGone()) << how.toStdString();
  }
  test::setRu(false);
  overlay.alert(QStringLiteral("Failed"), QStringLiteral("M"));
  ASSERT_TRUE(waitFor(QStringLiteral("dialogOk")));
  EXPECT_EQ(view.find(QStringLiteral("dialogOk"))->property("text").toString(), QStringLiteral("OK"));
}

TEST_F(OverlayLayerTest, YesRunsTheActionWithTheDialogGoneNoRunsNothing) {
  int runs = 0;
  // Starts as true, so the final check fails if the action never ran.
  bool dialogShownWhileRunning = true;
  const auto ask = [&] {
    overlay.confirm(QStringLiteral("Остановить прогон ABC-12"), QStringLiteral("Вы уверены?"), [&] {
      ++runs;
      dialogShownWhileRunning = !overlay.dialogs().isEmpty();
    });
  };
  ask();
  QQuickItem *no = waitFor(QStringLiteral("dialogNo"));
  ASSERT_TRUE(no);
  QQuickItem *yes = view.find(QStringLiteral("dialogYes"));
  // Compares the left edges in scene coordinates, as each x alone is relative to the item's own
  // parent.
  EXPECT_LT(yes->mapToScene({0, 0}).x(), no->mapToScene({0, 0}).x()) << "«Да» first, then «Нет»";
  click(view.window(), no);
  EXPECT_TRUE(dialogGone());
  EXPECT_EQ(runs, 0);

  ask();
  // Looked up again, because the earlier pointer belonged to the first dialog and that one has
  // gone.
  yes = waitFor(QStringLiteral("dialogYes"));
  ASSERT_TRUE(yes);
  click(view.window(), yes);
  EXPECT_TRUE(dialogGone());
  EXPECT_EQ(runs, 1);
  EXPECT_FALSE(dialogShownWhileRunning);
}

TEST_F(OverlayLayerTest, EnterGivesAQuestionItsDefaultYesAndEscapeSaysNo) {
  // Return is the main key and Enter the one on the keypad. Qt reports them as different keys, so
  // each needs its own case.
  struct Case {
    Qt::Key key;
    int runs;
  };
  // The counter is new in each round, so 1 means that this key confirmed and 0 that it only closed
  // the question.
  for (const Case &answer : {Case{Qt::Key_Return, 1}, Case{Qt::Key_Enter, 1}, Case{Qt::Key_Escape, 0}}) {
    int runs = 0;
    overlay.confirm(QStringLiteral("Архивировать все решенные задачи?"), QStringLiteral("Вы уверены?"),
                    [&] { ++runs; });
    ASSERT_TRUE(waitFor(QStringLiteral("dialogYes")));
    QTest::keyClick(view.window(), answer.key);
    EXPECT_TRUE(dialogGone()) << answer.key;
    EXPECT_EQ(runs, answer.runs) << answer.key;
  }
  overlay.alert(QStringLiteral("Не удалось!"), QStringLiteral("Нет связи"));
  ASSERT_TRUE(waitFor(QStringLiteral("dialogOk")));
  // An alert has one button, so Enter closes it where a question would take it as a yes.
  QTest::keyClick(view.window(), Qt::Key_Return);
  EXPECT_TRUE(dialogGone()) << "Enter is an alert's OK";
}

TEST_F(OverlayLayerTest, BannerTapCloseAndSwipeUp) {
  QStringList taps;
  overlay.showBanner(
      QStringLiteral("ABC-7: Починить вход"), QStringLiteral("Готово, посмотри"),
      [&] { taps << QStringLiteral("old"); }, 10s);
  overlay.showBanner(
      QStringLiteral("ABC-8: Обновить"), QStringLiteral("Новый комментарий"),
      [&] { taps << QStringLiteral("new"); }, 10s);
  // Both popups must be in the window before the tap, or the click could reach the older banner.
  ASSERT_TRUE(waitUntil([&] { return view.findAll(QStringLiteral("banner")).size() == 2; }));
  QQuickWindow *window = view.window();
  // The newer banner lies on top: a tap reaches it.
  QQuickItem *top = view.findAll(QStringLiteral("bannerTitle")).last();
  QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centreOf(top));
  ASSERT_TRUE(waitUntil([&] { return overlay.banners().size() == 1; }));
  EXPECT_EQ(taps, QStringList{QStringLiteral("new")});

  QQuickItem *title = nullptr;
  // A tapped banner leaves the overlay at once but may stay in the window a little longer. Hidden
  // titles are sorted out and exactly one must remain, so that the swipe starts on the older
  // banner.
  ASSERT_TRUE(waitUntil([&] {
    QList<QQuickItem *> titles = view.findAll(QStringLiteral("bannerTitle"));
    titles.removeIf([](const QQuickItem *item) { return !item->isVisible(); });
    title = titles.size() == 1 ? titles.constFirst() : nullptr;
    return title != nullptr;
  })) << "the tapped banner has gone from the window";
  EXPECT_EQ(title->property("text").toString(), QStringLiteral("ABC-7: Починить вход"));
  const QPoint start = centreOf(title);
  // The swipe is made of a press, moves and a release, because a single jump would not look like a
  // drag.
  QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, start);
  // The banner sits at the window's top: the swipe ends just inside it.
  const QPoint end(start.x(), 2);
  // Six equal steps: from y = 38 to the end at y = 2 the pointer passes 32, 26, 20, 14 and 8.
  for (int step = 1; step <= 6; ++step)
    QTest::mouseMove(window, start + (end - start) * step / 6);
  QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, end);
  ASSERT_TRUE(waitUntil([&] { return overlay.banners().isEmpty(); })) << "a swipe up dismisses";
  // The press began on the banner's title, so a swipe also handled as a tap would have added "old"
  // here.
  EXPECT_EQ(taps.size(), 1) << "a swipe is no tap";

  overlay.showBanner(
      QStringLiteral("ABC-9"), QStringLiteral("x"), [&] { taps << QStringLiteral("closed"); }, 10s);
  QQuickItem *close = waitFor(QStringLiteral("bannerClose"));
  ASSERT_TRUE(close);
  click(window, close);
  ASSERT_TRUE(waitUntil([&] { return overlay.banners().isEmpty(); }));
  // The close button lies within the banner, so its click must not reach the tap action beneath
  // it.
  EXPECT_EQ(taps.size(), 1) << "the close button does not tap";
}

// Guards against a popup for each of many banners: only the newest few may exist in the window,
// and each closing must bring the next older one back.
TEST_F(OverlayLayerTest, APageOfBannersMakesTheNewestFewPopupsAndClosingTheTopUncoversTheNextOlder) {
  constexpr int kPage = 200;
  // An hour each, so that none of the 200 runs out while the test closes them one by one.
  for (int i = 1; i <= kPage; ++i)
    overlay.showBanner(QStringLiteral("ABC-%1").arg(i), QStringLiteral("Комментарий %1").arg(i), nullptr, 1h);
  // The titles of the banners in the window, oldest first.
  const auto shownTitles = [&] {
    QStringList titles;
    // Items that are hidden or not yet laid out do not count as shown.
    for (QQuickItem *title : view.findAll(QStringLiteral("bannerTitle")))
      if (title->isVisible() && title->width() > 0)
        titles << title->property("text").toString();
    // The order in which items are found need not be their age, so both lists are sorted as text.
    // That puts ABC-100 before ABC-99, but alike on both sides.
    titles.sort();
    return titles;
  };
  // The titles that should be drawn when ABC-last is the newest. With a limit of 3, 200 gives
  // ABC-198 to ABC-200, while 2 gives just ABC-1 and ABC-2, as the lower bound stops at 1.
  const auto newestTitles = [&](int last) {
    QStringList titles;
    for (int i = std::max(1, last - AppOverlay::kDrawnBanners + 1); i <= last; ++i)
      titles << QStringLiteral("ABC-%1").arg(i);
    titles.sort();
    return titles;
  };
  ASSERT_TRUE(waitUntil([&] { return shownTitles() == newestTitles(kPage); }))
      << shownTitles().size() << " banners in the window";
  EXPECT_EQ(view.findAll(QStringLiteral("banner")).size(), AppOverlay::kDrawnBanners)
      << "the page made only the few popups";

  // Every close button sits at the same place: a click there closes the banner on top.
  const QPoint closeAt = centreOf(view.find(QStringLiteral("bannerClose")));
  // Each round waits for the window to catch up before it clicks. Otherwise the click at the same
  // spot could hit the popup that is still closing.
  for (int newest = kPage; newest >= 1; --newest) {
    ASSERT_TRUE(waitUntil([&] { return shownTitles() == newestTitles(newest); }))
        << newest << ": " << shownTitles().join(' ').toStdString();
    QTest::mouseClick(view.window(), Qt::LeftButton, Qt::NoModifier, closeAt);
    // Checked without waiting: the click itself removes the banner from the overlay, and only the
    // window follows later.
    ASSERT_EQ(overlay.banners().size(), newest - 1);
    // After the last banner the list is empty and has no last element to look at.
    if (newest > 1) {
      ASSERT_EQ(overlay.banners().constLast().title, QStringLiteral("ABC-%1").arg(newest - 1))
          << "the newest lay on top";
    }
  }
  EXPECT_TRUE(waitUntil([&] { return shownTitles().isEmpty(); }));
}

// Takes each picture in four looks, Russian and English in light and dark. The text of the alert
// stays Russian in both languages, like the exception texts it stands for.
TEST_F(OverlayLayerTest, ScreenshotsOfDialogsNoticeAndBanners) {
  for (const bool ru : {true, false}) {
    for (const bool dark : {false, true}) {
      test::setRu(ru);
      test::setDark(dark);
      const QString look = QStringLiteral("%1_%2").arg(ru ? "ru" : "en", dark ? "dark" : "light");
      overlay.alert(ru ? QStringLiteral("Не удалось!") : QStringLiteral("Failed"),
                    ru ? QStringLiteral("Ничего не найдено: Проект ZZZ")
                       : QStringLiteral("Ничего не найдено: Проект ZZZ"));
      ASSERT_TRUE(waitFor(QStringLiteral("dialogOk")));
      // Gives the dialog time to finish opening, so that the picture does not catch it halfway.
      QTest::qWait(160);
      view.screenshot(QStringLiteral("kit_alert_") + look);
      overlay.closeDialogs();
      // The alert must have left the window, or it would show in the picture of the confirmation.
      ASSERT_TRUE(dialogGone());

      overlay.confirm(ru ? QStringLiteral("Остановить прогон ABC-12")
                         : QStringLiteral("Stop the run of ABC-12"),
                      ru ? QStringLiteral("Вы уверены?") : QStringLiteral("Are you sure?"), [] {});
      ASSERT_TRUE(waitFor(QStringLiteral("dialogYes")));
      QTest::qWait(160);
      view.screenshot(QStringLiteral("kit_confirm_") + look);
      overlay.closeDialogs();
      ASSERT_TRUE(dialogGone());

      overlay.showBanner(QStringLiteral("ABC-7: ") + (ru ? QStringLiteral("Починить вход по коду из письма")
                                                         : QStringLiteral("Fix the sign-in by e-mail code")),
                         ru ? QStringLiteral("Посмотрел логи: код приходит, но истекает раньше времени. "
                                             "Поправил проверку срока, нужна проверка на стенде.")
                            : QStringLiteral("Looked at the logs: the code arrives but expires early. "
                                             "Fixed the expiry check, needs a run on staging."),
                         nullptr, 10s);
      overlay.notice(ru ? QStringLiteral("Скопировано в буфер") : QStringLiteral("Copied to clipboard"));
      ASSERT_TRUE(waitFor(QStringLiteral("bannerTitle")));
      QTest::qWait(260);
      view.screenshot(QStringLiteral("kit_banner_notice_") + look);
      // Clears the banner and the notice together, so the next look starts from an empty window.
      overlay.reset();
    }
  }
}

// Runs a pressed loading button's action: it takes a while, so a second press meets the spinner.
class SlowAction : public QObject {
  Q_OBJECT
public:
  // Called from QML with the pressed button's holder. presses counts each call and runs counts the
  // actions that the holder let start, so a difference would show a press turned away by the
  // holder, not by the button.
  Q_INVOKABLE void press(ostrel::SaveButtonHolder *holder) {
    ++presses;
    holder->press(AppOverlay::instance(), nullptr, [this]() -> QCoro::Task<> {
      ++runs;
      // Long enough for a test to click again while the action is still going on.
      co_await QCoro::sleepFor(150ms);
    });
  }
  int presses = 0;
  int runs = 0;
};

// The page is handed its action object as a required property. Answers are gathered by assigning a
// new array through concat, since a push would change the array without signalling the property.
// The two columns end at 440 and 748, inside the 760 wide window.
constexpr const char *kKitQml = R"(
import QtQuick
import QtQuick.Controls
import Ostrel.App
Item {
    id: root
    required property var action
    property var checks: []
    anchors.fill: parent
    Rectangle { anchors.fill: parent; color: OstrelThemeColors.theme.pageBackground }
    Column {
        x: 0; y: 4; width: 440
        SectionCard {
            width: parent.width
            title: AppLocalizations.ru ? "Кнопки" : "Buttons"
            trailing: [ CopyToClipboardIcon { objectName: "copyIcon"; copyText: "ABC-12" } ]
            Column {
                width: parent.width
                spacing: 6
                Row {
                    spacing: 12
                    LoadingButton { objectName: "raised"; onRun: (holder) => root.action.press(holder) }
                    LoadingButton { objectName: "flat"; flat: true; label: AppLocalizations.ru ? "Отмена" : "Cancel" }
                    LoadingButton { objectName: "disabled"; enabled: false }
                    LoadingButton { objectName: "saving" }
                }
            }
        }
        SectionCard {
            width: parent.width
            Row {
                spacing: 14
                UnreadBadge { objectName: "badgeDot"; dot: true; anchors.verticalCenter: parent.verticalCenter }
                UnreadBadge { objectName: "badgeUnread"; unread: 3; total: 7; anchors.verticalCenter: parent.verticalCenter }
                UnreadBadge { objectName: "badgeTotal"; total: 7; anchors.verticalCenter: parent.verticalCenter }
                UnreadBadge { objectName: "badgeNone"; anchors.verticalCenter: parent.verticalCenter }
                MentionBadge { anchors.verticalCenter: parent.verticalCenter }
                AppCheckbox { objectName: "checked"; value: true; changeHandler: (v) => root.checks = root.checks.concat([v]) }
                AppCheckbox { objectName: "unchecked"; value: false; changeHandler: (v) => root.checks = root.checks.concat([v]) }
                AppCheckbox { objectName: "readOnly"; value: true }
                OstrelProgress { size: 22; strokeWidth: 3 }
            }
        }
    }
    Column {
        x: 448; y: 12; width: 300; spacing: 8
        CodeBlock {
            width: parent.width
            language: "cpp"
            code: "int main() {\n  return run(\"ostrel\");\n}"
        }
        CodeBlock {
            objectName: "noLanguage"
            width: parent.width
            code: "cmake --preset dev && cmake --build --preset dev"
        }
    }
}
)";

// The action is declared before the view, so the view and the QML that calls the action are
// destroyed first.
class KitViewTest : public AppOverlayTest {
protected:
  void SetUp() override {
    AppOverlayTest::SetUp();
    ASSERT_TRUE(
        view.loadInline(kKitQml, {{QStringLiteral("action"), QVariant::fromValue<QObject *>(&action)}}));
    view.resize(760, 260);
    // The fourth button shows its spinner.
    view.find(QStringLiteral("saving"))->property("holder").value<SaveButtonHolder *>()->savingStarted();
  }
  SlowAction action;
  test::QmlView view;
};

TEST_F(KitViewTest, BadgeLooksAndCheckboxAnswers) {
  EXPECT_EQ(view.find(QStringLiteral("badgeDot"))->property("look").toString(), QStringLiteral("dot"));
  EXPECT_EQ(view.find(QStringLiteral("badgeDot"))->width(), 10);
  EXPECT_EQ(view.find(QStringLiteral("badgeUnread"))->property("look").toString(), QStringLiteral("unread"));
  EXPECT_EQ(view.find(QStringLiteral("badgeTotal"))->property("look").toString(), QStringLiteral("total"));
  // With neither dot nor counts the badge shrinks to no width.
  EXPECT_EQ(view.find(QStringLiteral("badgeNone"))->width(), 0);

  QQuickItem *root = view.item();
  click(view.window(), view.find(QStringLiteral("checked")));
  click(view.window(), view.find(QStringLiteral("unchecked")));
  click(view.window(), view.find(QStringLiteral("readOnly")));
  // The handler gets the value asked for, not the present one: the checked box reports false and
  // the unchecked one true. The read-only box has no handler and adds nothing.
  EXPECT_EQ(root->property("checks").toList(), (QVariantList{false, true}))
      << "the opposite value; read-only asks nothing";
  // The page only records the answer and leaves value as it was, so the box must not flip by
  // itself.
  EXPECT_TRUE(view.find(QStringLiteral("checked"))->property("value").toBool())
      << "the box waits for its owner";
}

TEST_F(KitViewTest, DoublePressRunsOnceAndCopyTellsSo) {
  QQuickItem *raised = view.find(QStringLiteral("raised"));
  // Taken before the click, to compare with the width while the spinner shows.
  const qreal width = raised->width();
  click(view.window(), raised);
  EXPECT_EQ(raised->width(), width) << "the spinner keeps the button's room: the buttons beside it stay put";
  // Falls within the action's 150 ms, while the spinner is in place of the button.
  click(view.window(), raised);
  EXPECT_EQ(action.runs, 1);
  EXPECT_EQ(action.presses, 1) << "the second press met the spinner";
  ASSERT_TRUE(waitUntil([&] { return !raised->property("holder").value<SaveButtonHolder *>()->saving(); }));
  // The layout must settle once the spinner goes, since the next click is aimed by the button's
  // current geometry.
  QQuickTest::qWaitForPolish(view.window());
  click(view.window(), raised);
  EXPECT_EQ(action.presses, 2) << "pressable again once the action has ended";
  EXPECT_EQ(action.runs, 2);
  // A run still sleeping when the test ends would outlive it.
  ASSERT_TRUE(waitUntil([&] { return !raised->property("holder").value<SaveButtonHolder *>()->saving(); }));

  test::setRu(true);
  click(view.window(), view.find(QStringLiteral("copyIcon")));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("ABC-12"));
  // Copying reports through the shared overlay, so the notice can be read here although this page
  // has no layer to draw it.
  EXPECT_EQ(overlay.noticeText(), QStringLiteral("Скопировано в буфер"));
}

TEST_F(KitViewTest, DoubleClickSelectsAWordOfTheCode) {
  QQuickItem *code = nullptr;
  // Both code blocks name their text item alike, so the right one is picked by its ancestor.
  for (QQuickItem *text : view.findAll(QStringLiteral("codeText")))
    if (view.find(QStringLiteral("noLanguage"))->isAncestorOf(text))
      code = text;
  ASSERT_TRUE(code);
  // The first word, "cmake".
  const QPoint word = code->mapToScene(QPointF(12, 8)).toPoint();
  QTest::mouseDClick(view.window(), Qt::LeftButton, Qt::NoModifier, word);
  // The selection must stop at the space: "cmake" and not the rest of the line.
  EXPECT_EQ(code->property("selectedText").toString(), QStringLiteral("cmake"));
}

TEST_F(KitViewTest, ACodeBlocksCopyButtonSitsBesideItsFirstLineWithoutALanguage) {
  QQuickItem *block = view.find(QStringLiteral("noLanguage"));
  ASSERT_TRUE(block);
  QQuickItem *code = nullptr;
  QQuickItem *copy = nullptr;
  for (QQuickItem *text : view.findAll(QStringLiteral("codeText")))
    if (block->isAncestorOf(text))
      code = text;
  for (QQuickItem *icon : view.findAll(QStringLiteral("codeCopy")))
    if (block->isAncestorOf(icon))
      copy = icon;
  ASSERT_TRUE(code && copy);
  // The code and the button have different parents, so their rectangles are compared in scene
  // coordinates.
  const QRectF codeRect = code->mapRectToScene(QRectF(0, 0, code->width(), code->height()));
  const QRectF copyRect = copy->mapRectToScene(QRectF(0, 0, copy->width(), copy->height()));
  // The button's middle must lie less than 16 below the top of the code. A button on a row of its
  // own above would leave a blank line there, but would pass this check, so the next one also
  // compares the sides.
  EXPECT_LT(copyRect.center().y(), codeRect.top() + 16) << "the code starts on the button's line";
  EXPECT_LE(codeRect.right(), copyRect.left()) << "the code does not run under the button";
}

TEST_F(KitViewTest, Screenshots) {
  for (const bool ru : {true, false}) {
    for (const bool dark : {false, true}) {
      test::setRu(ru);
      test::setDark(dark);
      view.screenshot(QStringLiteral("kit_controls_%1_%2").arg(ru ? "ru" : "en", dark ? "dark" : "light"));
    }
  }
}

// A plain bar and a full one stand above a selectable text. The full bar's title is too long for
// 480 pixels, and each of its parts adds a word to taps, so the list keeps the order of the
// clicks.
const QByteArray kBarsQml = R"(
import QtQuick
import QtQuick.Controls
import Ostrel.App

Column {
    id: root
    property var taps: []
    width: 480
    AppBar {
        objectName: "plainBar"
        width: parent.width
        title: AppLocalizations.ru ? "Настройки" : "Settings"
    }
    AppBar {
        objectName: "fullBar"
        width: parent.width
        title: AppLocalizations.ru ? "Очень длинное название доски, которое не помещается в заголовок"
                                   : "A very long board name that does not fit into the bar"
        backVisible: true
        titleTappable: true
        onBackClicked: root.taps = root.taps.concat(["back"])
        onTitleTapped: root.taps = root.taps.concat(["title"])
        AppBarButton {
            objectName: "barSearch"
            glyph: "search"
            tip: AppLocalizations.ru ? "Поиск" : "Search"
            onClicked: root.taps = root.taps.concat(["search"])
        }
        AppBarButton { glyph: "refresh" }
    }
    Item { width: 1; height: 12 }
    SelectableText {
        objectName: "selectable"
        x: 16
        width: parent.width - 32
        text: AppLocalizations.ru ? "Текст, который можно выделить и скопировать" : "Text to select and copy"
    }
}
)";

// Works without the overlay's layer: it needs only the bars, the text and the text's own menu.
class KitBarsTest : public AppOverlayTest {
protected:
  void SetUp() override {
    AppOverlayTest::SetUp();
    ASSERT_TRUE(view.loadInline(kBarsQml));
    view.resize(480, 200);
  }
  QStringList taps() const { return view.item()->property("taps").toStringList(); }
  // The shown menu item of that name.
  QQuickItem *menuItem(const QString &name) const {
    // The name may match several items, of which a closed menu's are hidden. Null means that none
    // is shown yet, which lets callers poll.
    for (QQuickItem *item : view.findAll(name))
      if (item->isVisible())
        return item;
    return nullptr;
  }
  void rightClick(QQuickItem *item) {
    QTest::mouseClick(view.window(), Qt::RightButton, Qt::NoModifier, centreOf(item));
  }

  test::QmlView view;
};

TEST_F(KitBarsTest, EveryBarIsAsHighAndItsPartsAnswer) {
  QQuickItem *plain = view.find(QStringLiteral("plainBar"));
  QQuickItem *full = view.find(QStringLiteral("fullBar"));
  ASSERT_TRUE(plain && full);
  EXPECT_EQ(plain->height(), 56);
  EXPECT_EQ(full->height(), 56);
  EXPECT_FALSE(view.find(QStringLiteral("backButton"))->isVisible()) << "the plain bar has no back arrow";

  QQuickItem *title = nullptr;
  // Both bars contain parts of the same names, so the full bar's are found through their ancestor.
  for (QQuickItem *area : view.findAll(QStringLiteral("appBarTitle")))
    if (full->isAncestorOf(area))
      title = area;
  ASSERT_TRUE(title);
  QQuickItem *actions = view.find(QStringLiteral("appBarActions"));
  for (QQuickItem *row : view.findAll(QStringLiteral("appBarActions")))
    if (full->isAncestorOf(row))
      actions = row;
  // The title's right edge may at most touch the left edge of the actions; a title that ran on
  // would take their clicks.
  EXPECT_LE(title->mapToScene({title->width(), 0}).x(), actions->mapToScene({}).x())
      << "a long title stops before the actions";

  // The plain bar has a back button too, but a hidden one, so this clicks the full bar's alone.
  for (QQuickItem *back : view.findAll(QStringLiteral("backButton")))
    if (back->isVisible())
      click(view.window(), back);
  click(view.window(), title);
  click(view.window(), view.find(QStringLiteral("barSearch")));
  EXPECT_EQ(taps(), (QStringList{QStringLiteral("back"), QStringLiteral("title"), QStringLiteral("search")}));
}

TEST_F(KitBarsTest, SelectableTextsMenuSelectsAllAndCopiesInBothLanguages) {
  QQuickItem *text = view.find(QStringLiteral("selectable"));
  ASSERT_TRUE(text);
  for (const bool ru : {true, false}) {
    test::setRu(ru);
    // Emptied in each round, so a copy that does nothing cannot pass on text left from before.
    QGuiApplication::clipboard()->clear();
    rightClick(text);
    ASSERT_TRUE(waitUntil([&] { return menuItem(QStringLiteral("selectableTextSelectAll")) != nullptr; }));
    EXPECT_EQ(menuItem(QStringLiteral("selectableTextSelectAll"))->property("text").toString(),
              ru ? QStringLiteral("Выделить всё") : QStringLiteral("Select all"));
    // The first round ends with the whole text selected, so in the second this also shows that
    // changing the text dropped the selection.
    EXPECT_FALSE(menuItem(QStringLiteral("selectableTextCopy"))->isEnabled()) << "nothing selected yet";
    click(view.window(), menuItem(QStringLiteral("selectableTextSelectAll")));
    EXPECT_EQ(text->property("selectedText").toString(), text->property("text").toString());

    rightClick(text);
    // Waits for the item to be enabled and not only visible, since it becomes so only once there
    // is a selection to copy.
    ASSERT_TRUE(waitUntil([&] {
      QQuickItem *copy = menuItem(QStringLiteral("selectableTextCopy"));
      return copy && copy->isEnabled();
    }));
    EXPECT_EQ(menuItem(QStringLiteral("selectableTextCopy"))->property("text").toString(),
              ru ? QStringLiteral("Копировать") : QStringLiteral("Copy"));
    view.screenshot(QStringLiteral("kit_selectable_menu_") + (ru ? "ru" : "en"));
    click(view.window(), menuItem(QStringLiteral("selectableTextCopy")));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), text->property("text").toString());
    // Opening the menu and choosing from it moves the focus away from the text, which must not
    // clear what was selected.
    EXPECT_EQ(text->property("selectedText").toString(), text->property("text").toString())
        << "the menu kept the selection";
  }
}

// Takes the bars in both languages and both themes, since the long title has to fit in each.
TEST_F(KitBarsTest, Screenshots) {
  for (const bool ru : {true, false}) {
    for (const bool dark : {false, true}) {
      test::setRu(ru);
      test::setDark(dark);
      view.screenshot(QStringLiteral("kit_app_bars_%1_%2").arg(ru ? "ru" : "en", dark ? "dark" : "light"));
    }
  }
}

// Qt prints binding loops as messages, not as the engine's warnings.
QStringList *bindingLoops = nullptr;
// Qt takes a plain function as its message handler, so the list is reached through a global
// pointer instead of a capture. A null pointer means that nothing is recorded. While this handler
// is installed, other messages are dropped.
void recordBindingLoops(QtMsgType, const QMessageLogContext &, const QString &message) {
  if (bindingLoops && message.contains(QLatin1String("Binding loop")))
    bindingLoops->append(message);
}

// Loads its own window with the layer alone, so a loop reported here comes from the overlay's
// dialogs and not from a page around them.
TEST_F(AppOverlayTest, AnAlertWithAnyActionsLaysOutWithoutABindingLoop) {
  test::QmlView view;
  ASSERT_TRUE(view.loadInline(R"(
import QtQuick
import QtQuick.Controls
import Ostrel.App
Item { anchors.fill: parent; AppOverlayLayer {} }
)"));
  QStringList loops;
  // Set before the handler is installed, so that the first message already has a list to go to.
  bindingLoops = &loops;
  const QtMessageHandler previous = qInstallMessageHandler(recordBindingLoops);
  // An alert has one button and a question two, so both row layouts are exercised.
  overlay.alert(QStringLiteral("Не удалось!"), QStringLiteral("Нет соединения с сервером"));
  overlay.confirm(QStringLiteral("Остановить прогон ABC-12"), QString(), [] {});
  // Searches the window's QObject children, because a QML popup is not an item itself.
  ASSERT_TRUE(waitUntil(
      [&] { return view.window()->findChildren<QObject *>(QStringLiteral("confirmDialog")).size() == 1; }));
  QQuickTest::qWaitForPolish(view.window());
  // Bindings can be evaluated again after the first layout, so the event loop runs a little longer
  // to catch late messages.
  QTest::qWait(50);
  qInstallMessageHandler(previous);
  bindingLoops = nullptr;
  EXPECT_TRUE(loops.isEmpty()) << loops.join(QLatin1Char('\n')).toStdString();
}

} // namespace
} // namespace ostrel

#include "app_overlay_test.moc"
