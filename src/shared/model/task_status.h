#pragma once

#include <QString>

#include <array>
#include <string_view>

namespace ostrel {

// Every status a task may have. Any other text would hide the task from every board and can
// get a whole push batch refused by the service.
inline constexpr std::array<std::string_view, 8> kTaskStatuses = {
    "open", "in_progress", "solved", "need_info", "backlog", "idea", "closed", "declined",
};

bool isTaskStatus(const QString &status);

} // namespace ostrel
