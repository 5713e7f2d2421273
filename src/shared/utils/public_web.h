#pragma once

#include <QString>

namespace ostrel {

// Scheme and host of the service's web pages, without a trailing "/". Fixed in the app:
// OSTREL_API_URL moves only the API, while mention, task and stop links keep pointing here.
QString publicWebAddress();

} // namespace ostrel
