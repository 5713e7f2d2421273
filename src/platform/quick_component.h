#pragma once

#include <QVariantMap>

class QObject;
class QQmlComponent;

namespace ostrel {

// The object of a component that has loaded without error, made with those initial properties;
// null, with the component's errors logged, when it has not loaded or the object fails. Qt 6.4
// crashes when asked to create from a component in error, so every object made from QML in C++
// is made here.
QObject *createFromReadyComponent(QQmlComponent &component, const QVariantMap &properties);

} // namespace ostrel
