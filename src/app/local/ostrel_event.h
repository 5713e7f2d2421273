#pragma once

#include <QString>
#include <QVariantMap>

namespace ostrel {

// Whether the push-messaging and analytics service is up. It never comes up on
// this host, so usage events are never recorded.
bool pushServiceReady();

// Records a usage event when that service is ready.
void ostrelEvent();
// The same for a named event with its parameters.
void ostrelEvent(const QString &name, const QVariantMap &parameters);

} // namespace ostrel
