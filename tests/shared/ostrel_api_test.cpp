/*
 * Checks the texts that the API failures carry and the types under which they can be caught. A
 * failure keeps the bare message apart from the full text, which puts a prefix for its class in
 * front; the ambiguous key failure builds its message from its candidates.
 */
#include "shared/ostrel_api.h"

#include "model/test_printers.h"

#include <gtest/gtest.h>

#include <functional>

namespace ostrel {
namespace {

TEST(DataApiFailures, KeepTheBareMessageAndShowItAfterTheirPrefix) {
  const std::tuple<std::function<void()>, const char *, const char *> cases[] = {
      {[] { throw BadRequestException(QStringLiteral("bad key")); }, "bad key",
       "Некорректный запрос: bad key"},
      {[] { throw ForbiddenException(QString()); }, "", "Нет доступа: "},
      {[] { throw NotFoundException(QStringLiteral("Проект ZZ")); }, "Проект ZZ",
       "Ничего не найдено: Проект ZZ"},
      {[] { throw InternalServerError(QStringLiteral("x")); }, "x", "Внутренняя ошибка сервера: x"},
  };
  for (const auto &[raise, message, text] : cases) {
    try {
      // Each row throws its own class, and the handler takes it by reference to the common base,
      // so the accessors are checked through that base.
      raise();
      FAIL() << text;
    } catch (const DataApiError &failure) {
      EXPECT_EQ(failure.message(), QString::fromUtf8(message));
      EXPECT_EQ(failure.text(), QString::fromUtf8(text));
      // what() must give the same text as text(), encoded in UTF-8.
      EXPECT_STREQ(failure.what(), text);
    }
  }
  EXPECT_THROW(throw ForbiddenException(QStringLiteral("m")), ForbiddenException);
  EXPECT_THROW(throw NotFoundException(QStringLiteral("m")), OstrelError);
}

TEST(AmbiguousProjectKey, CountsAndNamesTheCandidates) {
  const QList<AmbiguousProjectCandidate> candidates = {
      {QStringLiteral("p1"), QStringLiteral("Shop"), QStringLiteral("Fix")},
      {QStringLiteral("p2"), QStringLiteral("Site"), std::nullopt},
      {QStringLiteral("p3"), QStringLiteral("Blog"), std::nullopt},
  };
  const AmbiguousProjectKeyException failure(candidates);
  // The message counts the candidates and lists the project names in the given order, without the
  // task titles.
  EXPECT_EQ(failure.message(), QStringLiteral("Ключ адресует 3 проекта(ов): Shop, Site, Blog"));
  EXPECT_EQ(failure.candidates(), candidates);
}

} // namespace
} // namespace ostrel
