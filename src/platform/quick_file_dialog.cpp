#include "platform/quick_file_dialog.h"

#include "platform/quick_window.h"

#include <QCoro/QCoroSignal>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QUrl>

namespace ostrel {
namespace {

// The dialog reports both outcomes through one signal, so one awaiter hears either.
const QByteArray kDialogQml = R"(
import QtQuick
import QtQuick.Dialogs
FileDialog {
  signal finished(bool accepted, list<url> files)
  fileMode: FileDialog.OpenFiles
  onAccepted: finished(true, selectedFiles)
  onRejected: finished(false, [])
}
)";

} // namespace

// Hears the dialog's one outcome, or the end of the dialog itself.
class FileDialogWaiter : public QObject {
  Q_OBJECT

public:
  std::optional<QStringList> files;

public slots:
  void finish(bool accepted, const QList<QUrl> &chosen) {
    if (accepted) {
      QStringList paths;
      for (const QUrl &url : chosen) {
        if (url.isLocalFile())
          paths.append(url.toLocalFile());
      }
      files = paths;
    }
    emit finished();
  }
  void gone() { emit finished(); }

signals:
  void finished();
};

QCoro::Task<std::optional<QStringList>> chooseFilesInQuickWindow(bool imagesOnly) {
  QQuickWindow *window = visibleQuickWindow();
  if (!window)
    co_return std::nullopt;
  QQmlComponent component(qmlEngine(window));
  component.setData(kDialogQml, QUrl(QStringLiteral("qrc:/ostrel/platform/FileDialog.qml")));
  QVariantMap properties{
      {QStringLiteral("parentWindow"), QVariant::fromValue(static_cast<QWindow *>(window))}};
  if (imagesOnly) {
    properties.insert(QStringLiteral("nameFilters"),
                      QStringList{QStringLiteral("Images (*.png *.jpg *.jpeg *.gif *.webp *.bmp *.heic)")});
  }
  // Owned by the window, so closing the app ends the dialog and the wait with it.
  QPointer<QObject> dialog = component.createWithInitialProperties(properties);
  if (!dialog)
    co_return std::nullopt;
  dialog->setParent(window);
  dialog->setObjectName(kQuickFileDialogName);

  FileDialogWaiter waiter;
  QObject::connect(dialog, SIGNAL(finished(bool, QList<QUrl>)), &waiter, SLOT(finish(bool, QList<QUrl>)));
  QObject::connect(dialog, &QObject::destroyed, &waiter, &FileDialogWaiter::gone);
  QMetaObject::invokeMethod(dialog, "open");
  co_await qCoro(&waiter, &FileDialogWaiter::finished);
  if (dialog)
    dialog->deleteLater();
  co_return std::optional<QStringList>(waiter.files);
}

} // namespace ostrel

#include "quick_file_dialog.moc"
