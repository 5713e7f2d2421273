#include "app/local/ostrel_event.h"

namespace ostrel {

bool pushServiceReady() {
  return false;
}

void ostrelEvent() {
  if (!pushServiceReady())
    return;
}

} // namespace ostrel
