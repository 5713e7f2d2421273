#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

class QJSEngine;
class QQmlEngine;

namespace ostrel {

// The Unicode CLDR plural categories the two languages use.
enum class PluralCategory { one, few, many, other };

// The category of a whole `count` in the language "en" or "ru"; exactly 1 is
// always `one`.
PluralCategory pluralCategory(const QString &localeName, qint64 count);

// The app's texts of one interface language. Most texts are Russian/English
// pairs picked by `pick`; the plural ones come from here.
class AppLocalizations {
public:
  virtual ~AppLocalizations() = default;

  // "en" or "ru".
  virtual QString localeName() const = 0;
  // The participant count under a board's title.
  virtual QString boardParticipants(qint64 count) const = 0;
  // The sync chip's text for changes not yet sent.
  virtual QString syncChipPending(qint64 count) const = 0;

  bool isRu() const { return localeName() == QStringLiteral("ru"); }
};

class AppLocalizationsEn final : public AppLocalizations {
public:
  QString localeName() const override { return QStringLiteral("en"); }
  QString boardParticipants(qint64 count) const override;
  QString syncChipPending(qint64 count) const override;
};

class AppLocalizationsRu final : public AppLocalizations {
public:
  QString localeName() const override { return QStringLiteral("ru"); }
  QString boardParticipants(qint64 count) const override;
  QString syncChipPending(qint64 count) const override;
};

// The interface language for the system's preferred languages, most preferred
// first: the first that is English or Russian (any region or script), else
// English. Gives "en" or "ru".
QString chooseLanguage(const QStringList &uiLanguages);

// Which of the two languages is active. It starts with the system's choice and
// switches live: every screen that shows texts follows `changed`. QML knows it
// as `AppLocalizations`: `AppLocalizations.ru ? "Поиск" : "Search"`.
class ActiveLocalizations : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(AppLocalizations)
  QML_SINGLETON
  Q_PROPERTY(bool ru READ ru NOTIFY changed)
  Q_PROPERTY(QString localeName READ localeName NOTIFY changed)

public:
  // Starts with `chooseLanguage(uiLanguages)`.
  explicit ActiveLocalizations(const QStringList &uiLanguages, QObject *parent = nullptr);

  // The app's choice, from QLocale::system().uiLanguages().
  static ActiveLocalizations &instance();
  // QML's singleton is the app's instance, owned by C++.
  static ActiveLocalizations *create(QQmlEngine *, QJSEngine *);

  const AppLocalizations &current() const;
  bool ru() const { return m_ru; }
  QString localeName() const { return current().localeName(); }
  // Switches the language; `changed` follows a real switch.
  void setRu(bool ru);

  Q_INVOKABLE QString boardParticipants(qint64 count) const { return current().boardParticipants(count); }
  Q_INVOKABLE QString syncChipPending(qint64 count) const { return current().syncChipPending(count); }

signals:
  void changed();

private:
  bool m_ru = false;
};

// The active localisation object. Inside QObject subclasses call it
// `ostrel::tr()`: QObject::tr would win.
const AppLocalizations &tr();

// `ru` when the active language is Russian, else `en`.
QString pick(const QString &ru, const QString &en);

} // namespace ostrel
