/*
 * Checks how times, last activity, statuses, device presence and names are turned into text. Dates
 * are built in local time and compared with fixed strings, and functions that depend on the
 * present take "now" as an argument, so the results do not depend on the clock. The status and
 * presence texts also depend on the active language, which is shared by the process and therefore
 * restored by the fixture. The owner's name is looked up in a replica filled by the test.
 */
#include "app/utils/formatters.h"

#include "app/l10n/app_localizations.h"
#include "shared/local_ostrel/local_ostrel_fixture.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

// Built in the machine's own time zone, so the expected strings hold wherever the test runs.
QDateTime local(int year, int month, int day, int hour, int minute, int second = 0) {
  return QDateTime(QDate(year, month, day), QTime(hour, minute, second));
}

qint64 ms(const QDateTime &time) {
  return time.toMSecsSinceEpoch();
}

// Sets the active language for one test and gives the old one back.
class LanguageTest : public ::testing::Test {
protected:
  void TearDown() override { ActiveLocalizations::instance().setRu(m_ru); }
  static void setRu(bool ru) { ActiveLocalizations::instance().setRu(ru); }

private:
  // Initialised when the fixture is built, before the test body can switch the language, so it
  // holds the value to go back to.
  bool m_ru = ActiveLocalizations::instance().ru();
};

TEST(DateFormats, TwoDigitFieldsOnThe24HourClock) {
  const QDateTime time = local(2024, 3, 5, 9, 5, 7);
  EXPECT_EQ(formatTime(time), QStringLiteral("09:05"));
  EXPECT_EQ(formatDate(time), QStringLiteral("05.03.2024"));
  EXPECT_EQ(formatDateTime(time), QStringLiteral("05.03.2024, 09:05"));
  // The same instant given in UTC must still print the local hour.
  EXPECT_EQ(formatTime(time.toUTC()), QStringLiteral("09:05")) << "shown in local time";

  // With the flag set, a midnight time is left out. Seconds do not count, so 00:00:30 is still
  // midnight, while 00:01 is printed.
  EXPECT_EQ(formatDateTime(local(2024, 12, 31, 0, 0, 30), true), QStringLiteral("31.12.2024"));
  EXPECT_EQ(formatDateTime(local(2024, 12, 31, 0, 1), true), QStringLiteral("31.12.2024, 00:01"));
  EXPECT_EQ(formatDateTime(local(2024, 12, 31, 0, 0, 30)), QStringLiteral("31.12.2024, 00:00"));
  EXPECT_TRUE(isZeroTime(local(2024, 12, 31, 0, 0, 59)));
  EXPECT_FALSE(isZeroTime(local(2024, 12, 31, 12, 0)));

  const QDateTime withMs(QDate(2024, 12, 31), QTime(17, 45, 12, 345));
  // Hours, minutes and seconds are cleared but the 345 milliseconds stay, so the result is not
  // exactly midnight.
  EXPECT_EQ(getDate(withMs), QDateTime(QDate(2024, 12, 31), QTime(0, 0, 12, 345)));
}

