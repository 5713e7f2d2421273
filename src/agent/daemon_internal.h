#pragma once

#include <QString>

#include <exception>

namespace ostrel::daemon_detail {

// The daemon was destroyed while one of its steps waited: nothing of it may be touched.
struct DaemonGone {};

inline QString errorText(const std::exception &error) {
  return QString::fromUtf8(error.what());
}

// The error set off as fenced code below `heading`.
inline QString fencedError(const QString &heading, const QString &text) {
  return heading + QStringLiteral("\n\n```\n") + text + QStringLiteral("\n```");
}

} // namespace ostrel::daemon_detail
