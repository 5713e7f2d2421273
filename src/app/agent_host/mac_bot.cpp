/*
 * Finds the bots configured on this machine and reads their settings and logs from disk.
 * localMacBots opens each configuration path and lets MacBot::parse turn the JSON into a bot. The
 * name, folder, log path and email come from the configuration path, not from the file's contents,
 * so moving or renaming a folder changes them. Nothing is cached; each call reads the files again.
 */
#include "app/agent_host/mac_bot.h"

#include "agent/config.h"
#include "shared/local_ostrel.h"
#include "shared/model/json_reader.h"
#include "shared/utils/errors.h"
#include "shared/utils/json.h"

#include <QFile>
#include <QFileInfo>

#include <limits>

namespace ostrel {
namespace {

// Blank text counts as missing, and the rest is trimmed: "  abc " gives "abc", while "   " gives
// none.
std::optional<QString> nonBlank(const JsonReader &fields, const char *key) {
  const std::optional<QString> text = fields.optionalText(key);
  if (!text || text->trimmed().isEmpty())
    return std::nullopt;
  return text->trimmed();
}

// A count the file may give as text or a fraction; only a whole JSON number of at least 1 counts.
std::optional<qint64> positiveWholeNumber(const Json &object, const char *key) {
  const auto it = object.find(key);
  if (it == object.end())
    return std::nullopt;
  // The JSON parser stores non-negative whole numbers as unsigned, so a plain 5 is handled here.
  // Zero is refused, and so is a value above the qint64 maximum, which the cast could not
  // represent.
  if (it->is_number_unsigned()) {
    const auto value = it->get<std::uint64_t>();
    if (value < 1 || value > std::uint64_t(std::numeric_limits<qint64>::max()))
      return std::nullopt;
    return qint64(value);
  }
  if (it->is_number_integer() && it->get<qint64>() >= 1)
    return it->get<qint64>();
  return std::nullopt;
}

QString slashed(const QString &path) {
  QString forward = path;
  return forward.replace(u'\\', u'/');
}

} // namespace

// "C:\bots\anna\config.json" gives "C:/bots/anna". A path without a separator comes back whole,
// since left() with -1 returns the entire string.
QString MacBot::folderPath() const {
  const QString path = slashed(configPath);
  return path.left(path.lastIndexOf(u'/'));
}

QString MacBot::logPath() const {
  return folderPath() + u'/' + kMacBotLogFile;
}

QString MacBot::email() const {
  return name + u'@' + QString::fromLatin1(kAgentEmailDomain);
}

std::optional<MacBot> MacBot::parse(const QString &configPath, const QString &text) {
  const std::string utf8 = text.toStdString();
  // With exceptions off, malformed text yields a discarded value. That is not an object, so it
  // leaves by the same check as an array or a bare number.
  const Json object = Json::parse(utf8, nullptr, /*allow_exceptions=*/false);
  if (!object.is_object())
    return std::nullopt;
  const JsonReader fields(object, configPath);

  MacBot bot;
  // Has to be set before folderPath(), which derives the folder from it.
  bot.configPath = configPath;
  const QString folder = bot.folderPath();
  bot.name = folder.mid(folder.lastIndexOf(u'/') + 1);
  bot.runner = fields.textOr("runner", QStringLiteral("claude"));
  bot.model = nonBlank(fields, "model");
  bot.provider = nonBlank(fields, "provider");
  bot.runnerPath = nonBlank(fields, "runnerPath");
  bot.workdir = nonBlank(fields, "workdir");
  // Read from the raw object, so a value of the wrong type gives none here and the bot is still
  // listed.
  bot.initialProjectContextTokens = positiveWholeNumber(object, "initialProjectContextTokens");
  bot.rules = nonBlank(fields, "rules");
  // A missing "server" compares unequal and gives false.
  bot.local = fields.optionalText("server") == QStringLiteral("local");
  bot.memberId = nonBlank(fields, "memberId");
  return bot;
}

QList<MacBot> localMacBots() {
  QList<MacBot> bots;
  for (const QString &path : namedAgentConfigs()) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
      continue;
    try {
      if (std::optional<MacBot> bot = MacBot::parse(path, QString::fromUtf8(file.readAll())))
        bots.append(std::move(*bot));
    } catch (const TypeFailure &) {
      // A hand-edited file with a wrong value is not a bot the screens can show.
    }
  }
  return bots;
}

QString macBotLogTail(const QString &configPath, int lines) {
  // A bot with nothing but its path set is enough, because logPath() uses no other field.
  MacBot bot;
  bot.configPath = configPath;
  const QString logPath = bot.logPath();
  // A missing log is an empty tail, whereas one that exists but cannot be opened raises an error.
  if (!QFileInfo::exists(logPath))
    return {};
  QFile file(logPath);
  if (!file.open(QIODevice::ReadOnly))
    throw OstrelError(QStringLiteral("Не удалось прочитать %1: %2").arg(logPath, file.errorString()));
  QStringList all = QString::fromUtf8(file.readAll()).split(u'\n');
  // A final newline ends the last line; it does not start another.
  if (!all.isEmpty() && all.constLast().isEmpty())
    all.removeLast();
  for (QString &line : all) {
    if (line.endsWith(u'\r'))
      line.chop(1);
  }
  // Clamped to what the log holds: of 10 lines, asking for 3 returns the last 3, asking for 50
  // returns all 10, and a negative count returns empty text.
  const qsizetype keep = qMin<qsizetype>(qMax(lines, 0), all.size());
  return all.mid(all.size() - keep).join(u'\n');
}

} // namespace ostrel
