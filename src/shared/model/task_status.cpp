/*
 * Checks a status text against the fixed table, exactly and with case, and supplies the shared
 * finished statuses.
 */
#include "shared/model/task_status.h"

#include <algorithm>

namespace ostrel {

bool isTaskStatus(const QString &status) {
  return std::ranges::any_of(kTaskStatuses, [&](std::string_view known) {
    return status == QLatin1String(known.data(), static_cast<qsizetype>(known.size()));
  });
}

const QStringList &finishedTaskStatuses() {
  // Built once, on first use.
  static const QStringList statuses{QStringLiteral("closed"), QStringLiteral("declined")};
  return statuses;
}

} // namespace ostrel
