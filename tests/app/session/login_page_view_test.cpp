// The sign-in screen as drawn: both steps in both languages and themes, and what typing and
// clicking do.

#include "session_fixture.h"

#include "app/kit/app_overlay.h"
#include "app/support/qml_view.h"

#include <QKeyEvent>

namespace ostrel {
namespace {

using namespace ostrel::test;

// A fatal assertion in a helper leaves just the helper: with a null item nothing is clicked, the
// failure is recorded and the calling test goes on.
void click(QQuickWindow *window, QQuickItem *item) {
  ASSERT_NE(item, nullptr);
  QTest::mouseClick(window, Qt::LeftButton, {},
                    item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
}

// The page over the app's overlay, so that its alerts show.
const QByteArray kPageQml = R"(
import QtQuick
import QtQuick.Controls
import Ostrel.App
Item {
    id: root
    required property LoginHolder loginHolder
    anchors.fill: parent
    LoginPage { anchors.fill: parent; holder: root.loginHolder; hopDuration: 1 }
    AppOverlayLayer {}
}
)";

// Each test can load several holders and views in turn. The holders are all kept until the fixture
// dies, while a new view replaces the one before it. The view is declared last and so is destroyed
// first, because its QML refers to a holder.
class LoginPageViewTest : public SessionFixture {
protected:
  void SetUp() override {
    SessionFixture::SetUp();
    AppOverlay::instance().reset();
  }
  void TearDown() override {
    // The view goes before the overlay is emptied and before the base class stops the sync and the
    // socket, so no drawn item watches them being taken down.
    view.reset();
    AppOverlay::instance().reset();
    SessionFixture::TearDown();
  }
  // Returns false when the QML does not load. The holder is passed as a pointer and stays owned by
  // the fixture.
  bool load(LoginHolder &holder) {
    view = std::make_unique<QmlView>();
    if (!view->loadInline(kPageQml, {{QStringLiteral("loginHolder"), QVariant::fromValue(&holder)}}))
      return false;
    view->resize(640, 480);
    return true;
  }
  // Made here so that each outlives its view; its alerts go to the app's overlay.
  LoginHolder &holder(std::chrono::milliseconds tick = kResendTick) {
    // Each holder has its own allocation, so growing the vector leaves earlier references valid.
    // Navigation does nothing here, since no router stands behind the page.
    holders.push_back(std::make_unique<LoginHolder>(
        session, AppOverlay::instance(), [](const QString &, bool) {}, tick));
    return *holders.back();
  }
  void shot(const QString &what, bool ru, bool dark) {
    view->screenshot(QStringLiteral("login_%1_%2_%3").arg(what, ru ? "ru" : "en", dark ? "dark" : "light"));
  }
  // The button's object name is the same in both steps, so it is looked up inside the box of the
  // step given. Null when that box is not there.
  QQuickItem *button(const char *step) const {
    QQuickItem *const box = view->find(QString::fromLatin1(step));
    return box ? box->findChild<QQuickItem *>(QStringLiteral("loadingButton")) : nullptr;
  }

