#include "app/l10n/qt_translations.h"

#include "app/l10n/app_localizations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>

namespace ostrel {

QtTranslations::QtTranslations(ActiveLocalizations &language, QObject *parent)
    : QtTranslations(language, QLibraryInfo::path(QLibraryInfo::TranslationsPath), parent) {}

QtTranslations::QtTranslations(ActiveLocalizations &language, QString folder, QObject *parent)
    : QObject(parent), m_language(language), m_folder(std::move(folder)) {
  connect(&m_language, &ActiveLocalizations::changed, this, &QtTranslations::follow);
  follow();
}

QtTranslations::~QtTranslations() {
  if (m_translator)
    QCoreApplication::removeTranslator(m_translator.get());
}

void QtTranslations::follow() {
  if (m_translator) {
    QCoreApplication::removeTranslator(m_translator.get());
    m_translator.reset();
  }
  // Qt's texts are English as written: only Russian needs a catalogue.
  if (!m_language.ru())
    return;
  auto translator = std::make_unique<QTranslator>();
  // "qt_ru" names the catalogues of every Qt module (qtbase, qtdeclarative, …) and loads them.
  if (!translator->load(QLocale(QLocale::Russian), QStringLiteral("qt"), QStringLiteral("_"), m_folder)) {
    qWarning("Qt's Russian texts not found in %s", qPrintable(m_folder));
    return;
  }
  QCoreApplication::installTranslator(translator.get());
  m_translator = std::move(translator);
}

} // namespace ostrel
