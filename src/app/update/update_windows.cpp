/*
 * Creates the two update-related pieces of QML: the root window of the update-only app and the
 * dialog for a server notice. Both hand their data over as initial properties, so it is there
 * before the first bindings are evaluated. A failure to load is reported as null for the window
 * and passes silently for the dialog.
 */
#include "app/update/update_windows.h"

#include "app/main_window.h"
#include "app/update/force_update.h"
#include "platform/quick_component.h"

#include <QQmlComponent>
#include <QQuickItem>

#include <memory>

namespace ostrel {

QQuickWindow *loadForceUpdateWindow(QQmlApplicationEngine &engine, const QString &installedVersion) {
  prepareQmlEngine(engine);
  // Has to precede `load`, which creates the root object and applies these properties to it.
  engine.setInitialProperties({{QStringLiteral("version"), installedVersion}});
  engine.load(QUrl(QStringLiteral("qrc:/Ostrel/App/update/qml/ForceUpdateApp.qml")));
  const auto roots = engine.rootObjects();
  // Takes the root loaded last. The result is null, too, when that root is not a `QQuickWindow`.
  return roots.isEmpty() ? nullptr : qobject_cast<QQuickWindow *>(roots.constLast());
}

void showForcePushDialog(QQuickWindow *window, const RemoteForcePush &notice) {
  // A window that was not created by QML has no engine, and then no dialog opens.
  QQmlEngine *const engine = window ? qmlEngine(window) : nullptr;
  if (!engine)
    return;
  QQmlComponent component(engine, QUrl(QStringLiteral("qrc:/Ostrel/App/update/qml/ForcePushDialog.qml")));
  // Held here until the dialog exists, so a failed creation deletes the notice on return.
  auto model = std::make_unique<ForcePushNotice>(notice);
  // This `parent` is the visual one, which places the dialog in the window's content; the
  // `QObject` parent, which governs lifetime, is set separately below.
  QObject *const dialog = createFromReadyComponent(
      component, {{QStringLiteral("notice"), QVariant::fromValue(model.get())},
                  {QStringLiteral("parent"), QVariant::fromValue(window->contentItem())}});
  if (!dialog)
    return;
  // The dialog owns its notice and destroys itself when closed; the window keeps it from the
  // collector meanwhile.
  model.release()->setParent(dialog);
  dialog->setParent(window);
  // QML refuses `destroy()` on an object owned by C++, so the dialog needs this to remove itself.
  QQmlEngine::setObjectOwnership(dialog, QQmlEngine::JavaScriptOwnership);
}

} // namespace ostrel
