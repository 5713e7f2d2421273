#pragma once

#include "shared/replica/sqlite.h"

#include <QString>
#include <QThreadPool>

#include <atomic>
#include <functional>
#include <memory>

struct sqlite3;

namespace ostrel {

// Copies a connection's write-ahead log back into its database file on a thread of its own, over
// connections of its own, and starts the log again there. SQLite's automatic checkpoint runs inside
// the commit that fills the log, so on the committing thread and at a cost that grows with the
// pages the commits wrote, and the first write after a log copied back whole starts it again,
// which syncs the log's header on the writing thread; this takes both off `writer`. After a commit
// that leaves the log at `thresholdPages` or more, passive checkpoints run on the worker until one
// finds nothing committed since the one before (or the log is `longThresholds` thresholds long):
// they never wait for a reader or the writer. Then the worker starts the log again with a write of
// its own, which changes nothing: the writer's next commit goes on after it. A log grown long
// while commits went on is first copied to its end holding the write lock. While the worker holds
// the lock a write of `writer` waits for it; one that must not wait asks `writeLockTaken` first. A
// commit of `writer` while the worker waits for the lock lets the worker take it before it
// returns, so that commits one after another without a pause cannot keep the worker from it and
// the log from starting again. A reader that keeps part of the log from being copied leaves it to
// the commit after its end, which asks again.
class WalCheckpointer {
public:
  // SQLite's own threshold.
  static constexpr int defaultThresholdPages = 1000;
  // How many thresholds the log may grow to before the worker copies the rest holding the lock.
  static constexpr int longThresholds = 4;
  // Runs a checkpoint where the worker runs: the checkpointer's own thread unless one is given
  // (a test runs them when it likes, before the checkpointer goes).
  using Worker = std::function<void(std::function<void()> checkpoint)>;

  // Null when the file `writer` has open cannot be opened a second time (then SQLite's automatic
  // checkpoint stays on `writer`). `writer` must outlive the checkpointer.
  static std::unique_ptr<WalCheckpointer>
  install(SqliteDb &writer, int thresholdPages = defaultThresholdPages, Worker worker = {});

  // Gives the writer's checkpoints back to SQLite and waits for the one in hand.
  ~WalCheckpointer();
  WalCheckpointer(const WalCheckpointer &) = delete;
  WalCheckpointer &operator=(const WalCheckpointer &) = delete;

private:
  WalCheckpointer(SqliteDb &writer, std::unique_ptr<SqliteDb> own, std::unique_ptr<SqliteDb> locker,
                  std::unique_ptr<SqliteDb> restarter, int thresholdPages, Worker worker);
  static int onCommit(void *self, sqlite3 *db, const char *schema, int pages);
  void checkpoint();
  // Starts the log again with a write that changes nothing: its commit writes the log's first
  // frame and syncs its header here.
  void startTheLogAgain();
  // Copies the rest of the log holding the write lock and starts the log again.
  void copyTheRestAndStartTheLogAgain();

  SqliteDb &m_writer;
  // Copies the log.
  std::unique_ptr<SqliteDb> m_own;
  // Holds the write lock while `m_own` copies the rest.
  std::unique_ptr<SqliteDb> m_locker;
  // Starts the log again: reads while `m_locker` holds the lock, once all of the log is copied.
  std::unique_ptr<SqliteDb> m_restarter;
  const int m_thresholdPages;
  const Worker m_worker;
  // Set from a commit that asks for a checkpoint until the worker has run it: commits meanwhile
  // ask for nothing more.
  std::atomic<bool> m_asked = false;
  // Set while the worker waits for the write lock.
  std::atomic<bool> m_wantsLock = false;
  // Declared last: its destructor waits for the checkpoint in hand, which uses the members above.
  QThreadPool m_thread;
};

// Whether another connection holds the write lock of `db`'s file now (the checkpointer starting
// the log again, which syncs the log's header): a write would wait for it. Asks without waiting.
bool writeLockTaken(SqliteDb &db);

} // namespace ostrel
