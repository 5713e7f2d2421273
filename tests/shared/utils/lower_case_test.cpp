#include "shared/utils/lower_case.h"

#include <gtest/gtest.h>

#include <QString>

namespace ostrel {
namespace {

QByteArray qtLowerUtf8(const QString &text) {
  return text.toLower().toUtf8();
}

TEST(LowerCase, EveryCodeUnitAloneEqualsQt) {
  for (char32_t unit = 0; unit < 0x10000; ++unit) {
    const QString text{QChar(char16_t(unit))};
    ASSERT_EQ(lowerCaseUtf8(text), qtLowerUtf8(text)) << "U+" << std::hex << quint32(unit);
  }
}

TEST(LowerCase, TextEqualsQtWhateverItHolds) {
  const QString cases[] = {
      QString(),
      QStringLiteral("Plain ASCII, 50% OFF_[x]"),
      QStringLiteral("Счётчик НЕ обновляется: Ёлка, ЁЛКА, ёлка"),
      // The final sigma takes no form of its own: each letter is mapped alone.
      QStringLiteral("ΟΔΟΣ Σίσυφος ΣΑΣ"),
      // The dotted capital I lower-cases to two code units; the dotless i stays.
      QStringLiteral("İstanbul ISPARTA ılık"),
      QStringLiteral("Mixed Кириллица Ελληνικά Ꙋ 中文 ǅemal ß \u212Aelvin"),
      // Outside the plane: a Deseret capital, an emoji, a lone surrogate.
      QString::fromUcs4(U"𐐀𐐁 and 😀 Тест"),
      QStringLiteral("lone ") + QChar(char16_t(0xD800)) + QStringLiteral(" СУРРОГАТ"),
      QStringLiteral("Задача номер 7: поправить экран доски").repeated(30),
  };
  for (const QString &text : cases)
    EXPECT_EQ(lowerCaseUtf8(text), qtLowerUtf8(text)) << text.toStdString();
}

} // namespace
} // namespace ostrel
