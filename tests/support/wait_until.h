#pragma once

#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <functional>

namespace ostrel::test {

// Generous: only a broken component makes a test wait this long.
inline constexpr std::chrono::milliseconds kWaitLimit{3000};

// Runs the event loop until `done` holds; false when `limit` passed first.
inline bool waitUntil(const std::function<bool()> &done, std::chrono::milliseconds limit = kWaitLimit) {
  QEventLoop loop;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    if (done())
      loop.quit();
  });
  QTimer::singleShot(limit, &loop, &QEventLoop::quit);
  poll.start(std::chrono::milliseconds(1));
  if (!done())
    loop.exec();
  return done();
}

} // namespace ostrel::test
