#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace ostrel::bench {

// The console reporter that also keeps every round's real time per
// benchmark, so a program can compare our layer with the raw SQL by medians.
class MedianReporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run> &runs) override {
    for (const Run &run : runs)
      m_times[run.run_name.function_name].push_back(run.GetAdjustedRealTime());
    ConsoleReporter::ReportRuns(runs);
  }

  // Median round time in the benchmark's unit; 0 when it did not run.
  double median(const std::string &name) const {
    const auto found = m_times.find(name);
    if (found == m_times.end() || found->second.empty())
      return 0;
    std::vector<double> times = found->second;
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
  }

private:
  std::map<std::string, std::vector<double>> m_times;
};

} // namespace ostrel::bench
