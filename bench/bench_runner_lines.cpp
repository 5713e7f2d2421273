// The runner's line reader on Claude Code's stream-json output: decoding, cutting at "\n" and
// parsing each object line, fed in 4 KiB chunks as a pipe gives them, against splitting the
// same bytes at once with QByteArray::split and parsing each line. A second pair runs twice
// the input, whose time should be about twice as long.
#include "agent/runner/line_reader.h"

#include "bench_support.h"
#include "paired_runs.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <algorithm>
#include <stdexcept>

namespace ostrel {
namespace {

constexpr qsizetype kChunkBytes = 4096;

qsizetype streamBytes() {
  return bench::tiny() ? 200'000 : 20'000'000;
}

// Assistant, tool and result lines as the tool prints them, Russian text included.
QByteArray claudeStream(qsizetype bytes) {
  QByteArray stream;
  for (int n = 0; stream.size() < bytes; ++n) {
    const Json assistant = {
        {"type", "assistant"},
        {"session_id", "5f0c2a9e-1111-4b2a-9c1d-0e6b1f3a7c21"},
        {"message",
         {{"role", "assistant"},
          {"content",
           {{{"type", "text"}, {"text", "Проверяю доску и счётчики задач, шаг " + std::to_string(n)}},
            {{"type", "tool_use"}, {"name", "Bash"}, {"input", {{"command", "git status --short"}}}}}}}}};
    const Json result = {{"type", "result"},
                         {"subtype", "success"},
                         {"is_error", false},
                         {"result", "Готово: " + std::string(200, 'x')},
                         {"session_id", "s"}};
    stream += QByteArray::fromStdString(assistant.dump()) + '\n';
    if (n % 10 == 9)
      stream += QByteArray::fromStdString(result.dump()) + '\n';
  }
  return stream;
}

const QByteArray &input(int times) {
  static const QByteArray once = claudeStream(streamBytes());
  static const QByteArray twice = once + once;
  return times == 1 ? once : twice;
}

size_t readThroughLineReader(const QByteArray &bytes) {
  LineReader reader;
  size_t objects = 0;
  for (qsizetype at = 0; at < bytes.size(); at += kChunkBytes)
    reader.addChunk(QByteArrayView(bytes).sliced(at, std::min(kChunkBytes, bytes.size() - at)),
                    [&](const Json &object) { objects += object.size(); });
  return objects;
}

size_t readThroughSplit(const QByteArray &bytes) {
  size_t objects = 0;
  for (const QByteArray &line : bytes.split('\n')) {
    if (line.isEmpty())
      continue;
    const Json object = Json::parse(line.cbegin(), line.cend(), nullptr, false);
    if (object.is_object())
      objects += object.size();
  }
  return objects;
}

template <int Times> void BM_LineReader(benchmark::State &state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(readThroughLineReader(input(Times)));
}

template <int Times> void BM_Split(benchmark::State &state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(readThroughSplit(input(Times)));
}

void checkSameResults() {
  if (readThroughLineReader(input(1)) != readThroughSplit(input(1)))
    throw std::runtime_error("the line reader and the split read different objects");
}

const bench::PairedBenchmark pairs[] = {
    {"line_reader", BM_LineReader<1>, "split_and_parse", BM_Split<1>, 2.0},
    {"line_reader_twice_the_input", BM_LineReader<2>, "line_reader_once", BM_LineReader<1>, 2.2},
};

} // namespace
} // namespace ostrel

int main(int argc, char **argv) {
  QCoreApplication application(argc, argv);
  return ostrel::bench::runPairedBenchmarks(argc, argv, "bench_runner_lines", ostrel::pairs,
                                            ostrel::checkSameResults);
}
