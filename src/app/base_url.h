#pragma once

#include <QString>

namespace ostrel {

// The service the app talks to when OSTREL_API_URL is not set: its public web address.
QString defaultOstrelBaseUrl();

// The service's base URL, read afresh on every call: OSTREL_API_URL as it stands (even
// empty) when it is set, else defaultOstrelBaseUrl().
QString ostrelBaseUrl();

} // namespace ostrel
