#pragma once

#include <QCoro/QCoroTask>

#include <utility>

namespace ostrel::test {

// Runs a coroutine to completion in a nested event loop and gives its
// result; its exception, if any, is raised here.
template <typename T> T runTask(QCoro::Task<T> &&task) { return QCoro::waitFor(std::move(task)); }

} // namespace ostrel::test
