#include "shared/utils/lower_case.h"

#include <gtest/gtest.h>

#include <QString>

namespace ostrel {
namespace {

// Qt's lower case, the final sigma folded into the other.
QByteArray qtLowerUtf8(const QString &text) {
  return text.toLower().replace(QChar(u'ς'), QChar(u'σ')).toUtf8();
}

TEST(LowerCase, EveryCodeUnitAloneEqualsQt) {
  for (char32_t unit = 0; unit < 0x10000; ++unit) {
    const QString text{QChar(char16_t(unit))};
    ASSERT_EQ(lowerCaseUtf8(text), qtLowerUtf8(text)) << "U+" << std::hex << quint32(unit);
    ASSERT_EQ(lowerCaseFolded(text).toUtf8(), qtLowerUtf8(text)) << "U+" << std::hex << quint32(unit);
  }
}

TEST(LowerCase, EverySigmaOfAWordFoldsIntoOne) {
  // Capitals, the final form, and "σ" at the end; a longer word keeps its start. Both ways, on
  // the table's path and on Qt's (the dotted capital I takes that).
  for (const QString &word : {QStringLiteral("ΟΔΟΣ"), QStringLiteral("οδος"), QStringLiteral("οδοσ"),
                              QStringLiteral("Οδος"), QStringLiteral("ΟΔΟΣ İ")}) {
    EXPECT_TRUE(lowerCaseUtf8(word).startsWith("οδοσ")) << word.toStdString();
    EXPECT_TRUE(lowerCaseFolded(word).startsWith(QStringLiteral("οδοσ"))) << word.toStdString();
  }
  EXPECT_EQ(lowerCaseFolded(QStringLiteral("ΟΔΟΣΤΡΩΜΑ ΣΑΣ")), QStringLiteral("οδοστρωμα σασ"));
}

TEST(LowerCase, TextEqualsQtWhateverItHolds) {
  const QString cases[] = {
      QString(),
      QStringLiteral("Plain ASCII, 50% OFF_[x]"),
      QStringLiteral("Счётчик НЕ обновляется: Ёлка, ЁЛКА, ёлка"),
      // Every sigma is one letter, the final one too.
      QStringLiteral("ΟΔΟΣ Σίσυφος ΣΑΣ οδος σας"),
      // The dotted capital I lower-cases to two code units; the dotless i stays.
      QStringLiteral("İstanbul ISPARTA ılık"),
      QStringLiteral("Mixed Кириллица Ελληνικά Ꙋ 中文 ǅemal ß \u212Aelvin"),
      // Outside the plane: a Deseret capital, an emoji, a lone surrogate.
      QString::fromUcs4(U"𐐀𐐁 and 😀 Тест"),
      QStringLiteral("lone ") + QChar(char16_t(0xD800)) + QStringLiteral(" СУРРОГАТ"),
      QStringLiteral("Задача номер 7: поправить экран доски").repeated(30),
  };
  for (const QString &text : cases) {
    EXPECT_EQ(lowerCaseUtf8(text), qtLowerUtf8(text)) << text.toStdString();
    EXPECT_EQ(lowerCaseFolded(text).toUtf8(), qtLowerUtf8(text)) << text.toStdString();
  }
}

} // namespace
} // namespace ostrel
