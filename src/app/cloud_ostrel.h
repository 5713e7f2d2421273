#pragma once

#include "shared/ostrel.h"

namespace ostrel {

// The process-wide REST client, created at its first use with the base URL of that moment,
// the stored sign-in token and the live socket's current connection id; owned by the
// application object, which must exist at the first use.
Ostrel &cloudOstrel();

} // namespace ostrel
