/*
 * Keeps the list of model endpoints in one JSON file and their API keys in the secure storage, and
 * asks an endpoint which models it offers. A load parses the file and then lays each stored key
 * over its entry. A save goes the other way: keys first, the file next, the in-memory key cache
 * last. That cache is shared by the whole process and lets the synchronous load show keys without
 * touching the storage. The model fetch works on one provider alone and needs neither file nor
 * cache.
 */
#include "agent/providers.h"

#include "agent/config.h"
#include "agent/owner_only_file.h"
#include "platform/secret_store.h"
#include "shared/model/json_reader.h"
#include "shared/utils/errors.h"
#include "shared/utils/outside_json.h"

#include <QCoroNetworkReply>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSet>
#include <QTimer>

#include <memory>

namespace ostrel {
namespace {

const QString kOpenAiCompatible = QStringLiteral("openai-compatible");
const QString kAnthropic = QStringLiteral("anthropic");

// The keys seen by the last asynchronous load or save, by provider id: what loadProvidersSync
// can offer without the secure storage.
QHash<QString, QString> &keyCache() {
  // Built on the first call and kept until the process ends. There is no lock, so loads and saves
  // have to run on one thread.
  static QHash<QString, QString> cache;
  return cache;
}

// Missing text and text of spaces alone both come out empty, so a single isEmpty() covers the two
// cases.
QString trimmedText(const JsonReader &fields, const char *key) {
  return fields.textOr(key, QString()).trimmed();
}

std::optional<QByteArray> readFileIfAny(const QString &path) {
  // An absent file means an empty list to the callers, so a file that exists but cannot be opened
  // throws instead of looking absent.
  if (!QFileInfo::exists(path))
    return std::nullopt;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly))
    throw OstrelError(QStringLiteral("Не удалось прочитать %1: %2").arg(path, file.errorString()));
  return file.readAll();
}

// Deletes through the event loop: the reply's own signals may still be on the stack when the
// waiting code resumes.
struct DeleteLater {
  void operator()(QObject *object) const { object->deleteLater(); }
};

// Trimming comes first, so leading blanks do not use up the length.
QString cut(const QString &text, qsizetype length) {
  return text.trimmed().left(length);
}

// One timer guards both phases of the request. With the default limits the head gets 20000 + 20000
// = 40000 ms, then the timer restarts with 20000 ms for the body as a whole, not for each piece of
// it.
QCoro::Task<QByteArray> getWithin(QNetworkRequest request, ProviderFetchLimits limits) {
  // The reply is a child of this manager, so it needs no deletion of its own, and the manager has
  // to live until the last use of the reply.
  const std::unique_ptr<QNetworkAccessManager, DeleteLater> network(new QNetworkAccessManager);
  QPointer<QNetworkReply> reply = network->get(request);
  bool timedOut = false;
  QTimer timer;
  timer.setSingleShot(true);
  QObject::connect(&timer, &QTimer::timeout, reply.data(), [reply, &timedOut] {
    // Set before the abort, so that the resumed code can tell its own timeout from another network
    // failure.
    timedOut = true;
    // abort() emits the finished signal directly, which would resume the coroutine, and let it
    // destroy the timer, inside the timer's own handler. Queuing lets the handler return first.
    QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
  });
  // The head has the connection's and its own limit; the body starts its own once the head is in.
  QObject::connect(reply.data(), &QNetworkReply::metaDataChanged, &timer,
                   [&timer, limits] { timer.start(limits.body); });
  timer.start(limits.connect + limits.head);
  co_await reply.data();
  timer.stop();
  // Has to come before the status check: a reply aborted in the middle of its body already carries
  // a status such as 200 and would pass for a complete answer.
  if (timedOut)
    throw OstrelError(QStringLiteral("нет ответа за 20 с — проверьте сеть/VPN"));
  const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  if (!status.isValid()) {
    const QNetworkReply::NetworkError error = reply->error();
    // Codes below the content range are the connection's own: no HTTP answer came.
    if (error != QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied)
      throw OstrelError(QStringLiteral("сервер недоступен: ") + reply->errorString());
    // Left for failures outside the connection range, such as an unknown protocol (301, above
    // ContentAccessDenied at 201), where the reply's own text says more.
    throw OstrelError(reply->errorString());
  }
  const QByteArray body = reply->readAll();
  // The status decides, not reply->error(), so the server's explanation can be quoted: 299 still
  // passes, 404 becomes "HTTP 404: " and up to 200 characters of the body.
  if (status.toInt() > 299)
    throw OstrelError(
        QStringLiteral("HTTP %1: %2").arg(status.toInt()).arg(cut(QString::fromUtf8(body), 200)));
  co_return body;
}

} // namespace

