#pragma once

#include <QObject>
#include <QString>
#include <QTranslator>

#include <memory>

namespace ostrel {

class ActiveLocalizations;

// Qt's own texts (the file dialogs' "Open" and "Cancel", the standard buttons) in the app's
// language: Qt's catalogues for it are installed while it is chosen.
class QtTranslations : public QObject {
  Q_OBJECT

public:
  // From Qt's own translations folder.
  explicit QtTranslations(ActiveLocalizations &language, QObject *parent = nullptr);
  QtTranslations(ActiveLocalizations &language, QString folder, QObject *parent = nullptr);
  ~QtTranslations() override;

  // Whether a catalogue of Qt is installed now.
  bool installed() const { return m_translator != nullptr; }

private:
  void follow();

  ActiveLocalizations &m_language;
  QString m_folder;
  std::unique_ptr<QTranslator> m_translator;
};

} // namespace ostrel
