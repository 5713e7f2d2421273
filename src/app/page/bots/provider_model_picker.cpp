/*
 * Keeps the provider and model chosen for a runner, and derives from them the form to show, its
 * items and whether the choice is valid. User choices end in `report`, which signals both a redraw
 * and the new choice, while `setProviders`, `setInitial` and `setRunnerModels` signal the redraw
 * alone. `start` and `pickProvider` may begin a model fetch, whose result is shown only if
 * `m_fetch` and the selected id have not moved on. A fetched list is also written to the secret
 * store, where it serves as the fallback for a later failed fetch.
 */
#include "app/page/bots/provider_model_picker.h"

#include "app/l10n/app_localizations.h"
#include "platform/secret_store.h"
#include "shared/utils/run_detached.h"

#include <QTimer>

namespace ostrel {
namespace {

QVariantMap item(const QString &value, const QString &label, const QString &tone = QString(),
                 bool mono = true) {
  return QVariantMap{{QStringLiteral("value"), value},
                     {QStringLiteral("label"), label},
                     {QStringLiteral("tone"), tone},
                     {QStringLiteral("mono"), mono}};
}

} // namespace

ProviderModelPicker::ProviderModelPicker(QObject *parent)
    : ProviderModelPicker(SecretStore::instance(), ProviderFetchLimits{}, parent) {}

ProviderModelPicker::ProviderModelPicker(SecretStore &secrets, ProviderFetchLimits limits, QObject *parent)
    : QObject(parent), m_secrets(secrets), m_limits(limits) {
  m_languageChange = connect(&ActiveLocalizations::instance(), &ActiveLocalizations::changed, this,
                             &ProviderModelPicker::stateChanged);
}

// Coroutines and the start timer hold their own copy of the `m_alive` pointer, so they can still
// read the flag after this object is gone.
ProviderModelPicker::~ProviderModelPicker() {
  *m_alive = false;
  disconnect(m_languageChange);
}

void ProviderModelPicker::setProviders(QList<ModelProvider> providers) {
  m_providers = std::move(providers);
  emit stateChanged();
}

void ProviderModelPicker::reloadProviders() {
  setProviders(loadProvidersSync());
}

void ProviderModelPicker::setInitial(const QString &providerId, const QString &model) {
  m_selected = providerId.isEmpty() ? std::nullopt : std::optional<QString>(providerId);
  m_modelText = model;
  emit stateChanged();
}

void ProviderModelPicker::setRunner(const QString &runner) {
  if (runner == m_runner)
    return;
  m_runner = runner;
  emit runnerChanged();
  if (!m_started) {
    emit stateChanged();
    return;
  }
  // The default fills only a blank model and only when the runner's list already has it, so
  // `setRunnerModels` must come before this call for it to apply.
  if (!m_selected && runner == QStringLiteral("opencode") && m_modelText.trimmed().isEmpty() &&
      m_runnerModels.contains(kDefaultOpenCodeModel))
    m_modelText = kDefaultOpenCodeModel;
  report();
}

void ProviderModelPicker::setRunnerModels(const QStringList &models) {
  if (models == m_runnerModels)
    return;
  m_runnerModels = models;
  emit stateChanged();
}

void ProviderModelPicker::start() {
  if (m_started)
    return;
  m_started = true;
  // A provider without a base URL is not asked for models: `m_providerModels` stays empty and the
  // model is typed by hand.
  if (const ModelProvider *chosen = provider(); chosen && !chosen->baseURL.isEmpty()) {
    m_providerModels = chosen->models.isEmpty() ? std::nullopt : std::optional<QStringList>(chosen->models);
    loadModelsDetached();
  }
  // The owner hears the first choice once the picker is drawn.
  const std::shared_ptr<bool> alive = m_alive;
  QTimer::singleShot(0, this, [this, alive] {
    if (*alive)
      report();
  });
}

void ProviderModelPicker::pickProvider(const QString &id) {
  m_selected = id.isEmpty() ? std::nullopt : std::optional<QString>(id);
  m_providerModels.reset();
  m_fetchError.reset();
  m_manual = false;
  m_modelText.clear();
  // A fetch for the provider chosen before shows nothing now.
  ++m_fetch;
  // Cleared here because an outdated fetch returns before it reaches its own reset of the flag.
  m_loading = false;
  // With a provider found, this report carries an empty model and is therefore not valid until a
  // model is picked or typed.
  report();
  if (const ModelProvider *chosen = provider(); chosen && !chosen->baseURL.isEmpty())
    loadModelsDetached();
}

// The manual item is a command, not a model id: the text stays as it was, so typing goes on from
// the last choice. Manual entry then lasts until `pickProvider` is called.
void ProviderModelPicker::chooseModel(const QString &value) {
  if (value == kManualModelItem)
    m_manual = true;
  else
    m_modelText = value;
  report();
}

void ProviderModelPicker::setModelText(const QString &text) {
  if (text == m_modelText)
    return;
  m_modelText = text;
  report();
}

// The pointer leads into `m_providers` and must not be kept across `setProviders` or a suspension.
// An id missing from the list gives null, and the form then acts as if no provider were chosen.
const ModelProvider *ProviderModelPicker::provider() const {
  if (!m_selected)
    return nullptr;
  for (const ModelProvider &candidate : m_providers)
    if (candidate.id == *m_selected)
      return &candidate;
  return nullptr;
}

std::optional<QString> ProviderModelPicker::conflict() const {
  const ModelProvider *chosen = provider();
  return chosen ? providerRunnerConflict(chosen->kind, m_runner) : std::nullopt;
}

// A provider needs a model that is not blank, so "  " fails. Without a provider an empty model is
// valid and leaves the runner its own default.
bool ProviderModelPicker::valid() const {
  if (conflict())
    return false;
  return !(provider() && m_modelText.trimmed().isEmpty());
}

ProviderModelChoice ProviderModelPicker::choice() const {
  return ProviderModelChoice{
      .providerId = m_selected.value_or(QString()), .model = m_modelText.trimmed(), .valid = valid()};
}

// The order of the tests matters: a conflict hides everything else, and the fetch state counts
// only with a provider. With no provider, `opencode` and a filled runner list give `runnerList`;
// another runner gives `runnerField`.
QString ProviderModelPicker::form() const {
  if (conflict())
    return QStringLiteral("conflict");
  if (!provider())
    return m_runner == QStringLiteral("opencode") && !m_runnerModels.isEmpty()
               ? QStringLiteral("runnerList")
               : QStringLiteral("runnerField");
  if (m_loading)
    return QStringLiteral("loading");
  if (m_manual || !m_providerModels || m_providerModels->isEmpty())
    return QStringLiteral("providerField");
  return QStringLiteral("providerList");
}

QVariantList ProviderModelPicker::providerItems() const {
  QVariantList items{
      item(QString(),
           pick(QStringLiteral("Без провайдера (по умолчанию)"), QStringLiteral("No provider (default)")),
           QStringLiteral("secondary"), false)};
  for (const ModelProvider &candidate : m_providers)
    items.append(item(candidate.id, candidate.name + QStringLiteral(" (") + candidate.id + u')'));
  return items;
}

// Row 0 is the entry without a provider, so position 2 in `m_providers` is row 3.
int ProviderModelPicker::providerIndex() const {
  if (!provider())
    return 0;
  for (qsizetype i = 0; i < m_providers.size(); ++i)
    if (m_providers[i].id == *m_selected)
      return int(i) + 1;
  return 0;
}

QString ProviderModelPicker::conflictText() const {
  const ModelProvider *chosen = provider();
  const bool ru = ActiveLocalizations::instance().ru();
  const std::optional<QString> why =
      chosen ? providerRunnerConflict(chosen->kind, m_runner, ru) : std::nullopt;
  if (!why)
    return {};
  const QString name = chosen->name;
  return pick(QStringLiteral("Провайдер «") + name + QStringLiteral("» несовместим с раннером ") + m_runner +
                  QStringLiteral(": ") + *why,
              QStringLiteral("Provider “") + name + QStringLiteral("” is incompatible with runner ") +
                  m_runner + QStringLiteral(": ") + *why);
}

QString ProviderModelPicker::fetchErrorText() const {
  if (!m_fetchError || form() == QStringLiteral("loading") || !provider())
    return {};
  return pick(QStringLiteral("Список моделей не получен: ") + *m_fetchError +
                  QStringLiteral(". Можно ввести id модели вручную."),
              QStringLiteral("Could not fetch models: ") + *m_fetchError +
                  QStringLiteral(". You can still type the model id manually."));
}

QVariantList ProviderModelPicker::modelItems() const {
  const QString shown = form();
  QVariantList items;
  const QStringList models =
      shown == QStringLiteral("runnerList") ? m_runnerModels : m_providerModels.value_or(QStringList());
  if (shown == QStringLiteral("runnerList"))
    items.append(
        item(QString(),
             pick(QStringLiteral("по умолчанию (клиент раннера)"), QStringLiteral("default (runner's own)")),
             QStringLiteral("secondary"), false));
  else if (shown != QStringLiteral("providerList"))
    return {};
  // A model outside the list gets its own row, so `modelIndex` can still find it. For models a and
  // b with the text c, `providerList` shows c (?), a, b and the manual item.
  if (!m_modelText.isEmpty() && !models.contains(m_modelText))
    items.append(item(m_modelText, m_modelText + QStringLiteral(" (?)")));
  for (const QString &model : models)
    items.append(item(model, model));
  if (shown == QStringLiteral("providerList"))
    items.append(item(kManualModelItem,
                      pick(QStringLiteral("Ввести вручную…"), QStringLiteral("Enter manually…")),
                      QStringLiteral("tertiary"), false));
  return items;
}

int ProviderModelPicker::modelIndex() const {
  const QVariantList items = modelItems();
  // An empty model matches only the default row of `runnerList`; in `providerList` it gives -1, so
  // nothing is selected.
  for (qsizetype i = 0; i < items.size(); ++i)
    if (items[i].toMap().value(QStringLiteral("value")).toString() == m_modelText &&
        (!m_modelText.isEmpty() || form() == QStringLiteral("runnerList")))
      return int(i);
  return -1;
}

QString ProviderModelPicker::fieldLabel() const {
  if (form() == QStringLiteral("providerField"))
    return pick(QStringLiteral("id модели у провайдера"), QStringLiteral("provider model id"));
  return pick(QStringLiteral("Модель (необязательно)"), QStringLiteral("Model (optional)"));
}

void ProviderModelPicker::report() {
  emit stateChanged();
  emit choiceChanged(choice());
}

void ProviderModelPicker::loadModelsDetached() {
  runDetached(loadModels(), QStringLiteral("model list of a provider"));
}

QCoro::Task<> ProviderModelPicker::loadModels() {
  const ModelProvider *chosen = provider();
  if (!chosen)
    co_return;
  // Copied because `m_providers` can be replaced while the fetch is suspended.
  const ModelProvider fetched = *chosen;
  const int fetch = ++m_fetch;
  const std::shared_ptr<bool> alive = m_alive;
  m_loading = true;
  m_fetchError.reset();
  emit stateChanged();
  std::optional<QStringList> models;
  QString failure;
  try {
    models = co_await fetchProviderModels(fetched, m_limits);
  } catch (const std::exception &error) {
    failure = QString::fromUtf8(error.what());
  }
  if (!*alive)
    co_return;
  // The id is compared as well, since `setInitial` changes the selection without raising
  // `m_fetch`.
  const bool current = fetch == m_fetch && m_selected == fetched.id;
  if (models) {
    if (current)
      m_providerModels = *models;
    // A list that arrives too late to be shown is still stored for its own provider.
    co_await storeModels(fetched.id, *models);
    // Storing suspends again, so the selection is checked anew before the loading state ends.
    if (!*alive || fetch != m_fetch || m_selected != fetched.id)
      co_return;
  } else if (current) {
    m_fetchError = failure;
    // After a failure the models known before the fetch are offered beside the error text; with
    // none the form becomes a text field.
    m_providerModels = fetched.models.isEmpty() ? std::nullopt : std::optional<QStringList>(fetched.models);
  }
  if (!current)
    co_return;
  m_loading = false;
  report();
}

QCoro::Task<> ProviderModelPicker::storeModels(QString providerId, QStringList models) {
  const std::shared_ptr<bool> alive = m_alive;
  try {
    SecretStore &secrets = m_secrets;
    // The stored list is read afresh and only this provider's models are replaced, so other edits
    // saved meanwhile are kept.
    QList<ModelProvider> stored = co_await loadProviders(secrets);
    const auto it = std::find_if(stored.begin(), stored.end(),
                                 [&](const ModelProvider &candidate) { return candidate.id == providerId; });
    // A provider deleted meanwhile stays deleted.
    if (it == stored.end())
      co_return;
    it->models = models;
    co_await saveProviders(stored, secrets);
    if (!*alive)
      co_return;
    for (ModelProvider &own : m_providers)
      if (own.id == providerId)
        own.models = models;
  } catch (const std::exception &) {
    // The cache is a convenience: the fetched list is shown all the same.
  }
}

} // namespace ostrel
