#pragma once

#include "agent/providers.h"
#include "app/kit/screen_holder.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

namespace ostrel {

class DialogSeam;
class Feedback;
class QuickDialogSeam;
class SaveButtonHolder;
class SecretStore;

inline const QUrl kProviderEditDialog{QStringLiteral("qrc:/Ostrel/App/page/bots/qml/ProviderEditDialog.qml")};
inline const QUrl kProviderDeleteDialog{
    QStringLiteral("qrc:/Ostrel/App/page/bots/qml/ProviderDeleteDialog.qml")};

// A template a new provider starts from.
struct ProviderPreset {
  QString name;
  QString kind;
  QString baseURL;
  QString remark;
};

// The fifteen templates, in the order the drop-down lists them.
const QList<ProviderPreset> &providerPresets();

// The id of a new provider called `name`: its lower-cased runs of a-z and 0-9 joined by "-",
// "provider" when none is left, with "-2", "-3", … until it is not among `providers`.
QString freeProviderId(const QString &name, const QList<ModelProvider> &providers);

// A base URL a provider may be saved with: http or https with a host.
bool isProviderBaseUrl(const QString &url);

// The question before a provider is deleted, naming the folders of this machine's bots that
// use it.
QString deleteProviderQuestion(const ModelProvider &provider, const QStringList &botFolders);

// The model providers section of the bots tab: the list from "providers.json", read when the
// section is first drawn and after each of its own saves and deletes.
class ProvidersSection : public ScreenHolder {
  Q_OBJECT
  QML_ELEMENT
  // {id, name, kind, baseURL, cached (count)} per provider.
  Q_PROPERTY(QVariantList rows READ rows NOTIFY stateChanged)

public:
  // QML's: the app's secure storage, overlay and dialogs over the page.
  explicit ProvidersSection(QObject *parent = nullptr);
  // A null `dialogs` is the section's own seam over the page it lives in.
  ProvidersSection(SecretStore &secrets, Feedback &feedback, DialogSeam *dialogs, ProviderFetchLimits limits,
                   QObject *parent = nullptr);
  ~ProvidersSection() override;

  const QList<ModelProvider> &providers() const { return m_providers; }
  QVariantList rows() const;

  Q_INVOKABLE void reload();
  // The edit dialog for the provider with this id, or for a new one when empty.
  Q_INVOKABLE void edit(const QString &id);
  Q_INVOKABLE void remove(const QString &id);

  // True when the dialog saved. The list is read again after each save of the dialog's values
  // that lands, also one that ends after the dialog has gone.
  QCoro::Task<bool> editProvider(std::optional<ModelProvider> provider);
  // True when the user confirmed and the provider left the file.
  QCoro::Task<bool> confirmDeleteProvider(ModelProvider provider);

signals:
  void stateChanged();

private:
  DialogSeam &dialogs();
  std::optional<ModelProvider> byId(const QString &id) const;

  SecretStore &m_secrets;
  Feedback &m_feedback;
  DialogSeam *m_dialogs;
  ProviderFetchLimits m_limits;
  std::unique_ptr<QuickDialogSeam> m_ownDialogs;
  QList<ModelProvider> m_providers;
};

// The values of one provider edit dialog: a new provider from a template or an existing one,
// its endpoint check and its save. The section makes one for each dialog it opens; they live
// until the dialog has gone and their save, when one runs, has ended.
class ProviderEditHolder : public ScreenHolder {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("The providers section makes the values of each dialog it opens.")
  Q_PROPERTY(bool isNew READ isNew NOTIFY stateChanged)
  Q_PROPERTY(QVariantList presetItems READ presetItems CONSTANT)
  Q_PROPERTY(QString name MEMBER m_name NOTIFY stateChanged)
  Q_PROPERTY(QString kind MEMBER m_kind NOTIFY stateChanged)
  Q_PROPERTY(QString baseURL MEMBER m_baseURL NOTIFY stateChanged)
  Q_PROPERTY(QString apiKey MEMBER m_apiKey NOTIFY stateChanged)
  Q_PROPERTY(int presetIndex READ presetIndex NOTIFY stateChanged)
  Q_PROPERTY(bool checking READ checking NOTIFY stateChanged)
  Q_PROPERTY(QString checkSuccess READ checkSuccess NOTIFY stateChanged)
  Q_PROPERTY(QString checkError READ checkError NOTIFY stateChanged)
  Q_PROPERTY(QString saveError READ saveError NOTIFY stateChanged)

public:
  ProviderEditHolder(SecretStore &secrets, Feedback &feedback, ProviderFetchLimits limits,
                     QObject *parent = nullptr);

  // The provider to edit; none (the default) for a new one.
  void setProvider(std::optional<ModelProvider> provider);

  bool isNew() const { return !m_provider; }
  QVariantList presetItems() const;
  int presetIndex() const { return m_preset; }
  bool checking() const { return m_checking; }
  // In the screen's language as it stands.
  QString checkSuccess() const;
  QString checkError() const { return m_checkError.value_or(QString()); }
  QString saveError() const;
  const QStringList &models() const { return m_models; }
  QString name() const { return m_name; }

  Q_INVOKABLE void setName(const QString &name);
  Q_INVOKABLE void setKind(const QString &kind);
  Q_INVOKABLE void setBaseURL(const QString &url);
  Q_INVOKABLE void setApiKey(const QString &key);
  // A template fills the name, kind and base URL; the key stays.
  Q_INVOKABLE void pickPreset(int index);

  // Fetches the model list of the values as they stand; saves nothing.
  QCoro::Task<> check();
  Q_INVOKABLE void checkFromDialog();
  // True when the provider was saved; false with the save error shown when a value is missing
  // or unusable. Failures of the file or the secure storage are raised.
  QCoro::Task<bool> save();
  // "Сохранить": the save through the button; `saved` follows a save.
  Q_INVOKABLE void saveFromDialog(ostrel::SaveButtonHolder *button);
  // The dialog has gone: closes and deletes the values now, or once the save that runs has
  // ended, so that the save still reports how it ended.
  void release();

signals:
  void stateChanged();
  void saved();

private:
  enum class SaveError { none, missingValue, notAWebAddress };

  SecretStore &m_secrets;
  Feedback &m_feedback;
  ProviderFetchLimits m_limits;
  std::optional<ModelProvider> m_provider;
  QString m_name;
  QString m_kind = QStringLiteral("openai-compatible");
  QString m_baseURL;
  QString m_apiKey;
  int m_preset = -1;
  bool m_checking = false;
  // The count of the last successful check.
  std::optional<qsizetype> m_checkedCount;
  std::optional<QString> m_checkError;
  SaveError m_saveError = SaveError::none;
  QStringList m_models;
  bool m_saving = false;
  bool m_released = false;
};

} // namespace ostrel
