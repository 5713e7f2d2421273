#pragma once

#include "app/nav/navigation.h"

#include <QObject>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

class QJSEngine;
class QQmlEngine;

namespace ostrel {

// The app's navigator: over the app's router, its overlay as the feedback (closing the
// popups closes its dialogs), local mode's replica and the home shell's pane opener.
Navigator &appNavigator();

// The file of the screen a route builds, by its page type; a screen not built yet is the
// placeholder that shows its route's parameters.
QUrl pageSource(const QString &page);

// What QML calls to move between screens. A failure reaches the app log, never QML.
class AppNavigation : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON

public:
  static AppNavigation &instance();
  static AppNavigation *create(QQmlEngine *, QJSEngine *);

  Q_INVOKABLE void navigate(const QString &path, bool clearStack = false);
  Q_INVOKABLE void navigateToArchive(const QString &key);
  Q_INVOKABLE void popUntilProjects();
  Q_INVOKABLE void runDeviceCommand(const QString &path);
  Q_INVOKABLE QUrl pageSource(const QString &page) const { return ostrel::pageSource(page); }

private:
  AppNavigation() = default;
};

} // namespace ostrel
