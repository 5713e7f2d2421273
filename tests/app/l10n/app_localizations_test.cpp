/*
 * Checks which interface language is picked from a preference list, how counted phrases are worded
 * in each language, and how the process-wide choice switches at run time. The wording tests build
 * a Russian or an English object directly and touch no shared state. The last test works on the
 * singleton that tr() and pick() follow, so it notes the language it found and puts it back at the
 * end.
 */
#include "app/l10n/app_localizations.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

namespace ostrel {
namespace {

TEST(LanguageChoice, TheFirstEnglishOrRussianPreferenceWinsElseEnglish) {
  const std::pair<QStringList, const char *> cases[] = {
      {{QStringLiteral("de")}, "en"},
      {{QStringLiteral("de"), QStringLiteral("ru")}, "ru"},
      {{QStringLiteral("ru-UA")}, "ru"},
      {{QStringLiteral("ru-Cyrl-RU")}, "ru"},
      {{QStringLiteral("en-GB"), QStringLiteral("ru")}, "en"},
      {{QStringLiteral("fr-FR"), QStringLiteral("en-US")}, "en"},
      {{}, "en"},
  };
  for (const auto &[languages, chosen] : cases)
    EXPECT_EQ(chooseLanguage(languages), QLatin1String(chosen)) << languages.join(u',').toStdString();
}

TEST(Plurals, RussianCountsTakeTheirCldrForms) {
  const AppLocalizationsRu ru;
  struct Case {
    qint64 count;
    const char *participants;
    const char *pending;
  };
  // Russian looks at the last two digits before the last one: 21 and 101 take the singular, but 11
  // and 111 don't, and 12 and 14 go with 5 rather than with 2. The pending text has just two
  // forms, so 2 and 5 read alike there.
  const Case cases[] = {
      {0, "0 участников", "0 ждут сети"},       {1, "1 участник", "1 ждёт сети"},
      {2, "2 участника", "2 ждут сети"},        {5, "5 участников", "5 ждут сети"},
      {11, "11 участников", "11 ждут сети"},    {12, "12 участников", "12 ждут сети"},
      {14, "14 участников", "14 ждут сети"},    {21, "21 участник", "21 ждёт сети"},
      {22, "22 участника", "22 ждут сети"},     {25, "25 участников", "25 ждут сети"},
      {101, "101 участник", "101 ждёт сети"},   {111, "111 участников", "111 ждут сети"},
      {112, "112 участников", "112 ждут сети"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(ru.boardParticipants(c.count), QString::fromUtf8(c.participants));
    EXPECT_EQ(ru.syncChipPending(c.count), QString::fromUtf8(c.pending));
  }
}

TEST(Plurals, EnglishHasOneAndOther) {
  const AppLocalizationsEn en;
  EXPECT_EQ(en.boardParticipants(0), QStringLiteral("0 participants"));
  EXPECT_EQ(en.boardParticipants(1), QStringLiteral("1 participant"));
  EXPECT_EQ(en.boardParticipants(21), QStringLiteral("21 participants"));
  EXPECT_EQ(en.syncChipPending(1), QStringLiteral("1 waiting for network"));
  EXPECT_EQ(en.syncChipPending(21), QStringLiteral("21 waiting for network"));
}

TEST(ActiveLanguage, SwitchesLiveAndPicksThePairsText) {
  ActiveLocalizations &active = ActiveLocalizations::instance();
  const bool before = active.ru();
  QSignalSpy changed(&active, &ActiveLocalizations::changed);
  active.setRu(true);
  EXPECT_TRUE(tr().isRu());
  EXPECT_EQ(active.localeName(), QStringLiteral("ru"));
  EXPECT_EQ(pick(QStringLiteral("Сохранить"), QStringLiteral("Save")), QStringLiteral("Сохранить"));
  active.setRu(false);
  active.setRu(false);
  EXPECT_EQ(tr().localeName(), QStringLiteral("en"));
  EXPECT_EQ(pick(QStringLiteral("Сохранить"), QStringLiteral("Save")), QStringLiteral("Save"));
  EXPECT_EQ(active.syncChipPending(3), QStringLiteral("3 waiting for network"));
  // The number of signals depends on the language found at the start: from Russian only the switch
  // to English is a change, from English both switches are. The repeated setRu(false) adds none.
  EXPECT_EQ(changed.size(), before ? 1 : 2);
  active.setRu(before);
}

} // namespace
} // namespace ostrel
