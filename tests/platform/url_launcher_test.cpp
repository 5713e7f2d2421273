/*
 * Checks which URLs may be handed to the desktop, and that a launcher applies this rule before
 * opening, be it the system's or a fake installed as the shared instance.
 */
#include "platform/url_launcher.h"

#include <gtest/gtest.h>

using namespace ostrel;

TEST(UrlLauncher, OnlyWebAndMailUrlsLeaveTheApp) {
  const struct {
    const char *url;
    bool allowed;
  } cases[] = {
      {"https://example.org/a?b=1", true},
      {"HTTP://example.org", true},
      {"mailto:help@example.org", true},
      {"mailto:", false},
      {"https://", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"smb://server/share", false},
      {"ostrel://cmd/run-stop", false},
      {"/ABC-12", false},
      {"", false},
  };
  for (const auto &c : cases)
    EXPECT_EQ(UrlLauncher::isAllowed(QUrl(QString::fromUtf8(c.url))), c.allowed) << c.url;
}

TEST(UrlLauncher, SystemLauncherRefusesOtherSchemesWithoutAskingTheDesktop) {
  SystemUrlLauncher launcher;
  EXPECT_FALSE(launcher.open(QUrl(QStringLiteral("file:///etc/passwd"))));
}

TEST(UrlLauncher, FakeTakesThePlaceOfTheSystemsAndAnswersAsTold) {
  FakeUrlLauncher fake;
  UrlLauncher::setInstance(&fake);
  EXPECT_TRUE(UrlLauncher::instance().open(QUrl(QStringLiteral("https://example.org"))));
  fake.setHandled(false);
  EXPECT_FALSE(UrlLauncher::instance().open(QUrl(QStringLiteral("mailto:a@b.c"))));
  EXPECT_FALSE(UrlLauncher::instance().open(QUrl(QStringLiteral("file:///x"))));
  fake.setFailure(QStringLiteral("no desktop"));
  EXPECT_THROW(UrlLauncher::instance().open(QUrl(QStringLiteral("https://example.org"))), UrlLaunchError);
  // The shared instance points at a local object, so it is reset before the fake goes out of
  // scope.
  UrlLauncher::setInstance(nullptr);

  // Of the four calls, two count as opened and the file URL as refused.
  EXPECT_EQ(fake.opened().size(), 2);
  ASSERT_EQ(fake.refused().size(), 1);
  EXPECT_EQ(fake.refused().front(), QUrl(QStringLiteral("file:///x")));
  EXPECT_NE(&UrlLauncher::instance(), &fake);
}
