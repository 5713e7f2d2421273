#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>

namespace ostrel {

// Starts a task that nobody awaits. Every exception it raises is caught and
// written to the console with `what`, since one escaping the event loop
// would end the process.
void runDetached(QCoro::Task<> task, const QString &what);

// Also hands every caught failure's text to `hook` (the app logs them); empty clears it.
void setDetachedFailureHook(std::function<void(const QString &error)> hook);

} // namespace ostrel
