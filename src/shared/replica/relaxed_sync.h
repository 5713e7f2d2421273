#pragma once

#include "shared/replica/sqlite.h"

namespace ostrel {

// Lets the commits made while it lives reach the disk at the next checkpoint or at the next commit
// that waits for it, rather than each at once. The replica is WAL, so a power loss can only take
// those last commits back, never corrupt the file: it is meant for writes that are made again when
// lost (a pulled page's step, a vacuum). The full sync is back when it goes, so that the local
// writes keep it.
class RelaxedSync {
public:
  explicit RelaxedSync(SqliteDb &db);
  ~RelaxedSync();
  RelaxedSync(const RelaxedSync &) = delete;
  RelaxedSync &operator=(const RelaxedSync &) = delete;

private:
  SqliteDb &m_db;
};

} // namespace ostrel
