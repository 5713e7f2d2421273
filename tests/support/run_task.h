#pragma once

#include <QCoro/QCoroTask>
#include <QEventLoop>

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace ostrel::test {

// Runs a coroutine to completion in a nested event loop and gives its
// result; its exception, if any, is raised here. (QCoro::waitFor would leave
// its loop running for ever when the coroutine throws.)
template <typename T> T runTask(QCoro::Task<T> &&task) {
  QEventLoop loop;
  bool done = false;
  std::exception_ptr failure;
  std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> result{};
  auto run = [&]() -> QCoro::Task<> {
    try {
      if constexpr (std::is_void_v<T>)
        co_await std::move(task);
      else
        result.emplace(co_await std::move(task));
    } catch (...) {
      failure = std::current_exception();
    }
    done = true;
    loop.quit();
  };
  auto runner = run();
  if (!done)
    loop.exec();
  if (failure)
    std::rethrow_exception(failure);
  if constexpr (!std::is_void_v<T>)
    return std::move(*result);
}

} // namespace ostrel::test
