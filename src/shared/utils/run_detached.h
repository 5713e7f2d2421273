#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>

namespace ostrel {

// Starts a task that nobody awaits. Every exception it raises is caught and
// written to the console with `what`, since one escaping the event loop
// would end the process.
void runDetached(QCoro::Task<> task, const QString &what);

// How many tasks started here have not ended yet: a test waits for none before it takes down what
// they still use (a service whose answer they wait for).
int runningDetached();

// Also hands every caught failure's text to `hook` (the app logs them); empty clears it.
void setDetachedFailureHook(std::function<void(const QString &error)> hook);

} // namespace ostrel