// Lets a path that begins with "/" be appended without doubling the slash. Just one goes: "x//"
// becomes "x/".
QString ModelProvider::normalizedBaseURL() const {
  return baseURL.endsWith(u'/') ? baseURL.chopped(1) : baseURL;
}

ModelProvider ModelProvider::fromJson(const Json &object) {
  const JsonReader fields(object, QStringLiteral("providers.json entry"));
  ModelProvider provider;
  provider.id = trimmedText(fields, "id");
  provider.name = trimmedText(fields, "name");
  // An entry without a kind counts as openai-compatible. An unknown kind is kept as it stands and
  // is reported later by providerRunnerConflict.
  provider.kind = fields.textOr("kind", kOpenAiCompatible);
  provider.baseURL = trimmedText(fields, "baseURL");
  provider.apiKey = trimmedText(fields, "apiKey");
  const auto models = object.find("models");
  if (models != object.end() && !models->is_null()) {
    if (!models->is_array())
      throw TypeFailure(QStringLiteral("providers.json entry: key \"models\" must be a list, got %1")
                            .arg(QString::fromLatin1(models->type_name())));
    // Items that are not text and blank names are passed over, so ["a", 5, " "] gives just "a";
    // only a "models" that is no list at all fails the entry.
    for (const Json &model : *models) {
      if (!model.is_string())
        continue;
      const QString name = fromJsonText(model).trimmed();
      if (!name.isEmpty())
        provider.models.append(name);
    }
  }
  return provider;
}

Json ModelProvider::toJson() const {
  Json entry = {{"id", toJsonText(id)},
                {"name", toJsonText(name)},
                {"kind", toJsonText(kind)},
                {"baseURL", toJsonText(baseURL)}};
  // Leaving the member out loses nothing, as fromJson reads a missing list as an empty one.
  if (!models.isEmpty()) {
    Json list = Json::array();
    for (const QString &model : models)
      list.push_back(toJsonText(model));
    entry["models"] = std::move(list);
  }
  return entry;
}

// Load, save and removal all build the name here. Changing the prefix would leave the keys stored
// so far out of reach.
QString providerApiKeyName(const QString &id) {
  return QStringLiteral("ostrel.provider.apiKey.") + id;
}

QString providersFilePath() {
  return agentsDir() + QStringLiteral("/providers.json");
}

QList<ModelProvider> providersFromJson(const QByteArray &text) {
  // The last argument turns parse exceptions off: broken text yields a discarded value, which is
  // no object and so ends in the empty list below.
  const Json file = Json::parse(text.constBegin(), text.constEnd(), nullptr, false);
  if (!file.is_object())
    return {};
  const auto list = file.find("providers");
  if (list == file.end() || list->is_null())
    return {};
  if (!list->is_array())
    throw TypeFailure(QStringLiteral("providers.json: key \"providers\" must be a list, got %1")
                          .arg(QString::fromLatin1(list->type_name())));
  QList<ModelProvider> providers;
  for (const Json &item : *list) {
    if (!item.is_object())
      continue;
    // Tested before the entry is read in full, so an entry without an id is skipped even when its
    // "models" has a type that fromJson would refuse.
    if (trimmedText(JsonReader(item, QStringLiteral("providers.json entry")), "id").isEmpty())
      continue;
    providers.append(ModelProvider::fromJson(item));
  }
  return providers;
}

// The path is copied into the coroutine, but the storage is held by reference and must outlive the
// task.
QCoro::Task<QList<ModelProvider>> loadProvidersFrom(QString path, SecretStore &secrets) {
  const auto text = readFileIfAny(path);
  if (!text)
    co_return QList<ModelProvider>();
  QList<ModelProvider> providers = providersFromJson(*text);
  // One warning stands for the whole load, however many keys fail.
  bool failureLogged = false;
  for (ModelProvider &provider : providers) {
    const QString keyName = providerApiKeyName(provider.id);
    // Without a usable keychain (a headless machine) a key that cannot be read counts as none
    // stored: the file's legacy key, if any, serves, and the bot can still start.
    try {
      // A stored key wins over the one from the file, which stays in place when nothing is stored.
      if (const std::optional<QString> stored = co_await secrets.read(keyName))
        provider.apiKey = *stored;
    } catch (const SecretStoreError &error) {
      if (!failureLogged)
        qWarning().noquote() << QStringLiteral("providers: %1 — keys that cannot be read count as not stored")
                                    .arg(error.message());
      failureLogged = true;
    }
    // Runs after a failed read too; the cache then holds the file's legacy key or an empty text.
    keyCache().insert(provider.id, provider.apiKey);
  }
  co_return providers;
}

