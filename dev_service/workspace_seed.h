#pragma once

#include <QString>

namespace ostrel::dev {

class DevStore;

// Puts the benchmarks' generated workspace of `tasks` tasks (200 a project, 10 comments a task)
// into the account of `email`, as ops stamped by another device: it is made in a scratch
// replica in `scratchFolder`, and each of its rows becomes the op that carries it. The generated
// owner is the account's own member; every other id is made the account's own, so that a second
// account seeded beside it shares nothing with it. Gives the number of ops stored.
qint64 seedWorkspace(DevStore &store, const QString &email, int tasks, const QString &scratchFolder);

} // namespace ostrel::dev
