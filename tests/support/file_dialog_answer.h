#pragma once

#include <QFileInfo>
#include <QObject>
#include <QQuickItem>
#include <QQuickWindow>
#include <QUrl>
#include <QVariant>

namespace ostrel::test {

// Picks `file` in the Qt Quick file dialog shown over `window` and presses its Open, as the user
// does: the choice lives in the dialog's own popup, from which the dialog reads it once accepted.
// False when no such popup is shown.
inline bool pickInFileDialog(QQuickWindow *window, const QUrl &file) {
  QList<QQuickItem *> items{window->contentItem()};
  while (!items.isEmpty()) {
    QQuickItem *item = items.takeLast();
    QObject *owner = item->parent();
    if (owner && owner->inherits("QQuickFileDialogImpl") && owner->property("visible").toBool()) {
      owner->setProperty("currentFolder",
                         QVariant::fromValue(QUrl::fromLocalFile(QFileInfo(file.toLocalFile()).path())));
      owner->setProperty("selectedFile", QVariant::fromValue(file));
      return QMetaObject::invokeMethod(owner, "accept");
    }
    items += item->childItems();
  }
  return false;
}

} // namespace ostrel::test
