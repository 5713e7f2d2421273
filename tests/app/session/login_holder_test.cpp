// The sign-in screen's state: what can be submitted and the resend countdown.

#include "session_fixture.h"

namespace ostrel {
namespace {

using namespace ostrel::test;

// The setters return a changed copy, which is why they work on a const state, and each check
// starts again from the same untouched one. Blanks alone do not count as an e-mail, while blanks
// around one do no harm.
TEST(LoginState, CanSubmitANonBlankEmailAndExactlySixCharacters) {
  const LoginState email;
  EXPECT_FALSE(email.setEmail(QStringLiteral("   ")).canSubmit());
  EXPECT_TRUE(email.setEmail(QStringLiteral(" a@b.c ")).canSubmit());
  LoginState code;
  code.step = LoginStep::code;
  EXPECT_FALSE(code.setCode(QStringLiteral("12345")).canSubmit());
  EXPECT_TRUE(code.setCode(QStringLiteral("123456")).canSubmit());
  EXPECT_FALSE(code.setCode(QStringLiteral("1234567")).canSubmit());
}

class LoginCountdownTest : public SessionFixture {
protected:
  void SetUp() override {
    SessionFixture::SetUp();
    holder = makeHolder();
    // The signal also fires for changes that leave the countdown alone, such as typing. Equal
    // neighbours are skipped, so the list holds one entry for each distinct step.
    QObject::connect(holder.get(), &LoginHolder::stateChanged, [this] {
      if (seconds.isEmpty() || seconds.last() != holder->state().resendSeconds)
        seconds << holder->state().resendSeconds;
    });
  }

  std::unique_ptr<LoginHolder> holder;
  QList<int> seconds;
};

TEST_F(LoginCountdownTest, CountsFrom60DownTo0OneTickApart) {
  holder->updateEmail(kAccountEmail);
  // Drops what updateEmail recorded, so that the list starts with the 60 set by codeSent.
  seconds.clear();
  holder->codeSent(QStringLiteral("track-1"));
  EXPECT_EQ(holder->state().step, LoginStep::code);
  EXPECT_EQ(holder->state().email, kAccountEmail);
  ASSERT_TRUE(waitUntil([&] { return holder->state().resendSeconds == 0; }));
  QList<int> expected;
  for (int s = kResendSeconds; s >= 0; --s)
    expected << s;
  // From 60 to 0 inclusive makes 61 values, and the exact list also fails on a skipped or repeated
  // second.
  EXPECT_EQ(seconds, expected);
  // The fixture's tick is 5 ms, so a timer still running would have fired about four times by now.
  QTest::qWait(20);
  EXPECT_EQ(seconds.size(), expected.size()) << "the timer cancelled itself at 0";
}

TEST_F(LoginCountdownTest, BackToEmailAndCloseStopItAndAResendStartsAgainAt60) {
  holder->updateEmail(kAccountEmail);
  holder->codeSent(QStringLiteral("track-1"));
  holder->updateCode(QStringLiteral("12345"));
  EXPECT_FALSE(holder->state().canSubmit());
  // The count must have visibly fallen first: a resend right away would find 60 whether or not it
  // restarted the countdown.
  ASSERT_TRUE(waitUntil([&] { return holder->state().resendSeconds < 50; }));
  holder->codeSent(QStringLiteral("track-2"));
  EXPECT_EQ(holder->state().resendSeconds, kResendSeconds);
  EXPECT_EQ(holder->state().trackId, QStringLiteral("track-2"));
  EXPECT_TRUE(holder->state().code.isEmpty());

  // Falling again shows that the second countdown really runs before it is stopped.
  ASSERT_TRUE(waitUntil([&] { return holder->state().resendSeconds < 58; }));
  holder->backToEmail();
  const LoginState back = holder->state();
  EXPECT_EQ(back.step, LoginStep::email);
  EXPECT_EQ(back.email, kAccountEmail);
  EXPECT_TRUE(back.trackId.isEmpty());
  EXPECT_EQ(back.resendSeconds, 0);
  QTest::qWait(20);
  // The whole state is compared, so a late tick that touched some other field would show too.
  EXPECT_EQ(holder->state(), back) << "no tick after backToEmail";

  holder->codeSent(QStringLiteral("track-3"));
  holder->close();
  const LoginState closed = holder->state();
  QTest::qWait(20);
  EXPECT_EQ(holder->state(), closed) << "no tick after close";
}

} // namespace
} // namespace ostrel
