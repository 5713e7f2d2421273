// The sign-in screen as drawn: both steps in both languages and themes, and what typing and
// clicking do.

#include "session_fixture.h"

#include "app/support/qml_view.h"

#include <QKeyEvent>

namespace ostrel {
namespace {

using namespace ostrel::test;

void typeText(QQuickWindow *window, const QString &text) {
  for (const QChar c : text) {
    const int key = c.toUpper().unicode();
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(c));
    QCoreApplication::sendEvent(window, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, QString(c));
    QCoreApplication::sendEvent(window, &release);
  }
}

void click(QQuickWindow *window, QQuickItem *item) {
  ASSERT_NE(item, nullptr);
  QTest::mouseClick(window, Qt::LeftButton, {},
                    item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
}

class LoginPageViewTest : public SessionFixture {
protected:
  bool load(LoginHolder &holder) {
    view = std::make_unique<QmlView>();
    return view->loadFile(QStringLiteral("page/login/qml/LoginPage.qml"),
                          {{QStringLiteral("holder"), QVariant::fromValue(&holder)},
                           {QStringLiteral("width"), 640},
                           {QStringLiteral("height"), 480}});
  }
  void shot(const QString &what, bool ru, bool dark) {
    view->screenshot(QStringLiteral("login_%1_%2_%3").arg(what, ru ? "ru" : "en", dark ? "dark" : "light"));
  }

  // Made here so that each outlives its view.
  LoginHolder &holder(std::chrono::milliseconds tick = kResendTick) {
    holders.push_back(std::make_unique<LoginHolder>(
        session, feedback, [](const QString &, bool) {}, tick));
    return *holders.back();
  }

  LookRestorer look;
  std::vector<std::unique_ptr<LoginHolder>> holders;
  std::unique_ptr<QmlView> view;
};

TEST_F(LoginPageViewTest, BothStepsInEveryLanguageAndTheme) {
  for (const bool ru : {true, false}) {
    for (const bool dark : {false, true}) {
      setRu(ru);
      setDark(dark);
      LoginHolder *const holder = &this->holder();
      ASSERT_TRUE(load(*holder));
      view->resize(640, 480);
      shot(QStringLiteral("email_empty"), ru, dark);
      EXPECT_FALSE(view->find(QStringLiteral("submitButton"))->isEnabled());

      typeText(view->window(), kAccountEmail);
      shot(QStringLiteral("email_filled"), ru, dark);
      EXPECT_TRUE(view->find(QStringLiteral("submitButton"))->isEnabled());

      fake.script("POST", QStringLiteral("/api/request-otp"), ScriptedAnswer{.neverAnswer = true});
      holder->submit();
      ASSERT_TRUE(holder->submitButton()->saving());
      shot(QStringLiteral("email_sending"), ru, dark);
      EXPECT_FALSE(view->find(QStringLiteral("submitButton"))->isVisible());
      ASSERT_TRUE(waitUntil([&] { return !holder->submitButton()->saving(); }));
      fake.unscript("POST", QStringLiteral("/api/request-otp"));

      holder->codeSent(QStringLiteral("track-1"));
      QTest::qWait(50);
      shot(QStringLiteral("code_counting"), ru, dark);
      EXPECT_EQ(view->find(QStringLiteral("resendButton"))->property("text").toString(),
                ru ? QStringLiteral("Новый код можно запросить через 60 с")
                   : QStringLiteral("You can request a new code in 60 s"));
      holder->close();
    }
  }
  for (const bool ru : {true, false}) {
    for (const bool dark : {false, true}) {
      setRu(ru);
      setDark(dark);
      LoginHolder *const holder = &this->holder(5ms);
      ASSERT_TRUE(load(*holder));
      holder->updateEmail(kAccountEmail);
      holder->codeSent(QStringLiteral("track-1"));
      ASSERT_TRUE(waitUntil([&] { return holder->state().resendSeconds == 0; }));
      holder->updateCode(QStringLiteral("1234"));
      shot(QStringLiteral("code_at_0"), ru, dark);
      EXPECT_EQ(view->find(QStringLiteral("resendButton"))->property("text").toString(),
                ru ? QStringLiteral("Отправить код повторно") : QStringLiteral("Send the code again"));
    }
  }
}

TEST_F(LoginPageViewTest, TheCodeFieldTakesDigitsOnlyAndTheButtonsDoTheirWork) {
  setRu(true);
  LoginHolder *const holder = &this->holder(5ms);
  ASSERT_TRUE(load(*holder));
  view->resize(640, 480);
  QQuickWindow *const window = view->window();

  typeText(window, kAccountEmail);
  EXPECT_EQ(holder->state().email, kAccountEmail) << "the e-mail field has the focus at once";
  click(window, view->find(QStringLiteral("submitButton")));
  ASSERT_TRUE(waitUntil([&] { return holder->state().codeStep(); }));
  QQuickTest::qWaitForPolish(window);

  typeText(window, QStringLiteral("12ab34"));
  EXPECT_EQ(holder->state().code, QStringLiteral("1234")) << "letters are refused";
  typeText(window, QStringLiteral("5678"));
  EXPECT_EQ(holder->state().code, QStringLiteral("123456")) << "at most six digits";

  // Resend, once the countdown is over: a new code, the countdown from 60, the code emptied.
  ASSERT_TRUE(waitUntil([&] { return holder->state().resendSeconds == 0; }));
  const QString firstTrack = holder->state().trackId;
  click(window, view->find(QStringLiteral("resendButton")));
  ASSERT_TRUE(waitUntil([&] { return holder->state().trackId != firstTrack; }));
  EXPECT_EQ(fake.requestsTo(QStringLiteral("/api/request-otp")).size(), 2);
  EXPECT_TRUE(holder->state().code.isEmpty());
  EXPECT_GT(holder->state().resendSeconds, 0);

  click(window, view->find(QStringLiteral("changeEmailButton")));
  EXPECT_FALSE(holder->state().codeStep());
  EXPECT_EQ(holder->state().email, kAccountEmail);
  QQuickTest::qWaitForPolish(window);
  EXPECT_NE(view->find(QStringLiteral("emailField")), nullptr);
}

} // namespace
} // namespace ostrel