QCoro::Task<QList<ModelProvider>> loadProviders(SecretStore &secrets) {
  return loadProvidersFrom(providersFilePath(), secrets);
}

QCoro::Task<QList<ModelProvider>> loadProviders() {
  return loadProviders(SecretStore::instance());
}

QList<ModelProvider> loadProvidersSync() {
  const auto text = readFileIfAny(providersFilePath());
  if (!text)
    return {};
  QList<ModelProvider> providers = providersFromJson(*text);
  for (ModelProvider &provider : providers) {
    // A cached empty key counts as known and also replaces the file's legacy key.
    const auto cached = keyCache().constFind(provider.id);
    if (cached != keyCache().constEnd())
      provider.apiKey = *cached;
  }
  return providers;
}

QCoro::Task<ModelProvider> loadProvider(QString id, SecretStore &secrets) {
  // Loads the whole list, so the keys of the other providers are read and cached as well. With
  // duplicate ids the first in file order wins.
  const QList<ModelProvider> providers = co_await loadProviders(secrets);
  for (const ModelProvider &provider : providers) {
    if (provider.id == id)
      co_return provider;
  }
  throw OstrelError(
      QStringLiteral("Провайдер «%1» не найден в %2 — выберите провайдера в настройках бота или "
                     "создайте его заново (Настройки → Боты → Провайдеры).")
          .arg(id, providersFilePath()));
}

QCoro::Task<ModelProvider> loadProvider(QString id) {
  return loadProvider(std::move(id), SecretStore::instance());
}

// The order of steps limits what a failure can do: a throw while keys are stored or deleted leaves
// the file and the cache as they were, though keys already handled keep their new state.
QCoro::Task<> saveProvidersTo(QString path, QList<ModelProvider> providers, SecretStore &secrets) {
  const QString folder = QFileInfo(path).absolutePath();
  if (!QDir().mkpath(folder))
    throw OstrelError(QStringLiteral("Не удалось создать папку %1").arg(folder));

  // Ids of the file as it stands, to drop the keys of providers taken out of the list. A file
  // that cannot be read as a list of providers has none worth keeping keys for.
  QSet<QString> dropped;
  try {
    if (const auto text = readFileIfAny(path)) {
      for (const ModelProvider &old : providersFromJson(*text))
        dropped.insert(old.id);
    }
  } catch (const TypeFailure &) {
  }

  Json entries = Json::array();
  for (const ModelProvider &provider : providers) {
    // What remains in the set at the end is gone from the list: with a, b, c in the file and a, c
    // to save, only b is left.
    dropped.remove(provider.id);
    const QString keyName = providerApiKeyName(provider.id);
    // An emptied key has to be deleted from the storage, since a leftover would be laid over the
    // entry again at the next load.
    if (provider.apiKey.isEmpty()) {
      co_await secrets.remove(keyName);
    } else {
      co_await secrets.write(keyName, provider.apiKey);
    }
    entries.push_back(provider.toJson());
  }
  // Done while the file still names these providers: if a deletion fails, the next save finds the
  // ids there again and retries.
  for (const QString &id : std::as_const(dropped)) {
    const QString keyName = providerApiKeyName(id);
    co_await secrets.remove(keyName);
  }

  const Json file = {{"providers", std::move(entries)}};
  writeOwnerOnlyFile(path, QByteArray::fromStdString(file.dump(2)));
  // The cache follows only after the file is written, so a failed save does not show its keys in
  // loadProvidersSync.
  for (const QString &id : std::as_const(dropped))
    keyCache().remove(id);
  for (const ModelProvider &provider : providers)
    keyCache().insert(provider.id, provider.apiKey);
}

QCoro::Task<> saveProviders(QList<ModelProvider> providers, SecretStore &secrets) {
  return saveProvidersTo(providersFilePath(), std::move(providers), secrets);
}

