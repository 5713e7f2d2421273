#include "shared/utils/run_detached.h"

#include <QDebug>

#include <exception>

namespace ostrel {
namespace {

QCoro::Task<> guarded(QCoro::Task<> task, QString what) {
  try {
    co_await std::move(task);
  } catch (const std::exception &e) {
    qWarning().noquote() << what + QStringLiteral(" failed: ") + QString::fromUtf8(e.what());
  } catch (...) {
    qWarning().noquote() << what + QStringLiteral(" failed with an unknown error");
  }
}

} // namespace

void runDetached(QCoro::Task<> task, const QString &what) {
  // The guard coroutine starts eagerly and owns the task until it ends.
  guarded(std::move(task), what);
}

} // namespace ostrel
