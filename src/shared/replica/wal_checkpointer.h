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
// a connection of its own. SQLite's automatic checkpoint runs inside the commit that fills the log,
// so on the committing thread and at a cost that grows with the pages the commits wrote; this
// takes its place on `writer`. After a commit that leaves the log at `thresholdPages` or more,
// passive checkpoints run on the worker until one finds nothing committed since the one before:
// they never wait for a reader or the writer, and what one cannot copy yet the next one copies.
// Once all is copied the next write starts the log again. When the worker stops short of that, the
// commit after it asks it again; only once the log has grown to `longThresholds` thresholds does
// that commit copy the pages written meanwhile itself, at the cost of a sync of the file on the
// committing thread (some 40 ms within a pulled page): commits one after another without a pause
// would otherwise never find all of it copied, and it would grow without end.
class WalCheckpointer {
public:
  // SQLite's own threshold.
  static constexpr int defaultThresholdPages = 1000;
  // How many thresholds the log may hold before a commit copies the rest of it itself.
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
  WalCheckpointer(SqliteDb &writer, std::unique_ptr<SqliteDb> own, int thresholdPages, Worker worker);
  static int onCommit(void *self, sqlite3 *db, const char *schema, int pages);
  void checkpoint();

  SqliteDb &m_writer;
  std::unique_ptr<SqliteDb> m_own;
  const int m_thresholdPages;
  const Worker m_worker;
  // Set from a commit that asks for a checkpoint until the worker has run it: commits meanwhile
  // ask for nothing more.
  std::atomic<bool> m_asked = false;
  // The log's pages that the worker's last checkpoint left copied, until the next commit.
  std::atomic<int> m_copiedPages = 0;
  // Declared last: its destructor waits for the checkpoint in hand, which uses the members above.
  QThreadPool m_thread;
};

} // namespace ostrel
