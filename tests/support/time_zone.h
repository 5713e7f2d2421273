#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <ctime>
#include <optional>

namespace ostrel::test {

// Sets the process's zone (TZ) for one test and restores the one before it.
class ScopedTimeZone {
public:
  explicit ScopedTimeZone(const char *zone) {
    if (qEnvironmentVariableIsSet("TZ"))
      m_before = qgetenv("TZ");
    qputenv("TZ", zone);
    tzset();
  }
  ScopedTimeZone(const ScopedTimeZone &) = delete;
  ScopedTimeZone &operator=(const ScopedTimeZone &) = delete;
  ~ScopedTimeZone() {
    if (m_before)
      qputenv("TZ", *m_before);
    else
      qunsetenv("TZ");
    tzset();
  }

private:
  std::optional<QByteArray> m_before;
};

} // namespace ostrel::test
