// A new device's first fill: the sync engine pulls every page of the
// service's op list over HTTP on loopback into an empty replica, against
// applying the same pages straight into an empty replica. The test fake serves
// from a thread of its own, as the real service runs on another machine: its
// serving is not work of the device. Prints fill / direct and both rates.
#include "fake_service/fake_service.h"
#include "fake_service/fake_sync_store.h"
#include "shared/model/rows.h"
#include "shared/ostrel_api.h"
#include "shared/replica/ops.h"
#include "shared/replica/replica.h"
#include "shared/replica/ulid.h"
#include "shared/sync/sync_engine.h"
#include "shared/sync/sync_transport.h"

#include "bench_support.h"
#include "median_reporter.h"
#include "service_thread.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTemporaryDir>

#include <iomanip>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace ostrel {
namespace {

using bench::taskOp;
using bench::tiny;

constexpr size_t pageSize = SyncTransport::pageLimit;
const QString localDevice = QStringLiteral("0000000a");
const QString otherDevice = QStringLiteral("0000000b");
const QString token = QStringLiteral("bench-token");

size_t opCount() {
  return tiny() ? 2'000 : 100'000;
}

class FixedToken final : public TokenProvider {
public:
  QCoro::Task<std::optional<QString>> getToken() override { co_return std::optional<QString>(token); }
};

// The service holding the op list on its own thread, and the same list cut into pull pages. The
// fake is made, served and destroyed on that thread only; the bench reads its list while the
// fake is idle.
class Service {
public:
  Service() {
    m_thread.run([this] {
      m_service = std::make_unique<test::FakeService>();
      m_store = std::make_unique<test::FakeSyncStore>(*m_service, token);
      for (size_t i = 0; i < opCount(); ++i)
        m_store->seed(taskOp(int(i), otherDevice).toLogJson());
      m_baseUrl = m_service->baseUrl();
    });
    pages = bench::pullPages(m_store->ops());
  }
  ~Service() {
    m_thread.run([this] {
      m_store.reset();
      m_service.reset();
    });
  }
  Service(const Service &) = delete;
  Service &operator=(const Service &) = delete;

  const QString &baseUrl() const { return m_baseUrl; }
  qint64 size() const { return m_store->size(); }

  FixedToken tokens;
  std::vector<std::vector<Op>> pages;

private:
  bench::ServiceThread m_thread;
  std::unique_ptr<test::FakeService> m_service;
  std::unique_ptr<test::FakeSyncStore> m_store;
  QString m_baseUrl;
};

// Made on first use; dropped by main while the application still runs.
std::unique_ptr<Service> &serviceSlot() {
  static std::unique_ptr<Service> service;
  return service;
}

Service &theService() {
  std::unique_ptr<Service> &service = serviceSlot();
  if (!service)
    service = std::make_unique<Service>();
  return *service;
}

// A fresh replica file with the current schema.
struct ReplicaFile {
  ReplicaFile() {
    if (!dir.isValid())
      throw std::runtime_error("no temporary folder");
    Replica::open(path(), localDevice)->close();
  }
  QString path() const { return dir.filePath(QStringLiteral("replica.db")); }
  QTemporaryDir dir;
};

// Runs the event loop until the engine's first sweep is over.
void runBootstrap(SyncEngine &engine) {
  QEventLoop loop;
  bool done = false;
  auto run = [&]() -> QCoro::Task<> {
    co_await engine.bootstrap();
    done = true;
    loop.quit();
  };
  auto task = run();
  if (!done)
    loop.exec();
}

void BM_DirectApply(benchmark::State &state) {
  const Service &service = theService();
  for (auto _ : state) {
    state.PauseTiming();
    ReplicaFile file;
    auto replica = Replica::open(file.path(), localDevice);
    // Handed over as the sync hands its pages: moved in, and the applied ops freed elsewhere (the
    // sync frees them on its worker thread), here outside the timed part.
    std::vector<std::vector<Op>> pages = service.pages;
    std::vector<std::vector<Op>> applied;
    applied.reserve(pages.size());
    state.ResumeTiming();
    for (std::vector<Op> &page : pages)
      applied.push_back(replica->applyRemote(std::move(page)));
    state.PauseTiming();
    applied.clear();
    pages.clear();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * qint64(opCount()));
}

void BM_FirstFill(benchmark::State &state) {
  Service &service = theService();
  for (auto _ : state) {
    state.PauseTiming();
    ReplicaFile file;
    auto replica = Replica::open(file.path(), localDevice);
    SyncEngine engine(*replica, std::make_unique<HttpSyncTransport>(service.baseUrl(), service.tokens));
    state.ResumeTiming();
    runBootstrap(engine);
    state.PauseTiming();
    if (engine.state().phase != SyncPhase::idle || engine.pullSeq() != service.size())
      state.SkipWithError("the fill did not complete");
    engine.stop();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * qint64(opCount()));
}

// Fill and direct apply take turns, so that a change in the machine's load
// between rounds weighs on both alike.
void registerRounds() {
  const int rounds = tiny() ? 1 : 3;
  for (int round = 0; round < rounds; ++round) {
    benchmark::RegisterBenchmark("direct_apply", BM_DirectApply)
        ->Iterations(1)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("first_fill", BM_FirstFill)
        ->Iterations(1)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
  }
}

} // namespace
} // namespace ostrel

int main(int argc, char **argv) {
  QCoreApplication application(argc, argv);
  ostrel::registerRounds();
  benchmark::Initialize(&argc, argv);
  ostrel::bench::MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double fill = reporter.median("first_fill"), direct = reporter.median("direct_apply");
  const double ops = double(ostrel::opCount());
  // The medians are in milliseconds.
  std::cout << std::fixed << std::setprecision(2) << "first fill of " << ostrel::opCount()
            << " ops / direct applyRemote of pages of " << ostrel::pageSize
            << " (time): " << (direct > 0 ? fill / direct : 0) << " (target <= 1.25)\n"
            << std::setprecision(0) << "first fill: " << (fill > 0 ? ops * 1000 / fill : 0)
            << " ops/s; direct apply: " << (direct > 0 ? ops * 1000 / direct : 0) << " ops/s" << std::endl;
  ostrel::serviceSlot().reset();
  benchmark::Shutdown();
  return 0;
}
