#include "shared/utils/run_detached.h"

#include <QDebug>

#include <atomic>
#include <exception>

namespace ostrel {
namespace {

std::function<void(const QString &)> &failureHook() {
  static std::function<void(const QString &)> hook;
  return hook;
}

void report(const QString &error) {
  qWarning().noquote() << error;
  if (failureHook())
    failureHook()(error);
}

std::atomic<int> &running() {
  static std::atomic<int> count = 0;
  return count;
}

// Counts one task from its start to its end, however it ends.
class RunningMark {
public:
  RunningMark() { ++running(); }
  ~RunningMark() { --running(); }
  RunningMark(const RunningMark &) = delete;
  RunningMark &operator=(const RunningMark &) = delete;
};

QCoro::Task<> guarded(QCoro::Task<> task, QString what) {
  const RunningMark mark;
  try {
    co_await std::move(task);
  } catch (const std::exception &e) {
    report(what + QStringLiteral(" failed: ") + QString::fromUtf8(e.what()));
  } catch (...) {
    report(what + QStringLiteral(" failed with an unknown error"));
  }
}

} // namespace

void setDetachedFailureHook(std::function<void(const QString &error)> hook) {
  failureHook() = std::move(hook);
}

int runningDetached() {
  return running().load();
}

void runDetached(QCoro::Task<> task, const QString &what) {
  // The guard coroutine starts eagerly and owns the task until it ends.
  guarded(std::move(task), what);
}

} // namespace ostrel
