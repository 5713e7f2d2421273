#pragma once

// The benchmarks' service on a thread of its own, as the real service runs on another machine: its
// serving is not work of the device. Its objects are made, served and destroyed there only.
#include "shared/replica/ops.h"
#include "shared/sync/sync_transport.h"

#include <QObject>
#include <QThread>

#include <algorithm>
#include <vector>

namespace ostrel::bench {

class ServiceThread {
public:
  ServiceThread() {
    m_thread.start();
    m_anchor.moveToThread(&m_thread);
  }
  // The owner destroys what it made there first, with run().
  ~ServiceThread() {
    run([this] { m_anchor.moveToThread(nullptr); });
    m_thread.quit();
    m_thread.wait();
  }
  ServiceThread(const ServiceThread &) = delete;
  ServiceThread &operator=(const ServiceThread &) = delete;

  // Runs `work` on the service's thread and waits until it is done.
  template <typename Work> void run(Work work) {
    QMetaObject::invokeMethod(&m_anchor, work, Qt::BlockingQueuedConnection);
  }

private:
  QThread m_thread;
  // Lives on the service's thread, so that work queued to it runs there.
  QObject m_anchor;
};

// The service's op list cut into the pages a pull hands out.
template <typename Logged> std::vector<std::vector<Op>> pullPages(const std::vector<Logged> &ops) {
  std::vector<std::vector<Op>> pages;
  for (size_t first = 0; first < ops.size(); first += SyncTransport::pageLimit) {
    std::vector<Op> page;
    for (size_t i = first; i < std::min(ops.size(), first + SyncTransport::pageLimit); ++i)
      page.push_back(Op::fromLogJson(ops[i]));
    pages.push_back(std::move(page));
  }
  return pages;
}

} // namespace ostrel::bench
