/*
 * Picks the service's base URL, letting an environment variable override the public address
 * without a restart of the lookup.
 */
#include "app/base_url.h"

#include "shared/utils/public_web.h"

#include <QtGlobal>

namespace ostrel {

QString defaultOstrelBaseUrl() {
  return publicWebAddress();
}

QString ostrelBaseUrl() {
  if (qEnvironmentVariableIsSet("OSTREL_API_URL"))
    return qEnvironmentVariable("OSTREL_API_URL");
  return defaultOstrelBaseUrl();
}

} // namespace ostrel
