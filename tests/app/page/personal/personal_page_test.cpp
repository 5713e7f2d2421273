// The Settings screen drawn over a real signed-in session: its looks in both languages and
// themes, its dialogs, and the theme cards, update check and rename flow driven by hand.

#include "personal_fixture.h"

#include "app/kit/app_overlay.h"
#include "app/support/qml_view.h"
#include "app/sync_status/sync_status.h"
#include "app/theme/ostrel_theme_colors.h"
#include "platform/preferences.h"

#include <QKeyEvent>
#include <QQuickItem>
#include <QQuickWindow>

namespace ostrel {
namespace {

using namespace ostrel::test;

// Both holders are required properties, so the root cannot be created unless loadInline() is
// handed them. The overlay layer is declared after the page because Qt Quick draws later siblings
// on top. page() finds the screen by the objectName given here.
const QByteArray kPageQml = R"(
import QtQuick
import QtQuick.Controls
import Ostrel.App
Item {
    id: root
    required property PersonalHolder personalHolder
    required property SyncChipHolder chipHolder
    anchors.fill: parent
    PersonalPage { objectName: "page"; anchors.fill: parent; holder: root.personalHolder; syncHolder: root.chipHolder }
    AppOverlayLayer {}
}
)";

// sendEvent() delivers at once and leaves ownership with the caller, so both events can live on
// the stack and the handlers have run on return. The events carry no text, which suits Escape but
// not typing; typeText() does that.
void pressKey(QQuickWindow *window, int key) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
  QCoreApplication::sendEvent(window, &press);
  QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
  QCoreApplication::sendEvent(window, &release);
}