  LookRestorer look;
  std::vector<std::unique_ptr<LoginHolder>> holders;
  std::unique_ptr<QmlView> view;
};

TEST_F(LoginPageViewTest, BothStepsAndAnAlertInEveryLanguageAndTheme) {
  for (const bool ru : {true, false}) {
    for (const bool dark : {false, true}) {
      setRu(ru);
      setDark(dark);
      // A fresh holder and page for each look, so that every pass starts from an empty e-mail
      // field.
      LoginHolder *const holder = &this->holder();
      ASSERT_TRUE(load(*holder));
      shot(QStringLiteral("email_empty"), ru, dark);
      EXPECT_FALSE(button("emailSubmit")->isEnabled());

      typeText(view->window(), kAccountEmail);
      shot(QStringLiteral("email_filled"), ru, dark);
      EXPECT_TRUE(button("emailSubmit")->isEnabled());

      // Sending: the spinner stands in the button's place until the short limit runs out.
      fake.script("POST", QStringLiteral("/api/request-otp"), ScriptedAnswer{.neverAnswer = true});
      click(view->window(), button("emailSubmit"));
      // The request is never answered, so the spinner stays until the login limit of 1500 ms,
      // which leaves time for the screenshot.
      ASSERT_TRUE(waitUntil([&] { return view->find(QStringLiteral("loadingSpinner"))->isVisible(); }));
      shot(QStringLiteral("email_sending"), ru, dark);
      ASSERT_TRUE(waitUntil([&] { return !AppOverlay::instance().dialogs().isEmpty(); }));
      // The dialog is in the overlay's list before it is fully drawn; the pause lets the picture
      // catch up.
      QTest::qWait(150);
      shot(QStringLiteral("error_alert"), ru, dark);
      EXPECT_EQ(AppOverlay::instance().dialogs().first().text,
                ru ? QStringLiteral("Нет соединения с сервером")
                   : QStringLiteral("No connection to the server"));
      // The overlay and the script outlive this pass. Left in place, the old alert would satisfy
      // the wait of the next look at once.
      AppOverlay::instance().reset();
      fake.unscript("POST", QStringLiteral("/api/request-otp"));

      // Enters the code step directly, without a request. This holder has the default tick, and
      // the text checked after the 50 ms pause must still say 60.
      holder->codeSent(QStringLiteral("track-1"));
      QTest::qWait(50);
      shot(QStringLiteral("code_counting"), ru, dark);
      EXPECT_EQ(view->find(QStringLiteral("resendButton"))->property("text").toString(),
                ru ? QStringLiteral("Новый код можно запросить через 60 с")
                   : QStringLiteral("You can request a new code in 60 s"));
      // The holder stays in the vector after its page is replaced, so its countdown is stopped
      // here instead of running on through the later passes.
      holder->close();
    }
  }
  // The same looks again with a tick of 1 ms, where the 60 ticks pass quickly and the end of the
  // countdown can be drawn.
  for (const bool ru : {true, false}) {
    for (const bool dark : {false, true}) {
      setRu(ru);
      setDark(dark);
      LoginHolder *const holder = &this->holder(1ms);
      ASSERT_TRUE(load(*holder));
      holder->updateEmail(kAccountEmail);
      holder->codeSent(QStringLiteral("track-1"));
      ASSERT_TRUE(waitUntil([&] { return holder->state().resendSeconds == 0; }));
      // Four digits leave the code unfinished, so the picture shows a partly filled field beside
      // the active resend button.
      typeText(view->window(), QStringLiteral("1234"));
      QTest::qWait(50);
      shot(QStringLiteral("code_at_0"), ru, dark);
      EXPECT_EQ(view->find(QStringLiteral("resendButton"))->property("text").toString(),
                ru ? QStringLiteral("Отправить код повторно") : QStringLiteral("Send the code again"));
    }
  }
}

TEST_F(LoginPageViewTest, TheCodeFieldTakesDigitsOnlyAndTheButtonsDoTheirWork) {
  setRu(true);
  // With 5 ms a tick the countdown lasts about 300 ms: long enough to type during it, short enough
  // to wait for its end.
  LoginHolder *const holder = &this->holder(5ms);
  ASSERT_TRUE(load(*holder));
  QQuickWindow *const window = view->window();

  typeText(window, kAccountEmail);
  EXPECT_EQ(holder->state().email, kAccountEmail) << "the e-mail field has the focus at once";
  click(window, button("emailSubmit"));
  ASSERT_TRUE(waitUntil([&] { return holder->state().codeStep(); }));
  // The code step's items have just appeared. Typing must wait until the window has laid them out,
  // or the keys could arrive before the field takes them.
  QQuickTest::qWaitForPolish(window);

  typeText(window, QStringLiteral("12ab34"));
  EXPECT_EQ(holder->state().code, QStringLiteral("1234")) << "letters are refused";
  // Four digits are already there, so 5 and 6 fit and 7 and 8 are dropped.
  typeText(window, QStringLiteral("5678"));
  EXPECT_EQ(holder->state().code, QStringLiteral("123456")) << "at most six digits";

  // Resend, once the countdown is over: a new code, the countdown from 60, the code emptied.
  ASSERT_TRUE(waitUntil([&] { return holder->state().resendSeconds == 0; }));
  // The step stays the same during a resend, so a changed track id is the sign that the new answer
  // has come.
  const QString firstTrack = holder->state().trackId;
  click(window, view->find(QStringLiteral("resendButton")));
  ASSERT_TRUE(waitUntil([&] { return holder->state().trackId != firstTrack; }));
  // One request from the submit button and one from the resend.
  EXPECT_EQ(fake.requestsTo(QStringLiteral("/api/request-otp")).size(), 2);
  EXPECT_TRUE(holder->state().code.isEmpty());
  EXPECT_GT(holder->state().resendSeconds, 0);

  click(window, view->find(QStringLiteral("changeEmailButton")));
  // Going back keeps the address, so that it can be corrected instead of typed anew.
  EXPECT_FALSE(holder->state().codeStep());
  EXPECT_EQ(holder->state().email, kAccountEmail);
  QQuickTest::qWaitForPolish(window);
  EXPECT_NE(view->find(QStringLiteral("emailField")), nullptr);
}

} // namespace
} // namespace ostrel
