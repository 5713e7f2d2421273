/*
 * Opens a QML file dialog over the visible window and suspends the coroutine until it is answered.
 * The waiter turns acceptance, rejection and the dialog's destruction into one signal, and only
 * acceptance sets its file list, so the other two give an empty optional.
 */
#include "platform/quick_file_dialog.h"

#include "platform/quick_component.h"
#include "platform/quick_window.h"

#include <QCoro/QCoroSignal>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QUrl>

namespace ostrel {
// Hears the dialog's one outcome, or the end of the dialog itself.
class FileDialogWaiter : public QObject {
  Q_OBJECT

public:
  std::optional<QStringList> files;

  explicit FileDialogWaiter(QObject *dialog) : m_dialog(dialog) {}

public slots:
  void accept() {
    QStringList paths;
    for (const QUrl &url : m_dialog->property("selectedFiles").value<QList<QUrl>>()) {
      if (url.isLocalFile())
        paths.append(url.toLocalFile());
    }
    // Set even when no chosen URL was local: an accepted dialog then gives an empty list, not
    // none.
    files = paths;
    emit finished();
  }
  void end() { emit finished(); }

signals:
  void finished();

private:
  QPointer<QObject> m_dialog;
};

QCoro::Task<std::optional<QStringList>> chooseFilesInQuickWindow(bool imagesOnly) {
  QQuickWindow *window = visibleQuickWindow();
  if (!window)
    co_return std::nullopt;
  QQmlComponent component(qmlEngine(window), QUrl(QStringLiteral("qrc:/ostrel/platform/FileDialog.qml")));
  QVariantMap properties{
      {QStringLiteral("parentWindow"), QVariant::fromValue(static_cast<QWindow *>(window))}};
  if (imagesOnly) {
    properties.insert(QStringLiteral("nameFilters"),
                      QStringList{QStringLiteral("Images (*.png *.jpg *.jpeg *.gif *.webp *.bmp *.heic)")});
  }
  // Owned by the window, so closing the app ends the dialog and the wait with it.
  QPointer<QObject> dialog = createFromReadyComponent(component, properties);
  if (!dialog)
    co_return std::nullopt;
  dialog->setParent(window);
  dialog->setObjectName(kQuickFileDialogName);

  // Both outcomes and the dialog's end wake the one awaiter.
  FileDialogWaiter waiter(dialog);
  // The dialog's type comes from QML and is known here only as a QObject, so its signals are
  // connected by name.
  QObject::connect(dialog, SIGNAL(accepted()), &waiter, SLOT(accept()));
  QObject::connect(dialog, SIGNAL(rejected()), &waiter, SLOT(end()));
  QObject::connect(dialog, &QObject::destroyed, &waiter, &FileDialogWaiter::end);
  // Opened only after the connections are made, so that no outcome is missed.
  QMetaObject::invokeMethod(dialog, "open");
  co_await qCoro(&waiter, &FileDialogWaiter::finished);
  // Null when the dialog's own destruction ended the wait.
  if (dialog)
    dialog->deleteLater();
  co_return std::optional<QStringList>(waiter.files);
}

} // namespace ostrel

#include "quick_file_dialog.moc"