QCoro::Task<> saveProviders(QList<ModelProvider> providers) {
  return saveProviders(std::move(providers), SecretStore::instance());
}

// The kind is matched exactly. "anthropic" goes with claude alone, "openai-compatible" with any
// runner but claude, and an unknown kind is refused whatever the runner.
std::optional<QString> providerRunnerConflict(const QString &kind, const QString &runner, bool ru) {
  if (kind == kOpenAiCompatible) {
    if (runner == u"claude")
      return ru ? QStringLiteral(
                      "claude работает по протоколу Anthropic — возьмите провайдера типа «anthropic» "
                      "или уберите провайдера у бота")
                : QStringLiteral("claude speaks the Anthropic protocol — pick a provider of type “anthropic” "
                                 "or remove the bot's provider");
    return std::nullopt;
  }
  if (kind == kAnthropic) {
    if (runner == u"claude")
      return std::nullopt;
    return (ru ? QStringLiteral("раннер %1 понимает только openai-совместимые провайдеры")
               : QStringLiteral("runner %1 understands only openai-compatible providers"))
        .arg(runner);
  }
  return ru ? QStringLiteral("неизвестный тип провайдера") : QStringLiteral("unknown provider type");
}

QCoro::Task<QStringList> fetchProviderModels(ModelProvider provider, ProviderFetchLimits limits) {
  const bool anthropic = provider.kind == kAnthropic;
  // The base URL must carry its version part for an openai-compatible provider, as "x/v1" becomes
  // "x/v1/models"; for anthropic "/v1" is added here, so "x" is enough.
  QNetworkRequest request(QUrl(provider.normalizedBaseURL() +
                               (anthropic ? QStringLiteral("/v1/models") : QStringLiteral("/models"))));
  if (anthropic) {
    // Without a key no authorization header is sent at all, in either protocol, so an endpoint
    // that asks for none can still be used.
    if (!provider.apiKey.isEmpty())
      request.setRawHeader("x-api-key", provider.apiKey.toUtf8());
    // The Anthropic API requires this header on its requests, with or without a key.
    request.setRawHeader("anthropic-version", "2023-06-01");
  } else if (!provider.apiKey.isEmpty()) {
    request.setRawHeader("Authorization", "Bearer " + provider.apiKey.toUtf8());
  }
  const QByteArray body = co_await getWithin(request, limits);

  // Decoding first turns invalid UTF-8 into replacement characters, so the parser and the quoted
  // error text see the same valid text.
  const QString text = QString::fromUtf8(body);
  const std::optional<Json> parsed = parseOutsideJson(text.toUtf8());
  if (!parsed)
    throw OstrelError(QStringLiteral("ответ не JSON: ") + cut(text, 100));
  const Json &answer = *parsed;
  // Points into `parsed`, which must stay unchanged until the loop below is done.
  const Json *list = nullptr;
  if (answer.is_object()) {
    // A list under "data" is preferred; if "data" is absent or something else, "models" is tried.
    // A bare top-level list is not accepted.
    const auto data = answer.find("data");
    if (data != answer.end() && data->is_array())
      list = &*data;
    else if (const auto models = answer.find("models"); models != answer.end())
      list = &*models;
  }
  if (!list || !list->is_array())
    throw OstrelError(QStringLiteral("в ответе нет списка моделей"));

  QStringList ids;
  for (const Json &item : *list) {
    if (!item.is_object())
      continue;
    // Without the flag an item is kept and with false it is left out. Any other type fails the
    // whole fetch, not just this item.
    if (const auto supported = item.find("supported_in_api"); supported != item.end()) {
      if (!supported->is_boolean())
        throw TypeFailure(
            QStringLiteral("model list item: key \"supported_in_api\" must be true or false, got %1")
                .arg(QString::fromLatin1(supported->type_name())));
      if (!supported->get<bool>())
        continue;
    }
    const JsonReader fields(item, QStringLiteral("model list item"));
    const std::optional<QString> givenId = fields.optionalText("id");
    // "slug" stands in only when there is no "id": a blank "id" is not replaced, and the item is
    // dropped.
    const QString id = (givenId ? *givenId : fields.textOr("slug", QString())).trimmed();
    if (!id.isEmpty())
      ids.append(id);
  }
  // Compares by character code, so "B" comes before "a"; equal ids stay in the list.
  ids.sort();
  co_return ids;
}

} // namespace ostrel
