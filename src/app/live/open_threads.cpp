/*
 * Gives out one shared set of task ids, made at first use.
 */
#include "app/live/open_threads.h"

namespace ostrel {

OpenThreads &OpenThreads::instance() {
  static OpenThreads threads;
  return threads;
}

} // namespace ostrel
