/*
 * Drops usage events: the readiness check is false, and names and parameters are ignored.
 */
#include "app/local/ostrel_event.h"

namespace ostrel {

bool pushServiceReady() {
  return false;
}

void ostrelEvent() {
  if (!pushServiceReady())
    return;
}

void ostrelEvent(const QString &name, const QVariantMap &parameters) {
  Q_UNUSED(name);
  Q_UNUSED(parameters);
  ostrelEvent();
}

} // namespace ostrel
