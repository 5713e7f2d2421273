#pragma once

#include <QString>

namespace ostrel {

// The support e-mail address the Settings screen offers, a build setting (OSTREL_SUPPORT_EMAIL).
QString supportEmailAddress();

} // namespace ostrel
