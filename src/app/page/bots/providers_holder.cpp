/*
 * Lists, adds, edits, checks and deletes the stored model providers, and supplies the templates
 * and the id and address rules for them. The section draws from a snapshot that reload() reads.
 * Saves and deletes do not write that snapshot: they load the stored list again, change one entry
 * in it, write it back and then lead to a new reload(). Each edit dialog has its own values
 * object, made before the dialog shows and released after it, whose `saved` signal refreshes the
 * section. Coroutines here can outlive their object, so after a wait they test a QPointer or use
 * local copies.
 */
#include "app/page/bots/providers_holder.h"

#include "app/agent_host/mac_bot_files.h"
#include "app/kit/app_overlay.h"
#include "app/kit/dialog_seam.h"
#include "app/kit/save_button_holder.h"
#include "app/l10n/app_localizations.h"
#include "platform/secret_store.h"
#include "shared/utils/run_detached.h"

#include <QPointer>
#include <QUrl>

namespace ostrel {
namespace {

// The values of `kind` that the templates use. The first is also the kind of a new provider, and
// the header repeats its text as the default of m_kind, so the two must stay equal.
const QString kOpenAi = QStringLiteral("openai-compatible");
const QString kAnthropic = QStringLiteral("anthropic");

} // namespace

// Built on the first call and kept until the program ends, so references into it stay valid.
// presetItems() and pickPreset() share its order: the index of a drop-down line is the index here.
// The last entry has an empty base URL, which save() refuses until the user fills it in.
const QList<ProviderPreset> &providerPresets() {
  static const QList<ProviderPreset> presets{
      {QStringLiteral("OpenRouter"), kOpenAi, QStringLiteral("https://openrouter.ai/api/v1"),
       QStringLiteral("сотни моделей одним ключом")},
      {QStringLiteral("Ollama (локально)"), kOpenAi, QStringLiteral("http://localhost:11434/v1"),
       QStringLiteral("ключ не нужен")},
      {QStringLiteral("LM Studio (локально)"), kOpenAi, QStringLiteral("http://localhost:1234/v1"),
       QStringLiteral("ключ не нужен")},
      {QStringLiteral("vLLM (свой сервер)"), kOpenAi, QStringLiteral("http://localhost:8000/v1"),
       QStringLiteral("ключ опционален")},
      {QStringLiteral("Groq"), kOpenAi, QStringLiteral("https://api.groq.com/openai/v1"),
       QStringLiteral("быстрый инференс open-моделей")},
      {QStringLiteral("DeepSeek"), kOpenAi, QStringLiteral("https://api.deepseek.com/v1"),
       QStringLiteral("антропик-эндпоинт для claude: /anthropic")},
      {QStringLiteral("Z.AI GLM (Codex)"), kOpenAi, QStringLiteral("https://api.z.ai/api/v1"),
       QStringLiteral("раннер codex — Responses API; ключ из Personal Coding Plan")},
      {QStringLiteral("Z.AI GLM (Claude)"), kAnthropic, QStringLiteral("https://api.z.ai/api/anthropic"),
       QStringLiteral("раннер claude; ключ из Personal Coding Plan")},
      {QStringLiteral("Z.AI GLM (OpenCode)"), kOpenAi, QStringLiteral("https://api.z.ai/api/coding/paas/v4"),
       QStringLiteral("раннер opencode — Chat Completions; ключ из Personal Coding Plan")},
      {QStringLiteral("Moonshot Kimi"), kOpenAi, QStringLiteral("https://api.moonshot.ai/v1"),
       QStringLiteral("антропик-эндпоинт для claude: /anthropic")},
      {QStringLiteral("xAI (Grok)"), kOpenAi, QStringLiteral("https://api.x.ai/v1"), QString()},
      {QStringLiteral("Mistral"), kOpenAi, QStringLiteral("https://api.mistral.ai/v1"), QString()},
      {QStringLiteral("Together"), kOpenAi, QStringLiteral("https://api.together.xyz/v1"), QString()},
      {QStringLiteral("Fireworks"), kOpenAi, QStringLiteral("https://api.fireworks.ai/inference/v1"),
       QString()},
      {QStringLiteral("Корпоративный шлюз"), kOpenAi, QString(),
       QStringLiteral("baseURL и ключ — у администратора шлюза; формат openai-совместимый")},
  };
  return presets;
}

// For example "My GLM (2)" gives "my-glm-2": the space and the bracket before the 2 make one dash,
// and the closing bracket makes none.
QString freeProviderId(const QString &name, const QList<ModelProvider> &providers) {
  QString base;
  bool gap = false;
  for (const QChar c : name.toLower()) {
    if ((c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9')) {
      // The dash is written only once another usable character arrives, so a run of skipped
      // characters gives a single dash and the id neither starts nor ends with one.
      if (gap && !base.isEmpty())
        base += u'-';
      base += c;
      gap = false;
    } else {
      gap = true;
    }
  }
  // Reached by an empty name, but also by one written wholly in Cyrillic or in punctuation.
  if (base.isEmpty())
    base = QStringLiteral("provider");
  const auto taken = [&](const QString &id) {
    return std::any_of(providers.begin(), providers.end(),
                       [&](const ModelProvider &p) { return p.id == id; });
  };
  QString id = base;
  // The plain id counts as the first, so numbering starts at 2: with "local" and "local-2" taken
  // the result is "local-3".
  for (int n = 2; taken(id); ++n)
    id = base + u'-' + QString::number(n);
  return id;
}

bool isProviderBaseUrl(const QString &url) {
  const QUrl parsed(url, QUrl::StrictMode);
  const QString scheme = parsed.scheme().toLower();
  return parsed.isValid() && (scheme == QStringLiteral("http") || scheme == QStringLiteral("https")) &&
         !parsed.host().isEmpty();
}

QString deleteProviderQuestion(const ModelProvider &provider, const QStringList &botFolders) {
  QString question = pick(QStringLiteral("Удалить провайдера ") + provider.name + u'?',
                          QStringLiteral("Delete provider ") + provider.name + u'?');
  // Without bots the question stands alone; otherwise a second paragraph warns about their runs.
  // Bots that use the provider do not prevent its deletion.
  if (botFolders.isEmpty())
    return question;
  const QString names = botFolders.join(QStringLiteral(", "));
  return question + QStringLiteral("\n\n") +
         pick(QStringLiteral("На него ссылаются боты: ") + names +
                  QStringLiteral(". Прогоны будут падать с ошибкой «провайдер не найден», пока им не выберут "
                                 "другого."),
              QStringLiteral("Bots referencing it: ") + names +
                  QStringLiteral(". Their runs will fail with “provider not found” until you pick another "
                                 "provider for them."));
}

// --- ProvidersSection ---

ProvidersSection::ProvidersSection(QObject *parent)
    : ProvidersSection(SecretStore::instance(), AppOverlay::instance(), nullptr, ProviderFetchLimits{},
                       parent) {}

// The list is read synchronously here, so the rows are filled before anyone can ask for them.
ProvidersSection::ProvidersSection(SecretStore &secrets, Feedback &feedback, DialogSeam *dialogs,
                                   ProviderFetchLimits limits, QObject *parent)
    : ScreenHolder(parent), m_secrets(secrets), m_feedback(feedback), m_dialogs(dialogs), m_limits(limits) {
  if (!m_dialogs)
    m_ownDialogs = std::make_unique<QuickDialogSeam>(this, this);
  reload();
}

// Closes while the members of this class still exist; in the base destructor they would already be
// gone.
ProvidersSection::~ProvidersSection() {
  close();
}

// The constructor makes m_ownDialogs exactly when m_dialogs is null, so one of the two is there to
// return.
DialogSeam &ProvidersSection::dialogs() {
  return m_dialogs ? *m_dialogs : *m_ownDialogs;
}

// The API key is left out of the rows; of the cached models only their number is passed on.
QVariantList ProvidersSection::rows() const {
  QVariantList rows;
  for (const ModelProvider &provider : m_providers)
    rows.append(QVariantMap{{QStringLiteral("id"), provider.id},
                            {QStringLiteral("name"), provider.name},
                            {QStringLiteral("kind"), provider.kind},
                            {QStringLiteral("baseURL"), provider.baseURL},
                            {QStringLiteral("cached"), int(provider.models.size())}});
  return rows;
}

// Replaces the whole snapshot. It is also the slot for ProviderEditHolder::saved, which can arrive
// late, hence the test for a closed section.
void ProvidersSection::reload() {
  if (isClosed())
    return;
  m_providers = loadProvidersSync();
  emit stateChanged();
}

// Returns a copy, so a reload() during a dialog cannot pull the provider away from the coroutine
// that uses it.
std::optional<ModelProvider> ProvidersSection::byId(const QString &id) const {
  for (const ModelProvider &provider : m_providers)
    if (provider.id == id)
      return provider;
  return std::nullopt;
}

void ProvidersSection::edit(const QString &id) {
  if (isClosed())
    return;
  // The lambda takes its values as parameters and captures nothing: parameters are copied into the
  // coroutine's frame, while captures would go with the temporary lambda at the first suspension.
  runDetached(
      [](QPointer<ProvidersSection> self, std::optional<ModelProvider> provider) -> QCoro::Task<> {
        if (self)
          co_await self->editProvider(provider);
      }(this, id.isEmpty() ? std::nullopt : byId(id)),
      QStringLiteral("providers: edit"));
}

void ProvidersSection::remove(const QString &id) {
  if (isClosed())
    return;
  // Unlike edit(), an unknown id does nothing here, since there is no provider to ask about.
  if (std::optional<ModelProvider> provider = byId(id))
    runDetached(
        [](QPointer<ProvidersSection> self, ModelProvider provider) -> QCoro::Task<> {
          // A failure to load or save the list becomes an alert, shown only while the section is
          // still open.
          try {
            if (self)
              co_await self->confirmDeleteProvider(provider);
          } catch (const std::exception &error) {
            if (self && !self->isClosed())
              self->m_feedback.alert(pick(QStringLiteral("Не удалось!"), QStringLiteral("Failed")),
                                     QString::fromUtf8(error.what()));
          }
        }(this, *provider),
        QStringLiteral("providers: delete"));
}

QCoro::Task<bool> ProvidersSection::editProvider(std::optional<ModelProvider> provider) {
  // The section is the parent, so destroying it during the dialog deletes the values too; the
  // QPointer then reads as null after the wait.
  const QPointer<ProviderEditHolder> values = new ProviderEditHolder(m_secrets, m_feedback, m_limits, this);
  values->setProvider(std::move(provider));
  // Every save that lands is read, also one that the secure storage held up until after Cancel,
  // Escape or a press outside had closed the dialog.
  connect(values, &ProviderEditHolder::saved, this, &ProvidersSection::reload);
  DialogRequest request{.component = kProviderEditDialog};
  request.properties.insert(QStringLiteral("holder"), QVariant::fromValue(values.data()));
  const QVariant answer = co_await dialogs().show(std::move(request));
  // Released, not deleted: a save may still be running in the values object, and release() then
  // waits for its end.
  if (values)
    values->release();
  // A dialog that closes without an answer gives an invalid QVariant, which converts to false.
  co_return answer.toBool();
}

QCoro::Task<bool> ProvidersSection::confirmDeleteProvider(ModelProvider provider) {
  const QPointer<ProvidersSection> self(this);
  QStringList folders;
  for (const MacBot &bot : botsUsingProvider(provider.id))
    folders.append(bot.name);
  DialogRequest request{.component = kProviderDeleteDialog};
  request.properties.insert(QStringLiteral("question"), deleteProviderQuestion(provider, folders));
  const QVariant answer = co_await dialogs().show(std::move(request));
  // Past this point the section is not needed: the deletion runs to its end even if the section
  // goes away meanwhile.
  if (!answer.toBool() || !self)
    co_return false;
  // Taken as a local reference because `this` may be gone after the next wait. The storage itself
  // has to outlive the operation.
  SecretStore &secrets = m_secrets;
  // Loaded anew instead of taken from m_providers, so that changes stored while the question was
  // open are not overwritten by the older snapshot.
  QList<ModelProvider> stored = co_await loadProviders(secrets);
  stored.removeIf([&](const ModelProvider &candidate) { return candidate.id == provider.id; });
  co_await saveProviders(stored, secrets);
  if (self)
    self->reload();
  co_return true;
}

// --- ProviderEditHolder ---

ProviderEditHolder::ProviderEditHolder(SecretStore &secrets, Feedback &feedback, ProviderFetchLimits limits,
                                       QObject *parent)
    : ScreenHolder(parent), m_secrets(secrets), m_feedback(feedback), m_limits(limits) {
  // checkSuccess() and saveError() choose their language each time they are read, so a repeated
  // signal is enough to redraw them.
  connect(&ActiveLocalizations::instance(), &ActiveLocalizations::changed, this, [this] {
    if (!isClosed())
      emit stateChanged();
  });
}

// The count is optional so that an endpoint listing 0 models differs from one not checked yet,
// which shows nothing.
QString ProviderEditHolder::checkSuccess() const {
  if (!m_checkedCount)
    return {};
  const QString count = QString::number(*m_checkedCount);
  return pick(QStringLiteral("Моделей: ") + count + QStringLiteral(" — ключ работает"),
              QStringLiteral("Models: ") + count + QStringLiteral(" — the key works"));
}

// Only the reason is stored; the wording is made on reading and so follows a change of language.
QString ProviderEditHolder::saveError() const {
  switch (m_saveError) {
  case SaveError::none:
    return {};
  case SaveError::missingValue:
    return pick(QStringLiteral("Заполните название и Base URL"),
                QStringLiteral("Fill in the name and Base URL"));
  case SaveError::notAWebAddress:
    return pick(QStringLiteral("Base URL должен быть http(s)-адресом"),
                QStringLiteral("Base URL must be an http(s) URL"));
  }
  return {};
}

// m_provider stays as it was handed in: it tells save() which id to keep, while the user edits the
// copies. The models are copied as well, so a save without a check keeps the cached list.
void ProviderEditHolder::setProvider(std::optional<ModelProvider> provider) {
  m_provider = std::move(provider);
  m_name = m_provider ? m_provider->name : QString();
  m_kind = m_provider ? m_provider->kind : kOpenAi;
  m_baseURL = m_provider ? m_provider->baseURL : QString();
  m_apiKey = m_provider ? m_provider->apiKey : QString();
  m_models = m_provider ? m_provider->models : QStringList();
  emit stateChanged();
}

// A template without a remark shows its base URL after the dash instead.
QVariantList ProviderEditHolder::presetItems() const {
  QVariantList items;
  for (const ProviderPreset &preset : providerPresets())
    items.append(preset.name + QStringLiteral(" — ") +
                 (preset.remark.isEmpty() ? preset.baseURL : preset.remark));
  return items;
}

// Keeps the text exactly as typed; check() and save() trim their own copies, so spaces do not
// vanish from the field during typing.
void ProviderEditHolder::setName(const QString &name) {
  m_name = name;
  emit stateChanged();
}

void ProviderEditHolder::setKind(const QString &kind) {
  m_kind = kind;
  emit stateChanged();
}

void ProviderEditHolder::setBaseURL(const QString &url) {
  m_baseURL = url;
  emit stateChanged();
}

void ProviderEditHolder::setApiKey(const QString &key) {
  m_apiKey = key;
  emit stateChanged();
}

// An index outside the list, such as the -1 of a drop-down without a selection, changes nothing.
void ProviderEditHolder::pickPreset(int index) {
  if (index < 0 || index >= providerPresets().size())
    return;
  const ProviderPreset &preset = providerPresets().at(index);
  m_preset = index;
  m_name = preset.name;
  m_kind = preset.kind;
  m_baseURL = preset.baseURL;
  emit stateChanged();
}

QCoro::Task<> ProviderEditHolder::check() {
  // One check at a time: a second press during a fetch is ignored.
  if (isClosed() || m_checking)
    co_return;
  const QPointer<ProviderEditHolder> self(this);
  m_checking = true;
  emit stateChanged();
  // Taken before the wait, so edits made during the fetch do not reach it. A provider that is not
  // stored yet has no id and goes by "check".
  ModelProvider probe{.id = m_provider ? m_provider->id : QStringLiteral("check"),
                      .name = m_name.trimmed().isEmpty() ? QStringLiteral("check") : m_name.trimmed(),
                      .kind = m_kind,
                      .baseURL = m_baseURL.trimmed(),
                      .apiKey = m_apiKey.trimmed()};
  std::optional<QStringList> models;
  QString failure;
  try {
    models = co_await fetchProviderModels(probe, m_limits);
  } catch (const std::exception &error) {
    failure = QString::fromUtf8(error.what());
  }
  // The dialog may have closed during the fetch; its result is then dropped.
  if (!self || self->isClosed())
    co_return;
  if (models) {
    // Kept here for save() to write along with the other values. A failed check leaves the earlier
    // list in place.
    m_models = *models;
    m_checkError.reset();
    m_checkedCount = models->size();
  } else {
    m_checkError = failure;
    m_checkedCount.reset();
  }
  m_checking = false;
  emit stateChanged();
}

// Fetch errors are caught inside check() and shown in the dialog, so the detached run has none of
// them to report.
void ProviderEditHolder::checkFromDialog() {
  if (!isClosed())
    runDetached(check(), QStringLiteral("providers: check"));
}

QCoro::Task<bool> ProviderEditHolder::save() {
  const QPointer<ProviderEditHolder> self(this);
  const QString name = m_name.trimmed();
  const QString baseURL = m_baseURL.trimmed();
  if (name.isEmpty() || baseURL.isEmpty()) {
    m_saveError = SaveError::missingValue;
    emit stateChanged();
    co_return false;
  }
  // Only a web address: the runners are pointed at it with the key.
  if (!isProviderBaseUrl(baseURL)) {
    m_saveError = SaveError::notAWebAddress;
    emit stateChanged();
    co_return false;
  }
  // Clears the message of an earlier attempt. Failures from here on are raised to the caller and
  // do not appear as a save error.
  m_saveError = SaveError::none;
  emit stateChanged();
  SecretStore &secrets = m_secrets;
  // Everything the save needs is copied before the first wait, so later steps read no members and
  // typing cannot change what is written.
  const ModelProvider saved{.id = QString(),
                            .name = name,
                            .kind = m_kind,
                            .baseURL = baseURL,
                            .apiKey = m_apiKey.trimmed(),
                            .models = m_models};
  // An edited provider keeps its id even when renamed, so bots that refer to it still find it.
  const std::optional<QString> editedId = m_provider ? std::optional(m_provider->id) : std::nullopt;
  QList<ModelProvider> stored = co_await loadProviders(secrets);
  ModelProvider entry = saved;
  // A new id is chosen against the list just loaded, not the section's snapshot, so it is free
  // among what is really stored.
  entry.id = editedId ? *editedId : freeProviderId(name, stored);
  // For a new provider this removes nothing, as its id is free. An edited one is taken out and
  // appended, which moves it to the end of the list.
  stored.removeIf([&](const ModelProvider &candidate) { return candidate.id == entry.id; });
  stored.append(entry);
  co_await saveProviders(stored, secrets);
  co_return true;
}

void ProviderEditHolder::saveFromDialog(SaveButtonHolder *button) {
  if (isClosed() || !button)
    return;
  button->press(m_feedback, this, [this]() -> QCoro::Task<> {
    const QPointer<ProviderEditHolder> self(this);
    // Set before the wait, so that a release() during the save leaves the object alive.
    m_saving = true;
    std::exception_ptr failure;
    bool done = false;
    try {
      done = co_await save();
    } catch (...) {
      // Held back so that the clean-up below runs after a failure too; it is rethrown at the end
      // for the button to report.
      failure = std::current_exception();
    }
    if (self) {
      self->m_saving = false;
      // A release() during the save has not closed the object, so a save that ends after the
      // dialog still sends the signal.
      if (done && !self->isClosed())
        emit self->saved();
      // Deleted from the event loop: the button's alert of a failure, which follows at once,
      // shows while the values live unclosed.
      if (self->m_released)
        self->deleteLater();
    }
    if (failure)
      std::rethrow_exception(failure);
  });
}

// Whichever comes last deletes the object: this call when no save runs, otherwise the end of
// saveFromDialog(), which sees m_released.
void ProviderEditHolder::release() {
  m_released = true;
  if (m_saving)
    return;
  close();
  deleteLater();
}

} // namespace ostrel