TEST(LastActivity, CountsCalendarDaysNotHours) {
  const QStringList weekdays = QStringLiteral("Mo,Tu,We,Th,Fr,Sa,Su").split(u',');
  // One minute past midnight, so an event at 23:59 is two minutes old and yet belongs to
  // yesterday.
  const QDateTime now = local(2024, 12, 19, 0, 1); // a Thursday
  struct Case {
    QDateTime event;
    const char *label;
  };
  // Today gives the time, even a later one, and the day before gives the word. From 2 to 6 days
  // back it is the weekday: 13 December 2024 is a Friday. At 7 days the weekday would be
  // ambiguous, so the date takes over, with the year added when it is another one.
  const Case cases[] = {
      {local(2024, 12, 18, 23, 59), "yesterday"}, {local(2024, 12, 19, 0, 0), "00:00"},
      {local(2024, 12, 19, 18, 30), "18:30"}, // later today
      {local(2024, 12, 13, 12, 0), "Fr"},     // 6 days
      {local(2024, 12, 17, 12, 0), "Tu"},     // 2 days
      {local(2024, 12, 12, 12, 0), "12.12"},  // 7 days
      {local(2023, 12, 30, 12, 0), "30.12.23"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(lastActivityLabel(ms(c.event), ms(now), QStringLiteral("yesterday"), weekdays),
              QLatin1String(c.label))
        << c.event.toString(Qt::ISODate).toStdString();
}

TEST_F(LanguageTest, StatusNamesInBothLanguagesAndUnknownKeysAsTheyStand) {
  setRu(true);
  EXPECT_EQ(localizedStatus(QStringLiteral("in_progress")), QStringLiteral("В работе"));
  EXPECT_EQ(localizedStatus(QStringLiteral("need_info")), QStringLiteral("Требуется информация"));
  EXPECT_EQ(localizedStatus(QStringLiteral("on_hold")), QStringLiteral("on_hold"));
  setRu(false);
  EXPECT_EQ(localizedStatus(QStringLiteral("closed")), QStringLiteral("Archive"));
  EXPECT_EQ(localizedStatus(QStringLiteral("idea")), QStringLiteral("Ideas"));
  // Keys are matched with their case, so "Open" is an unknown key and comes back unchanged.
  EXPECT_EQ(localizedStatus(QStringLiteral("Open")), QStringLiteral("Open"));
}

TEST_F(LanguageTest, DevicePresenceByTheHeartbeatsAge) {
  const qint64 now = ms(local(2024, 12, 19, 12, 0));
  DeviceRow row;
  row.id = QStringLiteral("0000000a");
  // A heartbeat counts for less than three minutes: at 179,999 ms the device is online, at exactly
  // 180,000 ms it no longer is.
  row.hlcMs = now - 179'999;
  EXPECT_TRUE(isDeviceOnline(row, now));
  row.hlcMs = now - 180'000;
  EXPECT_FALSE(isDeviceOnline(row, now));
  EXPECT_FALSE(isDeviceOnline(std::nullopt, now));

  setRu(true);
  EXPECT_EQ(devicePresenceText(std::nullopt, false, now), QStringLiteral("не подключался"));
  // The flag alone makes the device online, even without any heartbeat row.
  EXPECT_EQ(devicePresenceText(std::nullopt, true, now), QStringLiteral("онлайн"));
  // Only 13 hours before now, but on the previous calendar day, hence "yesterday".
  row.hlcMs = ms(local(2024, 12, 18, 23, 0));
  EXPECT_EQ(devicePresenceText(row, false, now), QStringLiteral("был в сети вчера"));
  // 16 December 2024 is a Monday three days back, so the weekday is shown.
  row.hlcMs = ms(local(2024, 12, 16, 8, 0));
  EXPECT_EQ(devicePresenceText(row, false, now), QStringLiteral("был в сети пн"));
  setRu(false);
  EXPECT_EQ(devicePresenceText(row, false, now), QStringLiteral("last seen Mo"));
  // Without the flag, a heartbeat one second old is enough for online.
  row.hlcMs = now - 1000;
  EXPECT_EQ(devicePresenceText(row, false, now), QStringLiteral("online"));
}

TEST(DisplayName, PeopleByNameOrEmailAndBotsWithTheirOwner) {
  OstrelUser person;
  person.email = QStringLiteral("ann@example.com");
  // A name of blanks counts as no name, so the email is used.
  person.name = QStringLiteral("  ");
  const auto noOwner = [](const QString &) { return std::optional<QString>(); };
  EXPECT_EQ(displayName(person, {}, noOwner), QStringLiteral("ann@example.com"));
  // The second argument has no effect for a person; only the bot names below include it.
  EXPECT_EQ(displayName(person, QStringLiteral("X"), noOwner), QStringLiteral("ann@example.com"));

  OstrelUser bot;
  bot.email = QStringLiteral("b@bots");
  bot.name = QStringLiteral("B");
  bot.owner_id = QStringLiteral("M-owner");
  // Answers for one id only, so an "O" in the result shows that the bot's owner_id was the one
  // looked up.
  const auto owner = [](const QString &id) {
    return id == QStringLiteral("M-owner") ? std::optional<QString>(QStringLiteral("O")) : std::nullopt;
  };
  // The brackets hold the owner first and the second argument after it. Whatever is missing is
  // left out together with its comma, and with neither there are no brackets.
  EXPECT_EQ(displayName(bot, QStringLiteral("X"), owner), QStringLiteral("🤖 B (O, X)"));
  EXPECT_EQ(displayName(bot, {}, owner), QStringLiteral("🤖 B (O)"));
  EXPECT_EQ(displayName(bot, QStringLiteral("X"), noOwner), QStringLiteral("🤖 B (X)"));
  EXPECT_EQ(displayName(bot, {}, noOwner), QStringLiteral("🤖 B"));
}

class AgentOwnerNameTest : public test::LocalOstrelFixture {};

TEST_F(AgentOwnerNameTest, TheMembersTrimmedNameElseItsEmail) {
  addMember(QStringLiteral("M-named"), QStringLiteral("  Олег  "));
  // The blank name forces the fallback to the email, which is why this row is built by hand and
  // given one.
  MemberRow unnamed = memberRow(QStringLiteral("M-unnamed"), QStringLiteral(" "));
  unnamed.email = QStringLiteral("u@example.com");
  remote(unnamed, OpType::setMember);
  EXPECT_EQ(agentOwnerName(QStringLiteral("M-named"), replica.get()), QStringLiteral("Олег"));
  EXPECT_EQ(agentOwnerName(QStringLiteral("M-unnamed"), replica.get()), QStringLiteral("u@example.com"));
  // An unknown member and a missing replica both give no name instead of an error, so a caller can
  // leave the owner out.
  EXPECT_EQ(agentOwnerName(QStringLiteral("M-missing"), replica.get()), std::nullopt);
  EXPECT_EQ(agentOwnerName(QStringLiteral("M-named"), nullptr), std::nullopt);
}

} // namespace
} // namespace ostrel
