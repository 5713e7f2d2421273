#pragma once

#include "shared/utils/json.h"

#include <string>
#include <string_view>

namespace ostrel {

// Appends what `value.dump()` gives (and throws where it throws), without the library's decoding of
// every character: text is copied in runs between the escapes the library writes. Text that is not
// valid UTF-8, and every number that is not an integer, is left to the library itself.
void dumpJsonTo(std::string &out, const Json &value);

// Appends the UTF-8 `text` as `Json(text).dump()` writes it, and throws where that throws.
void dumpJsonText(std::string &out, std::string_view text);

} // namespace ostrel
