#pragma once

#include "shared/utils/json.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

namespace ostrel {

class SecretStore;

// A model endpoint a bot's coding assistant can run against instead of its own account.
struct ModelProvider {
  QString id;
  QString name;
  QString kind; // "openai-compatible" or "anthropic"
  QString baseURL;
  QString apiKey; // possibly empty; never written to "providers.json"
  QStringList models;

  // baseURL without one trailing "/".
  QString normalizedBaseURL() const;

  // One entry of "providers.json"; apiKey is the entry's own legacy "apiKey", if any. Throws
  // TypeFailure for a member of the wrong JSON type.
  static ModelProvider fromJson(const Json &object);
  // The entry as written: no key, "models" only when there are some.
  Json toJson() const;

  friend bool operator==(const ModelProvider &, const ModelProvider &) = default;
};

// The secure storage key that holds a provider's API key.
QString providerApiKeyName(const QString &id);

// The bots folder + "/providers.json".
QString providersFilePath();

// The entries of one file's text, in file order, with the keys the file itself carries. Text
// that is not a JSON object gives none; a "providers" that is not a list, or a member of the
// wrong type, throws TypeFailure.
QList<ModelProvider> providersFromJson(const QByteArray &text);

// Waits for the providers of the file at `path` (none when it does not exist), each with its
// key from the secure storage, else the file's legacy key.
QCoro::Task<QList<ModelProvider>> loadProvidersFrom(QString path, SecretStore &secrets);
QCoro::Task<QList<ModelProvider>> loadProviders(SecretStore &secrets);
QCoro::Task<QList<ModelProvider>> loadProviders();

// The providers of providersFilePath() read at once, for building a screen. The secure storage
// cannot be read synchronously, so the keys come from those seen by the last asynchronous load
// or save, else from the file's legacy "apiKey".
QList<ModelProvider> loadProvidersSync();

// Waits for the first provider with exactly this id; fails with OstrelError when there is none.
QCoro::Task<ModelProvider> loadProvider(QString id, SecretStore &secrets);
QCoro::Task<ModelProvider> loadProvider(QString id);

// Waits until every key is in the secure storage and the file at `path` holds the list. A key
// that cannot be stored fails the save before the file is touched. The keys of providers no
// longer listed are deleted.
QCoro::Task<> saveProvidersTo(QString path, QList<ModelProvider> providers, SecretStore &secrets);
QCoro::Task<> saveProviders(QList<ModelProvider> providers, SecretStore &secrets);
QCoro::Task<> saveProviders(QList<ModelProvider> providers);

// Why a provider of this kind cannot serve this runner, or none when it can; in Russian, as the
// engine's errors are, unless `ru` is false (a screen shown in English).
std::optional<QString> providerRunnerConflict(const QString &kind, const QString &runner, bool ru = true);

// How long the model list fetch waits for each step.
struct ProviderFetchLimits {
  std::chrono::milliseconds connect{20000};
  std::chrono::milliseconds head{20000};
  std::chrono::milliseconds body{20000};
};

// Waits for the provider's model ids, sorted. Fails with OstrelError whose text is meant for
// the user: an HTTP failure, a body that is not JSON or holds no list, no answer in time, an
// unreachable server.
QCoro::Task<QStringList> fetchProviderModels(ModelProvider provider, ProviderFetchLimits limits = {});

} // namespace ostrel
