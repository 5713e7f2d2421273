/*
 * Routes each data call to the cloud client or to local mode's API, and throws rather than fall
 * back to the cloud while that API is absent.
 */
#include "app/current_ostrel.h"

#include "app/cloud_ostrel.h"
#include "app/local/local_mode.h"
#include "shared/utils/errors.h"

namespace ostrel {

OstrelApi &ostrel(const LocalMode &localMode, OstrelApi &cloud) {
  if (!localMode.active())
    return cloud;
  if (LocalOstrel *api = localMode.api())
    return *api;
  throw StateError(QStringLiteral(
      "the replica's data API does not exist yet: its owner is not known before the first fill"));
}

OstrelApi &ostrel() {
  return ostrel(LocalMode::instance(), cloudOstrel());
}

} // namespace ostrel
