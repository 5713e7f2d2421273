#pragma once

#include "shared/replica/sqlite.h"

#include <type_traits>
#include <utility>

namespace ostrel {

// One write transaction. Transactions never nest: a body must not call inTx
// again (SQLite refuses a second BEGIN).
class DbTx {
public:
  // Runs `body` between BEGIN and COMMIT and gives its result. When the body
  // or the commit fails, the transaction is rolled back (a failing rollback
  // is ignored) and the original failure propagates unchanged.
  template <typename Body> static std::invoke_result_t<Body &> inTx(SqliteDb &db, Body &&body) {
    begin(db);
    try {
      if constexpr (std::is_void_v<std::invoke_result_t<Body &>>) {
        body();
        commit(db);
      } else {
        auto result = body();
        commit(db);
        return result;
      }
    } catch (...) {
      rollbackQuietly(db);
      throw;
    }
  }

private:
  static void begin(SqliteDb &db);
  static void commit(SqliteDb &db);
  static void rollbackQuietly(SqliteDb &db) noexcept;
};

} // namespace ostrel
