/*
 * Holds one compiled-in address, which no setting read here can change.
 */
#include "shared/utils/public_web.h"

namespace ostrel {

QString publicWebAddress() {
  return QStringLiteral("https://ostrel.app");
}

} // namespace ostrel
