/*
 * Creates, edits and deletes the configurations of the bots on this machine. Creating builds a
 * fresh JSON object, while editing reads the stored one, changes a fixed set of keys and writes
 * the whole object back; both end in writeConfig. Deleting touches the file system only after the
 * path has passed its checks, and returns quietly when one does not hold. The task functions await
 * nothing, so their file work runs in one go on the calling thread.
 */
#include "app/agent_host/mac_bot_files.h"

#include "agent/config.h"
#include "agent/owner_only_file.h"
#include "shared/utils/errors.h"
#include "shared/utils/json.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace ostrel {
namespace {

// Every key the app writes is text or a number of JSON.
std::string utf8(const QString &text) {
  return text.toStdString();
}

void writeConfig(const QString &path, const Json &config) {
  writeOwnerOnlyFile(path, QByteArray::fromStdString(config.dump(2)));
}

Json readConfig(const QString &path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly))
    throw OstrelError(QStringLiteral("Конфиг не читается: ") + path + QStringLiteral(" (") +
                      file.errorString() + u')');
  // With exceptions turned off, broken JSON gives a discarded value. That is not an object, so the
  // check below catches malformed text as well as valid JSON such as an array.
  Json config = Json::parse(file.readAll().toStdString(), nullptr, false);
  if (!config.is_object())
    throw OstrelError(QStringLiteral("Конфиг не JSON-объект: ") + path);
  return config;
}

void setOrRemove(Json &config, const char *key, const QString &value) {
  const QString trimmed = value.trimmed();
  if (trimmed.isEmpty())
    config.erase(key);
  else
    config[key] = utf8(trimmed);
}

} // namespace

QString newMacBotConfigPath(const QString &memberId) {
  // An id of 10 characters or fewer is used whole.
  return newConfigPath(QStringLiteral("local-") + memberId.right(10));
}

QCoro::Task<QString> writeMacBotConfig(NewMacBot bot) {
  const QString path = newMacBotConfigPath(bot.memberId);
  const QString folder = QFileInfo(path).path();
  if (!QDir().mkpath(folder))
    throw OstrelError(QStringLiteral("Не удалось создать папку бота: ") + folder);
  Json config = Json::object();
  config["server"] = "local";
  config["memberId"] = utf8(bot.memberId);
  if (const QString name = bot.name.trimmed(); !name.isEmpty())
    config["name"] = utf8(name);
  config["runner"] = utf8(bot.runner);
  config["runnerPath"] = utf8(bot.runnerPath);
  if (bot.model && !bot.model->trimmed().isEmpty())
    config["model"] = utf8(bot.model->trimmed());
  if (bot.provider && !bot.provider->trimmed().isEmpty())
    config["provider"] = utf8(bot.provider->trimmed());
  config["workdir"] = utf8(bot.workdir);
  config["pollSeconds"] = 10;
  writeConfig(path, config);
  co_return path;
}

QCoro::Task<> updateMacBotConfig(QString configPath, MacBotSettings settings) {
  Json config = readConfig(configPath);
  config["runner"] = utf8(settings.runner);
  setOrRemove(config, "runnerPath", settings.runnerPath);
  setOrRemove(config, "model", settings.model);
  setOrRemove(config, "provider", settings.provider);
  setOrRemove(config, "workdir", settings.workdir);
  // Clearing wins over a new number; with neither given, the stored value stays.
  if (settings.clearContextTokens)
    config.erase("initialProjectContextTokens");
  else if (settings.contextTokens)
    config["initialProjectContextTokens"] = *settings.contextTokens;
  writeConfig(configPath, config);
  co_return;
}

QCoro::Task<> deleteMacBot(QString configPath) {
  // One separator is enough for the checks below: "C:\bots\local-1\config.json" gives the folder
  // "C:/bots/local-1".
  const QString path = QString(configPath).replace(u'\\', u'/');
  if (!path.contains(u'/'))
    co_return;
  const QString folder = path.left(path.lastIndexOf(u'/'));
  const QStringList segments = folder.split(u'/');
  // "." and ".." would let the text name one folder while the file system reaches another.
  if (folder.isEmpty() || segments.contains(QStringLiteral(".")) || segments.contains(QStringLiteral("..")))
    co_return;
  const QFileInfo target(folder);
  // A missing folder has an empty canonical path, so without the isEmpty test a missing bots
  // folder would equal a missing parent. Only the parent is resolved: a link is judged by where it
  // stands, not by where it points.
  const QString bots = QFileInfo(agentsDir()).canonicalFilePath();
  if (bots.isEmpty() || QFileInfo(target.absolutePath()).canonicalFilePath() != bots)
    co_return;
  // Must come before isDir, which follows links: a link to a folder would pass it, and the
  // recursive removal would then empty the folder behind the link.
  if (target.isSymLink()) {
    if (!QFile::remove(target.absoluteFilePath()))
      throw OstrelError(QStringLiteral("Не удалось удалить папку бота: ") + folder);
    co_return;
  }
  if (!target.isDir())
    co_return;
  // The removal unlinks symbolic links inside instead of following them.
  if (!QDir(target.absoluteFilePath()).removeRecursively())
    throw OstrelError(QStringLiteral("Не удалось удалить папку бота: ") + folder);
}

QList<MacBot> botsUsingProvider(const QString &providerId) {
  QList<MacBot> users;
  // The list belongs to this call, so matches can be moved out of it. A bot without a provider
  // matches no id, not even an empty one.
  for (MacBot &bot : localMacBots())
    if (bot.provider == providerId)
      users.append(std::move(bot));
  return users;
}

} // namespace ostrel
