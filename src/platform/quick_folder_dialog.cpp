/*
 * Opens a QML folder dialog over the visible window, ties a background to its path bar and
 * suspends the coroutine until the dialog finishes or is destroyed. The waiter joins both into one
 * signal and holds a folder only when a local one was chosen.
 */
#include "platform/quick_folder_dialog.h"

#include "platform/quick_component.h"
#include "platform/quick_window.h"

#include <QCoro/QCoroSignal>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QUrl>

namespace ostrel {
namespace {

// Searches depth first and matches by class name, so the bar's C++ type is not needed here; null
// when the tree has no such item.
QQuickItem *findPathBar(QQuickItem *item) {
  if (item->inherits("QQuickFolderBreadcrumbBar"))
    return item;
  for (QQuickItem *child : item->childItems())
    if (QQuickItem *bar = findPathBar(child))
      return bar;
  return nullptr;
}

// Binds the shown dialog's path bar background for as long as the dialog lives.
void colourPathBar(QQuickWindow *window, QObject *dialog) {
  QQuickItem *bar = findPathBar(window->contentItem());
  // Without a background item there is nothing to bind to, and the dialog stays as it is.
  if (!bar || !bar->property("background").value<QQuickItem *>())
    return;
  QQmlComponent component(qmlEngine(window),
                          QUrl(QStringLiteral("qrc:/ostrel/platform/PathBarBackground.qml")));
  QObject *binding = createFromReadyComponent(component, {{QStringLiteral("bar"), QVariant::fromValue(bar)}});
  if (binding)
    binding->setParent(dialog);
}

} // namespace

// Hears the dialog's one outcome, or the end of the dialog itself.
class FolderDialogWaiter : public QObject {
  Q_OBJECT

public:
  std::optional<QString> folder;

public slots:
  void finish(const QUrl &chosen) {
    // An empty or non-local URL leaves the folder unset, which the caller sees as no choice.
    if (!chosen.isEmpty() && chosen.isLocalFile())
      folder = chosen.toLocalFile();
    emit finished();
  }
  void gone() { emit finished(); }

signals:
  void finished();
};

QCoro::Task<std::optional<QString>> chooseFolderInQuickWindow() {
  QQuickWindow *window = visibleQuickWindow();
  if (!window)
    co_return std::nullopt;
  QQmlComponent component(qmlEngine(window), QUrl(QStringLiteral("qrc:/ostrel/platform/FolderDialog.qml")));
  // Owned by the window, so closing the app ends the dialog and the wait with it.
  QPointer<QObject> dialog = createFromReadyComponent(
      component, {{QStringLiteral("parentWindow"), QVariant::fromValue(static_cast<QWindow *>(window))}});
  if (!dialog)
    co_return std::nullopt;
  dialog->setParent(window);
  dialog->setObjectName(kQuickFolderDialogName);

  FolderDialogWaiter waiter;
  QObject::connect(dialog, SIGNAL(finished(QUrl)), &waiter, SLOT(finish(QUrl)));
  QObject::connect(dialog, &QObject::destroyed, &waiter, &FolderDialogWaiter::gone);
  QMetaObject::invokeMethod(dialog, "open");
  // Comes after the opening, because the search walks the window's items and the bar must be among
  // them by then.
  colourPathBar(window, dialog);
  co_await qCoro(&waiter, &FolderDialogWaiter::finished);
  // Null when the dialog's destruction ended the wait.
  if (dialog)
    dialog->deleteLater();
  co_return std::optional<QString>(waiter.folder);
}

} // namespace ostrel

#include "quick_folder_dialog.moc"
