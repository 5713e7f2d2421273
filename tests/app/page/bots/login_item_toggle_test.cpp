// The launch-at-login switch over a channel of the test's own: hidden without an answer, shown
// with the native side's value, switched through the channel, and a refused switch alerts.

#include "app/local/mac_life.h"
#include "app/page/bots/login_item_toggle.h"
#include "app/support/qml_view.h"
#include "app/support/recording_feedback.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <memory>

namespace ostrel {
namespace {

using namespace ostrel::test;

// Members are destroyed in reverse order, so the view goes before the toggle whose pointer its QML
// holds, and the toggle before the life and feedback it was built over.
class LoginItemToggleTest : public ::testing::Test {
protected:
  // The status is set before the toggle exists, so even a question asked while it is being built
  // gets this answer. Passing std::nullopt stands for a native side that gives none.
  void open(std::optional<bool> status) {
    channel.setLoginItemStatus(status);
    toggle = std::make_unique<LoginItemToggle>(life, feedback);
    view = std::make_unique<QmlView>();
    ASSERT_TRUE(view->loadFile(
        QStringLiteral("page/bots/qml/LoginItemSwitch.qml"),
        {{QStringLiteral("toggle"), QVariant::fromValue(toggle.get())}, {QStringLiteral("width"), 360}}));
    view->resize(360, 60);
  }
  void clickSwitch() {
    QQuickItem *control = view->find(QStringLiteral("loginItemSwitch"));
    // A fatal assertion leaves only this helper, not the test that called it.
    ASSERT_NE(control, nullptr);
    QTest::mouseClick(view->window(), Qt::LeftButton, Qt::NoModifier,
                      control->mapToScene(QPointF(control->width() / 2, control->height() / 2)).toPoint());
  }

  FakeAppChannel channel;
  MacLife life{channel};
  RecordingFeedback feedback;
  std::unique_ptr<LoginItemToggle> toggle;
  std::unique_ptr<QmlView> view;
};

TEST_F(LoginItemToggleTest, WithoutAnAnswerItTakesNoSpace) {
  open(std::nullopt);
  // Waits for the question to be asked first; otherwise the switch could be hidden merely because
  // nothing had happened yet.
  ASSERT_TRUE(waitUntil([&] { return !channel.callsOf(QStringLiteral("loginItemStatus")).isEmpty(); }));
  EXPECT_FALSE(view->item()->isVisible());
  EXPECT_EQ(view->item()->implicitHeight(), 0);
}

TEST_F(LoginItemToggleTest, TheAnswerShowsAndASwitchIsSentOrAlertedWhenRefused) {
  open(true);
  ASSERT_TRUE(waitUntil([&] { return view->item()->isVisible(); }));
  EXPECT_GT(view->item()->implicitHeight(), 0);
  EXPECT_TRUE(view->find(QStringLiteral("loginItemSwitch"))->property("checked").toBool());
  view->screenshot(QStringLiteral("bots_login_item_on"));

  clickSwitch();
  ASSERT_TRUE(waitUntil([&] { return !toggle->value() && !toggle->busy(); }));
  ASSERT_EQ(channel.callsOf(QStringLiteral("loginItemSet")).size(), 1);
  EXPECT_EQ(channel.callsOf(QStringLiteral("loginItemSet")).front().argument, QVariant(false));
  EXPECT_FALSE(view->find(QStringLiteral("loginItemSwitch"))->property("checked").toBool());

  // The switch is off by now, so this click asks for on. The refusal must leave both the value and
  // the drawn switch off.
  channel.setFailing(true);
  clickSwitch();
  ASSERT_TRUE(waitUntil([&] { return !feedback.shown.isEmpty(); }));
  EXPECT_TRUE(feedback.shown.front().startsWith(QStringLiteral("alert ")));
  EXPECT_TRUE(feedback.shown.front().contains(QStringLiteral("loginItemSet")));
  EXPECT_FALSE(toggle->value());
  // The alert may come before the control is enabled again, hence a second wait.
  EXPECT_TRUE(waitUntil([&] { return view->find(QStringLiteral("loginItemSwitch"))->isEnabled(); }));
  EXPECT_FALSE(view->find(QStringLiteral("loginItemSwitch"))->property("checked").toBool());
}

} // namespace
} // namespace ostrel
