#pragma once

#include "shared/replica/ops.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>

#include <functional>
#include <utility>
#include <vector>

namespace ostrel {

class Replica;

// About how many operations of a pulled page one step applies: short enough that the window
// answers between steps, long enough that a page costs few commits.
inline constexpr qsizetype kPageStepOps = 50;

// Applies a pulled page to `replica` in steps of `stepOps` operations, each in a transaction of its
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
                                   qsizetype stepOps = kPageStepOps);

} // namespace ostrel
