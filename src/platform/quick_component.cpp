/*
 * Creates an object from a QML component that is ready. Both failures end in null and a warning
 * that names the component's URL, so a caller need only check the pointer.
 */
#include "platform/quick_component.h"

#include <QDebug>
#include <QQmlComponent>

namespace ostrel {

QObject *createFromReadyComponent(QQmlComponent &component, const QVariantMap &properties) {
  if (!component.isReady()) {
    qWarning().noquote() << "QML" << component.url().toString() << "did not load:" << component.errorString();
    return nullptr;
  }
  QObject *object = component.createWithInitialProperties(properties);
  if (!object)
    qWarning().noquote() << "QML" << component.url().toString()
                         << "was not created:" << component.errorString();
  return object;
}

} // namespace ostrel