class PersonalPageTest : public PersonalFixture {
protected:
  void SetUp() override {
    PersonalFixture::SetUp();
    // The overlay is one instance for the whole process, so a dialog left open elsewhere would
    // otherwise still be there when this test starts.
    AppOverlay::instance().reset();
  }
  void TearDown() override {
    // The view goes first because its QML uses the holders by raw pointer. The holders and chips
    // go before the fixture's own tear-down, since the chips subscribe through its sync service.
    view.reset();
    holders.clear();
    chips.clear();
    AppOverlay::instance().reset();
    PersonalFixture::TearDown();
  }
  // A new page with a new holder; each holder outlives its view.
  bool open(int width = 900, int height = 1120) {
    view.reset();
    // Earlier holders stay in the vectors until TearDown(), so a test may open the page many
    // times; holder() then means the newest one.
    holders.push_back(makePersonal());
    chips.push_back(std::make_unique<SyncChipHolder>(
        [this](QObject *context, std::function<void(const SyncState &)> listener) {
          return sync.subscribeStates(context, std::move(listener));
        },
        sync.engine() ? std::optional(sync.engine()->state()) : std::nullopt));
    view = std::make_unique<QmlView>();
    if (!view->loadInline(kPageQml,
                          {{QStringLiteral("personalHolder"), QVariant::fromValue(holders.back().get())},
                           {QStringLiteral("chipHolder"), QVariant::fromValue(chips.back().get())}}))
      return false;
    view->resize(width, height);
    // The offscreen window takes its new size from a later event.
    return waitUntil([&] { return page()->width() == width && page()->height() == height; });
  }
  PersonalHolder &holder() const { return *holders.back(); }
  QQuickItem *page() const { return view->find(QStringLiteral("page")); }
  // QML functions take their parameters as QVariant, hence the Q_ARG type. An invalid argument,
  // the default, means the function is called with none.
  void call(const char *function, const QVariant &argument = {}) {
    if (argument.isValid())
      QMetaObject::invokeMethod(page(), function, Q_ARG(QVariant, argument));
    else
      QMetaObject::invokeMethod(page(), function);
  }
  // Clicks the middle of the item in scene coordinates: an item of 100 by 40 whose corner is at
  // (20, 10) is hit at (70, 30). A null item fails the test here and sends no click.
  void click(QQuickItem *item) {
    ASSERT_NE(item, nullptr);
    QTest::mouseClick(view->window(), Qt::LeftButton, {},
                      item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
  }
  // The named item is a wrapper; the part that is enabled and clicked is the loadingButton inside
  // it. Null while the dialog is not shown.
  QQuickItem *dialogButton(const QString &name) const {
    QQuickItem *const box = view->find(name);
    return box ? box->findChild<QQuickItem *>(QStringLiteral("loadingButton")) : nullptr;
  }
  // Waits for the dialog and its opening fade, then the canvases' first paint.
  bool dialogShown(const QString &name) {
    const bool shown = waitUntil([&] { return view->find(name) != nullptr; });
    QTest::qWait(200);
    return shown;
  }
  // Waits for the marker items of the three dialog kinds used here to go. The reset and log-out
  // questions share confirmYes, so without the wait dialogShown() could take the old question for
  // the new one.
  void closeDialogs() {
    AppOverlay::instance().closeDialogs();
    waitUntil([&] {
      return !view->find(QStringLiteral("renameField")) && !view->find(QStringLiteral("confirmYes")) &&
             !view->find(QStringLiteral("deleteAccountField"));
    });
  }
  // The name carries the look, so the four passes get names of their own: shot("rename", true,
  // false) makes personal_rename_ru_light. The short wait lets the last change be painted.
  void shot(const QString &what, bool ru, bool dark) {
    QTest::qWait(80);
    view->screenshot(
        QStringLiteral("personal_%1_%2_%3").arg(what, ru ? "ru" : "en", dark ? "dark" : "light"));
  }

  LookRestorer look;
  std::vector<std::unique_ptr<PersonalHolder>> holders;
  std::vector<std::unique_ptr<SyncChipHolder>> chips;
  std::unique_ptr<QmlView> view;
};

TEST_F(PersonalPageTest, ScreensAndDialogsInEveryLanguageAndTheme) {
  const QList<std::pair<bool, bool>> looks{{true, false}, {true, true}, {false, false}, {false, true}};
  for (const auto &[ru, dark] : looks) {
    setRu(ru);
    setDark(dark);
    ASSERT_TRUE(open(640, 480));
    EXPECT_TRUE(view->find(QStringLiteral("personalLoading"))->isVisible());
    shot(QStringLiteral("loading"), ru, dark);
  }

  signIn();
  // Three edits that never reach the service: the log-out question counts them.
  sync.stop();
  for (int i = 1; i <= 3; ++i)
    runTask(localMode.api()->comment(QStringLiteral("T1"), QStringLiteral("правка %1").arg(i)));

  for (const auto &[ru, dark] : looks) {
    setRu(ru);
    setDark(dark);
    ASSERT_TRUE(open());
    ASSERT_TRUE(waitUntil([&] { return holder().loaded() && !holder().footer().isEmpty(); }));
    EXPECT_TRUE(view->find(QStringLiteral("personalList"))->isVisible());
    EXPECT_FALSE(view->find(QStringLiteral("themeMiniature"))->property("phone").toBool());
    shot(QStringLiteral("desktop"), ru, dark);

    // The miniature is expected to switch to its phone form between 900 and 600 pixels of width,
    // so the open view is narrowed rather than loaded anew.
    view->resize(600, 1120);
    ASSERT_TRUE(waitUntil([&] { return page()->width() == 600; }));
    EXPECT_TRUE(view->find(QStringLiteral("themeMiniature"))->property("phone").toBool());
    shot(QStringLiteral("phone"), ru, dark);
    view->resize(900, 700);
    ASSERT_TRUE(waitUntil([&] { return page()->height() == 700; }));

    call("showRenameDialog");
    ASSERT_TRUE(dialogShown(QStringLiteral("renameField")));
    EXPECT_EQ(view->find(QStringLiteral("renameField"))->property("text").toString(),
              QStringLiteral("Owner"));
    shot(QStringLiteral("rename"), ru, dark);
    closeDialogs();

    call("askResetLocalData");
    ASSERT_TRUE(dialogShown(QStringLiteral("confirmYes")));
    shot(QStringLiteral("reset_confirm"), ru, dark);
    closeDialogs();

    call("logOut");
    ASSERT_TRUE(dialogShown(QStringLiteral("confirmYes")));
    shot(QStringLiteral("logout_confirm"), ru, dark);
    closeDialogs();

    call("showRemoveAccountDialog", kAccountEmail);
    ASSERT_TRUE(dialogShown(QStringLiteral("deleteAccountField")));
    EXPECT_FALSE(dialogButton(QStringLiteral("deleteAccountConfirm"))->isEnabled());
    typeText(view->window(), kAccountEmail);
    ASSERT_TRUE(waitUntil([&] { return dialogButton(QStringLiteral("deleteAccountConfirm"))->isEnabled(); }));
    shot(QStringLiteral("delete"), ru, dark);
    closeDialogs();

    // The reset's progress while the account's e-mail is on its way; it then fails offline.
    rescript("GET", QStringLiteral("/api/whoami"),
             ScriptedAnswer{.status = 503, .body = "{}", .delay = 400ms});
    // The 400 ms delay has to outlast the 150 ms wait below and the 80 ms inside shot(), 230 ms in
    // all, or the progress could be gone before the picture is taken.
    holder().resetLocalData();
    ASSERT_TRUE(waitUntil([&] { return holder().resetting(); }));
    QTest::qWait(150);
    shot(QStringLiteral("reset_progress"), ru, dark);
    ASSERT_TRUE(waitUntil([&] { return !holder().resetting(); }));
    // Puts the usual answers back, as the scripted 503 would otherwise meet the next look's page
    // too.
    scriptAccountRoutes();
  }
}

TEST_F(PersonalPageTest, ATappedThemeCardThemesTheAppAtOnceAndIsKept) {
  signIn();
  setDark(false);
  ASSERT_TRUE(open(900, 700));
  ASSERT_TRUE(waitUntil([&] { return holder().loaded(); }));
  QQuickItem *const darkCard = view->find(QStringLiteral("themeCard_dark"));
  ASSERT_NE(darkCard, nullptr);
  // The click lands on the card's first child, so the order of the card's children matters to this
  // test.
  click(darkCard->childItems().first());
  // Nothing is awaited after the click: the store, the live colours and the stored preference must
  // all have changed by the time the click is handled.
  EXPECT_EQ(ThemeStore::instance().mode(), ThemeMode::dark);
  EXPECT_TRUE(OstrelThemeColors::instance().dark()) << "re-themed at once";
  EXPECT_EQ(Preferences::instance().getString(kThemeModeKey), QStringLiteral("dark"));
  QQuickItem *const check = darkCard->findChild<QQuickItem *>(QStringLiteral("themeCardCheck"));
  ASSERT_NE(check, nullptr);
  EXPECT_TRUE(check->isVisible());
  const QQuickItem *const lightCheck = view->find(QStringLiteral("themeCard_light"))
                                           ->findChild<QQuickItem *>(QStringLiteral("themeCardCheck"));
  EXPECT_FALSE(lightCheck->isVisible());
}

TEST_F(PersonalPageTest, CheckForUpdatesRunsAForegroundCheck) {
  signIn();
  ASSERT_TRUE(open(900, 1120));
  ASSERT_TRUE(waitUntil([&] { return holder().loaded(); }));
  click(view->find(QStringLiteral("personalCheckUpdates")));
  // Comparing the whole list shows that one click makes one check and no other recorded call.
  EXPECT_EQ(updater.calls(), QList<QString>{"check"});
}

TEST_F(PersonalPageTest, TheRenameDialogSavesItsTrimmedTextAndDismissalSendsNothing) {
  signIn();
  setRu(true);
  ASSERT_TRUE(open(900, 700));
  ASSERT_TRUE(waitUntil([&] { return holder().loaded(); }));

  click(view->find(QStringLiteral("personalRename")));
  ASSERT_TRUE(dialogShown(QStringLiteral("renameField")));
  pressKey(view->window(), Qt::Key_Escape);
  ASSERT_TRUE(waitUntil([&] { return !view->find(QStringLiteral("renameField")); }));
  // Gives a request sent by mistake the time to arrive; checking at once could pass while one was
  // still on its way.
  QTest::qWait(50);
  EXPECT_TRUE(fake.requestsTo(QStringLiteral("/api/update-settings")).isEmpty());

  click(view->find(QStringLiteral("personalRename")));
  ASSERT_TRUE(dialogShown(QStringLiteral("renameField")));
  QQuickItem *const field = view->find(QStringLiteral("renameField"));
  ASSERT_TRUE(field->hasActiveFocus());
  // The field opens with the current name, which would otherwise be mixed with the typed text.
  field->setProperty("text", QString());
  typeText(view->window(), QStringLiteral(" Ёжик "));
  click(dialogButton(QStringLiteral("renameSave")));
  ASSERT_TRUE(waitUntil([&] { return feedback.shown.contains(QStringLiteral("notice Сохранено")); }));
  // One request in all: the dialog closed with Escape added none, and the save was sent once.
  EXPECT_EQ(fake.requestsTo(QStringLiteral("/api/update-settings")).size(), 1);
  EXPECT_EQ(view->find(QStringLiteral("personalName"))->property("text").toString(), QStringLiteral("Ёжик"));
  EXPECT_EQ(view->find(QStringLiteral("personalAvatar"))->property("text").toString(), QStringLiteral("Ё"));
}

} // namespace
} // namespace ostrel
