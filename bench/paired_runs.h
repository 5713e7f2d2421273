#pragma once

#include "bench_support.h"
#include "median_reporter.h"

#include <benchmark/benchmark.h>

#include <cstddef>
#include <exception>
#include <iomanip>
#include <iostream>
#include <span>
#include <string>
#include <vector>

namespace ostrel::bench {

// One of our reads and the raw SQL of the same read, with the ratio it should stay within.
struct PairedBenchmark {
  const char *ours;
  void (*oursFn)(benchmark::State &);
  const char *raw;
  void (*rawFn)(benchmark::State &);
  double target;
};

inline void printRatio(const MedianReporter &reporter, const PairedBenchmark &pair) {
  const double o = reporter.median(pair.ours), r = reporter.median(pair.raw);
  std::cout << std::fixed << std::setprecision(3) << pair.ours << " / " << pair.raw
            << " (time): " << (r > 0 ? o / r : 0) << " (target <= " << pair.target << "); medians " << o
            << " ms and " << r << " ms\n";
}

// Checks that both sides give the same results, then runs each pair in alternating rounds (so a
// change in the machine's load weighs on both alike) and prints each ratio of medians. A pair's
// medians come from its own rounds alone: a read timed in several pairs would otherwise set its
// median in the other pairs' rounds too, while the machine's speed moved.
inline int runPairedBenchmarks(int argc, char **argv, const char *program,
                               std::span<const PairedBenchmark> pairs, void (*checkSameResults)()) {
  try {
    checkSameResults();
  } catch (const std::exception &error) {
    std::cerr << program << ": " << error.what() << std::endl;
    return 1;
  }
  const int rounds = tiny() ? 1 : 5;
  benchmark::Initialize(&argc, argv);
  std::vector<MedianReporter> reporters(pairs.size());
  for (std::size_t index = 0; index < pairs.size(); ++index) {
    const PairedBenchmark &pair = pairs[index];
    for (int round = 0; round < rounds; ++round) {
      benchmark::RegisterBenchmark(pair.raw, pair.rawFn)->UseRealTime()->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark(pair.ours, pair.oursFn)->UseRealTime()->Unit(benchmark::kMillisecond);
    }
    benchmark::RunSpecifiedBenchmarks(&reporters[index]);
    benchmark::ClearRegisteredBenchmarks();
  }
  for (std::size_t index = 0; index < pairs.size(); ++index)
    printRatio(reporters[index], pairs[index]);
  std::cout << std::flush;
  benchmark::Shutdown();
  return 0;
}

} // namespace ostrel::bench
