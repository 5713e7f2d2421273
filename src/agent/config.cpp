/*
 * Finds the bots' configuration files under the profile folder and turns one of them into a
 * checked AgentConfig. AgentConfig::load parses the text into a JSON object and then picks the
 * keys out through a JsonReader. The "server" value splits the path: "local" demands a memberId,
 * anything else demands a token, and both branches share readRunKeys. Nothing is kept between
 * calls, so a changed file or environment shows at the next call.
 */
#include "agent/config.h"

#include "shared/model/json_reader.h"
#include "shared/utils/errors.h"
#include "shared/utils/json.h"
#include "shared/utils/public_web.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace ostrel {
namespace {

const QString kAgentsSubdir = QStringLiteral("/.ostrel/agents");
const QString kConfigFile = QStringLiteral("config.json");

// Text keys other than "server" and "runner": trimmed, and blank counts as absent.
std::optional<QString> nonEmpty(const JsonReader &fields, const char *key) {
  const auto text = fields.optionalText(key);
  if (!text)
    return std::nullopt;
  const QString trimmed = text->trimmed();
  if (trimmed.isEmpty())
    return std::nullopt;
  return trimmed;
}

// Absent and null both mean true. Other non-boolean values are refused instead of converted, so
// "notify": 0 fails with "got number" and does not quietly switch notifications off.
bool notifyFlag(const Json &object, const QString &path) {
  const auto it = object.find("notify");
  if (it == object.end() || it->is_null())
    return true;
  if (!it->is_boolean())
    throw TypeFailure(QStringLiteral("%1: key \"notify\" must be true or false, got %2")
                          .arg(path, QString::fromLatin1(it->type_name())));
  return it->get<bool>();
}

Json readConfigObject(const QString &path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly))
    throw OstrelError(QStringLiteral("Не удалось прочитать %1: %2").arg(path, file.errorString()));
  const QByteArray text = file.readAll();
  Json object;
  try {
    object = Json::parse(text.constBegin(), text.constEnd());
  } catch (const Json::parse_error &e) {
    // Rethrown with the path in front, because the parser's own message cannot say which bot's
    // file is broken.
    throw TypeFailure(QStringLiteral("%1: %2").arg(path, QString::fromUtf8(e.what())));
  }
  // Texts such as [] or 5 are valid JSON and pass the parser, so the kind is checked apart from
  // the syntax before keys are looked up.
  if (!object.is_object())
    throw TypeFailure(QStringLiteral("%1: expected a JSON object, got %2")
                          .arg(path, QString::fromLatin1(object.type_name())));
  return object;
}

// The keys both kinds of bot read alike.
void readRunKeys(const Json &object, const JsonReader &fields, const QString &path, AgentConfig &config) {
  config.runner = fields.textOr("runner", QStringLiteral("claude"));
  config.runnerPath = nonEmpty(fields, "runnerPath");
  config.model = nonEmpty(fields, "model");
  config.provider = nonEmpty(fields, "provider");
  config.workdir = nonEmpty(fields, "workdir");
  config.poll = std::chrono::seconds(fields.optionalInteger("pollSeconds").value_or(10));
  // Stays empty when absent, which Daemon::tryRun takes as no limit per project. A value of 0 is a
  // real limit that holds back all runs, since 0 >= 0.
  config.projectSlots = fields.optionalInteger("projectSlots");
  config.dailyRunBudget = fields.optionalInteger("dailyRunBudget").value_or(100);
  config.initialProjectContextTokens = fields.optionalInteger("initialProjectContextTokens");
  config.rules = nonEmpty(fields, "rules");
  config.notify = notifyFlag(object, path);
}

} // namespace

QString agentsDir() {
  QString profile = QStringLiteral(".");
  if (qEnvironmentVariableIsSet("USERPROFILE"))
    profile = qEnvironmentVariable("USERPROFILE");
  else if (qEnvironmentVariableIsSet("HOME"))
    profile = qEnvironmentVariable("HOME");
  return profile.replace(u'\\', u'/') + kAgentsSubdir;
}

QStringList namedAgentConfigs() {
  const QDir dir(agentsDir());
  if (!dir.exists())
    return {};
  QStringList paths;
  // Hidden folders are listed too, since newConfigPath lets a name such as ".bot" through
  // unchanged.
  for (const QFileInfo &entry : dir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden)) {
    const QString folder = entry.filePath().replace(u'\\', u'/');
    if (QFileInfo(folder + u'/' + kConfigFile).isFile())
      paths.append(folder + u'/' + kConfigFile);
  }
  // This sort is case-sensitive, so "Bot" comes before "anna" whatever order the directory listing
  // had.
  paths.sort();
  return paths;
}

QString newConfigPath(const QString &name) {
  // A name without "@" is taken whole. "helper bot@team" gives "helper bot", which the filter
  // below turns into "helperbot".
  const QString local = name.section(u'@', 0, 0);
  QString folder;
  for (const QChar c : local) {
    if (c.isLetterOrNumber() || c == u'.' || c == u'_' || c == u'-')
      folder.append(c);
  }
  // "." and ".." consist of permitted characters, yet they would name the bots folder itself or
  // its parent. A name with nothing left, such as "@team", also lands in "_".
  if (folder.isEmpty() || folder == u"." || folder == u"..")
    folder = QStringLiteral("_");
  return agentsDir() + u'/' + folder + u'/' + kConfigFile;
}

QCoro::Task<AgentConfig> AgentConfig::load(QString path) {
  // Tested before opening so that a missing file gets the setup hint; other read failures are
  // reported by readConfigObject.
  if (!QFileInfo::exists(path))
    throw OstrelError(QStringLiteral("Нет конфига %1. На macOS настройте бота в приложении (Настройки → "
                                     "Боты), иначе создайте конфиг по образцу в README.")
                          .arg(path));
  const Json object = readConfigObject(path);
  const JsonReader fields(object, path);

  AgentConfig config;
  config.server = fields.textOr("server", publicWebAddress());
  if (config.server == u"local") {
    // This branch returns before the token check, so a local bot needs none.
    config.isLocal = true;
    config.memberId = nonEmpty(fields, "memberId");
    if (!config.memberId)
      throw OstrelError(QStringLiteral("Локальный конфиг %1 без memberId (ULID бота в реплике). Создайте "
                                       "бота в приложении — оно пишет конфиг целиком.")
                            .arg(path));
    config.name = nonEmpty(fields, "name");
    readRunKeys(object, fields, path, config);
    co_return config;
  }

  // A set environment variable wins over the file even when it is blank; the check below then
  // fails without falling back to the "token" key.
  const std::optional<QString> token = qEnvironmentVariableIsSet("OSTREL_AGENT_TOKEN")
                                           ? std::optional(qEnvironmentVariable("OSTREL_AGENT_TOKEN"))
                                           : fields.optionalText("token");
  if (!token || token->trimmed().isEmpty())
    throw OstrelError(QStringLiteral("В конфиге нет токена агента (поле token или переменная "
                                     "OSTREL_AGENT_TOKEN).\nТокен выдаётся один раз при создании агента "
                                     "в настройках приложения."));
  readRunKeys(object, fields, path, config);
  // Optional here, unlike in the local branch.
  config.memberId = nonEmpty(fields, "memberId");
  co_return config;
}

} // namespace ostrel
