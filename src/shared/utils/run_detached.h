#pragma once

#include <QCoro/QCoroTask>
#include <QString>

namespace ostrel {

// Starts a task that nobody awaits. Every exception it raises is caught and
// written to the console with `what`, since one escaping the event loop
// would end the process.
void runDetached(QCoro::Task<> task, const QString &what);

} // namespace ostrel
