/*
 * Recognises known failures in a tool's free-form output by searching for typical phrases, and
 * shortens that output for storage or display. The patterns are unanchored, so a phrase counts
 * anywhere in the text.
 */
#include "agent/runner/failure_patterns.h"

namespace ostrel {
namespace {

// Some patterns hold Cyrillic words, so the bytes must be read as UTF-8; read as Latin-1 those
// words would never match.
QRegularExpression compiled(const char *pattern) {
  return QRegularExpression(QString::fromUtf8(pattern), QRegularExpression::CaseInsensitiveOption |
                                                            QRegularExpression::UseUnicodePropertiesOption);
}

} // namespace

const QRegularExpression &netWaitMarker() {
  // ".?" allows one optional character: "rate limit", "rate-limit" and "ratelimit" all match.
  static const QRegularExpression re = compiled(
      "econn|etimedout|enotfound|ehostunreach|enetdown|eai_again|socket hang up|fetch failed|"
      "failed host lookup|nodename nor servname|network|no route|connection (?:refused|reset|closed|error)|"
      "api error|overloaded|rate.?limit|timed.?out|timeout|превышено время|retry|ретрай|повторн|"
      "повтор (?:попыт|через)|жд[аё]т ся|нет сети|сеть недост");
  return re;
}

const QRegularExpression &balanceRe() {
  static const QRegularExpression re = compiled(
      "insufficient[_ ](?:funds|balance|quota)|credit (?:balance|limit)|payment required|quota exceeded");
  return re;
}

const QRegularExpression &contextWindowRe() {
  static const QRegularExpression re =
      compiled("context window|context length|maximum context|prompt is too long");
  return re;
}

std::optional<QString> balanceError(const QString &text) {
  const QRegularExpressionMatch match = balanceRe().match(text);
  if (!match.hasMatch())
    return std::nullopt;
  // Quotes only the matched words, such as "insufficient_quota", not the whole text.
  return QStringLiteral("Провайдер отклонил запрос: нет баланса/квоты (") + match.captured() +
         QStringLiteral("). Пополните аккаунт раннера и перезапустите прогон репликой в треде.");
}

QString keepLast(const QString &text, qsizetype limit) {
  // With a limit of 400, a 390-character tail plus a 30-character chunk loses its first 20
  // characters.
  return text.size() > limit ? text.right(limit) : text;
}

std::optional<QString> clippedLine(const QString &text, qsizetype limit) {
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty())
    return std::nullopt;
  // The ellipsis comes on top of the limit: 250 characters at a limit of 200 give 201.
  if (trimmed.size() > limit)
    return QStringLiteral("…") + trimmed.right(limit);
  return trimmed;
}

} // namespace ostrel
