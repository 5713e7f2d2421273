/*
 * Turns the OSTREL_SUPPORT_EMAIL macro, which must expand to a string literal, into a QString.
 */
#include "app/page/personal/support_address.h"

namespace ostrel {

QString supportEmailAddress() {
  return QStringLiteral(OSTREL_SUPPORT_EMAIL);
}

} // namespace ostrel
