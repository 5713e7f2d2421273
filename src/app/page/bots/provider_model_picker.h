#pragma once

#include "agent/providers.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

namespace ostrel {

class SecretStore;

// What the picker reports to its owner: the provider (empty for none), the trimmed model (empty
// for the runner's default) and whether the owner may save it.
struct ProviderModelChoice {
  Q_GADGET
  Q_PROPERTY(QString providerId MEMBER providerId)
  Q_PROPERTY(QString model MEMBER model)
  Q_PROPERTY(bool valid MEMBER valid)

public:
  QString providerId;
  QString model;
  bool valid = false;

  bool operator==(const ProviderModelChoice &) const = default;
};

// The model OpenCode is given by default when its own list offers it.
inline const QString kDefaultOpenCodeModel = QStringLiteral("zai-coding-plan/glm-5.3");
// The item of the provider's model list that switches to typing the id.
inline const QString kManualModelItem = QStringLiteral("__manual__");

// The choice of an optional model provider and a model for one runner. Its form follows the
// choice: a red line when the provider's protocol cannot serve the runner; without a provider
// OpenCode's own list or a free text field; with one the provider's fetched list (with a manual
// entry) or a text field. Every change is reported through `choiceChanged`; a fetched list is
// also stored as that provider's cached models in "providers.json".
class ProviderModelPicker : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString runner READ runner WRITE setRunner NOTIFY runnerChanged)
  Q_PROPERTY(QStringList runnerModels READ runnerModels WRITE setRunnerModels NOTIFY stateChanged)
  Q_PROPERTY(QVariantList providerItems READ providerItems NOTIFY stateChanged)
  Q_PROPERTY(int providerIndex READ providerIndex NOTIFY stateChanged)
  Q_PROPERTY(QString form READ form NOTIFY stateChanged)
  Q_PROPERTY(QString conflictText READ conflictText NOTIFY stateChanged)
  Q_PROPERTY(QString fetchErrorText READ fetchErrorText NOTIFY stateChanged)
  Q_PROPERTY(QVariantList modelItems READ modelItems NOTIFY stateChanged)
  Q_PROPERTY(int modelIndex READ modelIndex NOTIFY stateChanged)
  Q_PROPERTY(QString fieldLabel READ fieldLabel NOTIFY stateChanged)
  Q_PROPERTY(QString modelText READ modelText NOTIFY stateChanged)
  Q_PROPERTY(bool valid READ valid NOTIFY stateChanged)
  Q_PROPERTY(ostrel::ProviderModelChoice choice READ choice NOTIFY stateChanged)

public:
  // QML's: the app's secure storage, limits as the app uses them.
  explicit ProviderModelPicker(QObject *parent = nullptr);
  ProviderModelPicker(SecretStore &secrets, ProviderFetchLimits limits, QObject *parent = nullptr);
  ~ProviderModelPicker() override;

  // The parameters; read before start(). QML sets the providers with reloadProviders().
  void setProviders(QList<ModelProvider> providers);
  Q_INVOKABLE void reloadProviders();
  Q_INVOKABLE void setInitial(const QString &providerId, const QString &model);
  QString runner() const { return m_runner; }
  // After start() a new runner runs the runner change: OpenCode without a provider and a model
  // gets the default model when its list has it.
  void setRunner(const QString &runner);
  QStringList runnerModels() const { return m_runnerModels; }
  void setRunnerModels(const QStringList &models);

  // The picker is shown: the cached models of the initial provider, its fetch, and the first
  // report one step later.
  Q_INVOKABLE void start();

  // "" for no provider.
  Q_INVOKABLE void pickProvider(const QString &id);
  // An item of modelItems: a model, "" for the runner's default, or kManualModelItem.
  Q_INVOKABLE void chooseModel(const QString &value);
  Q_INVOKABLE void setModelText(const QString &text);

  // Derived values.
  const ModelProvider *provider() const;
  std::optional<QString> conflict() const;
  bool valid() const;
  ProviderModelChoice choice() const;

  // What QML draws: "conflict", "runnerList", "runnerField", "loading", "providerField" or
  // "providerList".
  QString form() const;
  QVariantList providerItems() const;
  int providerIndex() const;
  QString conflictText() const;
  QString fetchErrorText() const;
  // {value, label, tone ("", "secondary", "tertiary"), mono} for the two drop-downs.
  QVariantList modelItems() const;
  int modelIndex() const;
  QString fieldLabel() const;
  QString modelText() const { return m_modelText; }
  bool manual() const { return m_manual; }
  bool loading() const { return m_loading; }
  const std::optional<QStringList> &providerModels() const { return m_providerModels; }

signals:
  void runnerChanged();
  void stateChanged();
  void choiceChanged(const ostrel::ProviderModelChoice &choice);

private:
  void report();
  void loadModelsDetached();
  QCoro::Task<> loadModels();
  // The fetched list into "providers.json" for that provider only, as the file stands now.
  QCoro::Task<> storeModels(QString providerId, QStringList models);

  SecretStore &m_secrets;
  ProviderFetchLimits m_limits;
  QList<ModelProvider> m_providers;
  QString m_runner = QStringLiteral("claude");
  QStringList m_runnerModels;
  std::optional<QString> m_selected;
  QString m_modelText;
  bool m_manual = false;
  std::optional<QStringList> m_providerModels;
  std::optional<QString> m_fetchError;
  bool m_loading = false;
  bool m_started = false;
  // Counts the fetches: only the latest one's result may show.
  int m_fetch = 0;
  std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
  QMetaObject::Connection m_languageChange;
};

} // namespace ostrel
