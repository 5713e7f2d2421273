/*
 * Picks the interface language and builds the texts that depend on a count. `chooseLanguage` sets
 * the starting language of the one shared `ActiveLocalizations`, whose flag decides which of two
 * constant text objects `current` returns. C++ reaches that object through `tr` and `pick`, QML
 * through the singleton from `create`, so both follow the same switch.
 */
#include "app/l10n/app_localizations.h"

#include <QLocale>
#include <QQmlEngine>

namespace ostrel {

PluralCategory pluralCategory(const QString &localeName, qint64 count) {
  if (count == 1)
    return PluralCategory::one;
  if (localeName != QStringLiteral("ru"))
    return PluralCategory::other;
  // Russian goes by the last digit, except for 11 to 14: 21 is `one` and 22 `few`, but 11 and 12
  // are `many`. The sign is dropped first, as % keeps it.
  const qint64 last = (count < 0 ? -count : count) % 10;
  const qint64 lastTwo = (count < 0 ? -count : count) % 100;
  if (last == 1 && lastTwo != 11)
    return PluralCategory::one;
  if (last >= 2 && last <= 4 && (lastTwo < 12 || lastTwo > 14))
    return PluralCategory::few;
  return PluralCategory::many;
}

QString AppLocalizationsEn::boardParticipants(qint64 count) const {
  return pluralCategory(localeName(), count) == PluralCategory::one
             ? QStringLiteral("1 participant")
             : QString::number(count) + QStringLiteral(" participants");
}

QString AppLocalizationsEn::syncChipPending(qint64 count) const {
  return QString::number(count) + QStringLiteral(" waiting for network");
}

QString AppLocalizationsRu::boardParticipants(qint64 count) const {
  switch (pluralCategory(localeName(), count)) {
  case PluralCategory::one:
    // The number is printed, not a fixed 1, since 21 and 101 land here too.
    return QString::number(count) + QStringLiteral(" участник");
  case PluralCategory::few:
    return QString::number(count) + QStringLiteral(" участника");
  case PluralCategory::many:
  case PluralCategory::other:
    break;
  }
  return QString::number(count) + QStringLiteral(" участников");
}

QString AppLocalizationsRu::syncChipPending(qint64 count) const {
  return QString::number(count) + (pluralCategory(localeName(), count) == PluralCategory::one
                                       ? QStringLiteral(" ждёт сети")
                                       : QStringLiteral(" ждут сети"));
}

QString chooseLanguage(const QStringList &uiLanguages) {
  for (const QString &tag : uiLanguages) {
    // QLocale reduces a tag to its language, so "de-DE", "ru-RU", "en-US" gives "ru". An empty
    // list falls through to English.
    const QLocale::Language language = QLocale(tag).language();
    if (language == QLocale::English)
      return QStringLiteral("en");
    if (language == QLocale::Russian)
      return QStringLiteral("ru");
  }
  return QStringLiteral("en");
}

ActiveLocalizations::ActiveLocalizations(const QStringList &uiLanguages, QObject *parent)
    : QObject(parent), m_ru(chooseLanguage(uiLanguages) == QStringLiteral("ru")) {}

ActiveLocalizations &ActiveLocalizations::instance() {
  static ActiveLocalizations localizations(QLocale::system().uiLanguages());
  return localizations;
}

ActiveLocalizations *ActiveLocalizations::create(QQmlEngine *, QJSEngine *) {
  ActiveLocalizations *const localizations = &instance();
  // The instance is a function's static, so the QML engine must not delete it.
  QQmlEngine::setObjectOwnership(localizations, QQmlEngine::CppOwnership);
  return localizations;
}

// The reference stays valid after a switch but keeps its old language; fetch it anew after
// `changed`.
const AppLocalizations &ActiveLocalizations::current() const {
  static const AppLocalizationsEn en;
  static const AppLocalizationsRu ru;
  if (m_ru)
    return ru;
  return en;
}

void ActiveLocalizations::setRu(bool ru) {
  if (ru == m_ru)
    return;
  // Stored before the signal, so that slots already read the new language.
  m_ru = ru;
  emit changed();
}

const AppLocalizations &tr() {
  return ActiveLocalizations::instance().current();
}

QString pick(const QString &ru, const QString &en) {
  return tr().isRu() ? ru : en;
}

} // namespace ostrel
