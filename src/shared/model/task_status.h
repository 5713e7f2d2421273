#pragma once

#include <QString>
#include <QStringList>

#include <array>
#include <string_view>

namespace ostrel {

// Every status a task may have. Any other text would hide the task from every board and can
// get a whole push batch refused by the service.
inline constexpr std::array<std::string_view, 8> kTaskStatuses = {
    "open", "in_progress", "solved", "need_info", "backlog", "idea", "closed", "declined",
};

bool isTaskStatus(const QString &status);

// The statuses of a finished task, which the archive shows: "closed" and "declined".
const QStringList &finishedTaskStatuses();

} // namespace ostrel
