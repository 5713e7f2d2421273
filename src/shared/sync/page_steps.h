#pragma once

#include "shared/replica/ops.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>

#include <chrono>
#include <functional>
#include <utility>
#include <vector>

namespace ostrel {

class Replica;

// How many operations of a pulled page the first step applies: few, as in a large workspace one
// can cost milliseconds (a page's rows lie all over the file, whose pages its first touches read
// from the disk): a first step of 50 took up to 400 ms at 50000 tasks.
inline constexpr qsizetype kPageStepOps = 10;

// How a pulled page is cut into steps. With a budget, each step after the first applies as many
// operations as the last step's pace fits into it, at least `minOps` and at most twice the last
// step's: short enough that the window answers between steps, long enough that a page costs few
// commits (each commit writes the full-text tables' new segments and the touched pages again).
// Without one, every step applies `firstOps`.
struct PageStepSize {
  qsizetype firstOps = kPageStepOps;
  // One: at 50000 tasks ten operations took up to 40 ms.
  qsizetype minOps = 1;
  std::chrono::milliseconds budget{20};
  // A monotonic clock in nanoseconds that times the steps; the steady clock when empty.
  std::function<qint64()> nowNs;

  static PageStepSize fixed(qsizetype ops) {
    return {.firstOps = ops, .budget = std::chrono::milliseconds(0)};
  }
};

// Applies a pulled page to `replica` in steps cut as `steps` says, each in a transaction of its
// own and announced after it, and serves the event loop between the steps. Each step commits
// without waiting for the disk (the replica's local writes keep waiting for it). `meta` (the pull
// cursor) is written in the last step's transaction: a crash between steps leaves the cursor
// before the page, which is then pulled again and whose applied operations are skipped by their
// op ids. When `halted` holds between steps (a stop) or the replica is gone or closed, nothing
// more is applied and `meta` is not written. `applied` receives each step's applied operations
// (the caller frees them where it likes). Yields true when the whole page applied.
QCoro::Task<bool> applyPageInSteps(QPointer<Replica> replica, std::vector<Op> ops,
                                   std::vector<std::pair<QString, QString>> meta,
                                   std::function<bool()> halted,
                                   std::function<void(std::vector<Op>)> applied = {},
                                   PageStepSize steps = {});

} // namespace ostrel
