#include "shared/utils/task_key.h"

#include <QRegularExpression>

#include <limits>

namespace ostrel {
namespace {

// Reads ASCII digits only; anything else, or a value beyond int, is no number rather than a
// failure, since keys arrive from links, routes and bots' texts.
std::optional<int> readDecimalInt(QStringView text) {
  if (text.isEmpty())
    return std::nullopt;
  qint64 value = 0;
  for (const QChar c : text) {
    if (c < u'0' || c > u'9')
      return std::nullopt;
    value = value * 10 + (c.unicode() - u'0');
    if (value > std::numeric_limits<int>::max())
      return std::nullopt;
  }
  return static_cast<int>(value);
}

} // namespace

TaskKey parseTaskKey(const QString &key) {
  const qsizetype cut = key.lastIndexOf(u'-');
  if (cut < 0)
    return {key, std::nullopt};
  return {key.left(cut), readDecimalInt(QStringView(key).mid(cut + 1))};
}

std::optional<int> shownTaskNumber(std::optional<qint64> projectOrder) {
  if (!projectOrder || *projectOrder < std::numeric_limits<int>::min() ||
      *projectOrder > std::numeric_limits<int>::max())
    return std::nullopt;
  return int(*projectOrder);
}

bool hasProjectKeyAlphabet(const QString &key) {
  // Anchored on the whole text: a plain "$" would also accept a key ending in a line break.
  static const QRegularExpression pattern(QRegularExpression::anchoredPattern(QStringLiteral("[A-Z0-9]+")));
  return pattern.match(key).hasMatch();
}

bool isValidProjectKey(const QString &key) {
  return hasProjectKeyAlphabet(key) && key.size() >= 2 && key.size() <= 15;
}

bool leastOrEqualDates(const QDateTime &a, const QDateTime &b) {
  return a <= b;
}

} // namespace ostrel
