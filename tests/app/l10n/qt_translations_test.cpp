// Qt's own texts follow the app's language: the standard buttons of the file dialogs read
// Russian while Russian is chosen, English again after a switch.

#include "app/l10n/app_localizations.h"
#include "app/l10n/qt_translations.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

namespace ostrel {
namespace {

QString qtText(const char *source) {
  return QCoreApplication::translate("QPlatformTheme", source);
}

TEST(QtTranslations, TheStandardButtonsFollowTheAppsLanguage) {
  ActiveLocalizations language({QStringLiteral("ru-RU")});
  {
    const QtTranslations texts(language);
    ASSERT_TRUE(texts.installed());
    EXPECT_EQ(qtText("Open"), QStringLiteral("Открыть"));
    EXPECT_EQ(qtText("Cancel"), QStringLiteral("Отмена"));
    language.setRu(false);
    EXPECT_FALSE(texts.installed());
    EXPECT_EQ(qtText("Open"), QStringLiteral("Open"));
    language.setRu(true);
    EXPECT_EQ(qtText("Open"), QStringLiteral("Открыть"));
  }
  // Gone with its owner.
  EXPECT_EQ(qtText("Open"), QStringLiteral("Open"));
}

TEST(QtTranslations, AFolderWithoutQtsCataloguesLeavesQtsTextsAsTheyAre) {
  ActiveLocalizations language({QStringLiteral("ru-RU")});
  const QtTranslations texts(language, QStringLiteral("/nonexistent"));
  EXPECT_FALSE(texts.installed());
  EXPECT_EQ(qtText("Open"), QStringLiteral("Open"));
}

} // namespace
} // namespace ostrel
