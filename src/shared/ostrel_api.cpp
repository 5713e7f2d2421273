/*
 * Composes the exception texts at construction, so the accessors only return stored strings. The
 * status classes differ just in the prefix they hand to DataApiError.
 */
#include "shared/ostrel_api.h"

#include <QStringList>

namespace ostrel {
namespace {

QString ambiguityText(const QList<AmbiguousProjectCandidate> &candidates) {
  QStringList names;
  names.reserve(candidates.size());
  for (const AmbiguousProjectCandidate &candidate : candidates)
    names.append(candidate.projectName);
  return QStringLiteral("Ключ адресует ") + QString::number(candidates.size()) +
         QStringLiteral(" проекта(ов): ") + names.join(QStringLiteral(", "));
}

} // namespace

// m_whatUtf8 is converted from m_text, so m_text must stay declared first; holding the bytes as a
// member keeps the pointer from what() valid while the exception lives.
DataApiError::DataApiError(const QString &prefix, const QString &message)
    : OstrelError(message), m_text(prefix + message), m_whatUtf8(m_text.toUtf8()) {}

BadRequestException::BadRequestException(const QString &message)
    : DataApiError(QStringLiteral("Некорректный запрос: "), message) {}

ForbiddenException::ForbiddenException(const QString &message)
    : DataApiError(QStringLiteral("Нет доступа: "), message) {}

NotFoundException::NotFoundException(const QString &message)
    : DataApiError(QStringLiteral("Ничего не найдено: "), message) {}

InternalServerError::InternalServerError(const QString &message)
    : DataApiError(QStringLiteral("Внутренняя ошибка сервера: "), message) {}

// The base is initialised before m_candidates, so ambiguityText reads the list before it is moved
// from.
AmbiguousProjectKeyException::AmbiguousProjectKeyException(QList<AmbiguousProjectCandidate> candidates)
    : OstrelError(ambiguityText(candidates)), m_candidates(std::move(candidates)) {}

} // namespace ostrel
