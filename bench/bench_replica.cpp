// The replica's write paths against the limit of the storage itself: plain
// prepared INSERTs of the same op-log entries, rows and search index rows on a
// connection with the same pragmas and schema. Prints ours / raw as rates; the
// targets compare with the raw side that writes what ours must (the index
// included), the ratio to the raw side without the index stands beside them.
#include "shared/model/rows.h"
#include "shared/replica/ops.h"
#include "shared/replica/replica.h"
#include "shared/replica/ulid.h"

#include "bench_support.h"
#include "median_reporter.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <iomanip>
#include <iostream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace ostrel {
namespace {

using bench::taskOp;
using bench::tiny;

// Ops in one pulled page. It is also the step in which the compaction log is filled, so
// loggedComments() must stay a multiple of it: 2,000 makes 4 pages and 200,000 makes 400.
constexpr int pageSize = 500;
// Appended ops carry this device, as the replica's own changes do; the ops of pages carry
// otherDevice, as pulled ones do.
const QString localDevice = QStringLiteral("0000000a");
const QString otherDevice = QStringLiteral("0000000b");

// Also the number of ops prepared for a run, because each iteration uses up one.
benchmark::IterationCount appendCount() {
  return tiny() ? 20 : 3000;
}
// In pages: 40 iterations of 500 ops write 20,000 ops.
benchmark::IterationCount pageCount() {
  return tiny() ? 2 : 40;
}

std::vector<Op> taskOps(size_t count, const QString &device) {
  std::vector<Op> ops;
  ops.reserve(count);
  for (size_t i = 0; i < count; ++i)
    ops.push_back(taskOp(int(i), device));
  return ops;
}

// A fresh replica file with the current schema.
struct ReplicaFile {
  ReplicaFile() {
    if (!dir.isValid())
      throw std::runtime_error("no temporary folder");
    // Opened and closed at once, just to create the schema. RawWriter creates no tables itself and
    // depends on this.
    Replica::open(path(), localDevice)->close();
  }
  QString path() const { return dir.filePath(QStringLiteral("replica.db")); }
  // The folder goes away with the struct. The benchmarks declare it before their connection, which
  // is therefore closed first.
  QTemporaryDir dir;
};

// The raw limit: one connection, the replica's pragmas, two prepared INSERTs
// bound from values made ready beforehand.
class RawWriter {
public:
  // One op as plain UTF-8 strings and numbers, so that the timed loop does nothing but bind and
  // step.
  struct Entry {
    std::string opId, deviceId, actorId, opType, entityId, logJson;
    qint64 hlcMs, hlcCounter;
    std::string projectId, status, authorId, performerId, title, description, attachments;
    qint64 createdAt;
    std::string indexedTitle, indexedDescription;
  };
  // Whether the row's search index entry is written too.
  enum class Index { none, search };

  // The values are listed in the order of Entry's fields, so a field added or moved there must be
  // moved here too. The task must have a performer, since that optional is read without a check.
  // The index texts are lowercased here, outside the timed loop.
  static Entry entryOf(const Op &op) {
    const TaskRow task = TaskRow::fromJson(op.payload);
    return {op.opId.toStdString(),
            op.deviceId.toStdString(),
            op.actorId.toStdString(),
            op.opType.toStdString(),
            op.entityId.toStdString(),
            op.toLogJson().dump(),
            op.hlcMs,
            op.hlcCounter,
            task.projectId.toStdString(),
            task.status.toStdString(),
            task.authorId.toStdString(),
            task.performerId->toStdString(),
            task.title.toStdString(),
            task.description.toStdString(),
            task.attachments.toStdString(),
            task.createdAt,
            task.title.toLower().toStdString(),
            task.description.toLower().toStdString()};
  }

  explicit RawWriter(const QString &path, Index index = Index::none) {
    check(sqlite3_open_v2(path.toUtf8().constData(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                          nullptr));
    // WAL mode stays with the file, but the other settings belong to a connection and have to be
    // repeated here. The cache is 8192 KiB and the memory map 1 GiB; different values would make
    // the two sides incomparable.
    exec("PRAGMA journal_mode=WAL");
    exec("PRAGMA busy_timeout=5000");
    exec("PRAGMA foreign_keys=ON");
    exec("PRAGMA cache_size=-8192");
    exec("PRAGMA mmap_size=1073741824");
    m_log = prepare("INSERT OR IGNORE INTO op_log (op_id, device_id, actor_id, hlc_ms, hlc_counter, op_type, "
                    "entity_id, payload) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
    m_row = prepare(
        "INSERT OR REPLACE INTO task (id, project_id, project_order, status, author_id, performer_id, "
        "deadline, title, description, attachments, created_at, deleted, hlc_ms, hlc_counter, "
        "device_id) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    // Without the index these two statements stay null, and write() takes that as its sign to stop
    // after the row.
    if (index == Index::search) {
      m_doc = prepare("INSERT INTO task_search_doc (task_id) VALUES (?)");
      m_text = prepare("INSERT INTO task_search (rowid, title, description) VALUES (?, ?, ?)");
    }
    // Prepared like the INSERTs, so the timed loop parses no SQL at all.
    m_begin = prepare("BEGIN");
    m_commit = prepare("COMMIT");
  }
  ~RawWriter() {
    // Statements are finalized before the connection closes. Finalizing a null one does nothing,
    // so the index statements need no check.
    for (sqlite3_stmt *stmt : {m_log, m_row, m_doc, m_text, m_begin, m_commit})
      sqlite3_finalize(stmt);
    sqlite3_close_v2(m_db);
  }

  void begin() { run(m_begin); }
  void commit() { run(m_commit); }
  // Must run between begin() and commit() to share their transaction; on its own, each INSERT
  // would commit separately. Every parameter is bound anew for each entry, because a reset keeps
  // the old bindings.
  void write(const Entry &e) {
    text(m_log, 1, e.opId), text(m_log, 2, e.deviceId), text(m_log, 3, e.actorId);
    sqlite3_bind_int64(m_log, 4, e.hlcMs), sqlite3_bind_int64(m_log, 5, e.hlcCounter);
    text(m_log, 6, e.opType), text(m_log, 7, e.entityId), text(m_log, 8, e.logJson);
    run(m_log);
    // The project order and the deadline are bound as null, and the deleted flag as 0.
    text(m_row, 1, e.entityId), text(m_row, 2, e.projectId), sqlite3_bind_null(m_row, 3);
    text(m_row, 4, e.status), text(m_row, 5, e.authorId), text(m_row, 6, e.performerId);
    sqlite3_bind_null(m_row, 7), text(m_row, 8, e.title), text(m_row, 9, e.description);
    text(m_row, 10, e.attachments), sqlite3_bind_int64(m_row, 11, e.createdAt),
        sqlite3_bind_int64(m_row, 12, 0);
    sqlite3_bind_int64(m_row, 13, e.hlcMs), sqlite3_bind_int64(m_row, 14, e.hlcCounter);
    text(m_row, 15, e.deviceId);
    run(m_row);
    if (!m_doc)
      return;
    text(m_doc, 1, e.entityId);
    run(m_doc);
    // The doc row's rowid becomes the rowid of the text entry and so links it to the task. It is
    // read before the next INSERT, which would change it.
    sqlite3_bind_int64(m_text, 1, sqlite3_last_insert_rowid(m_db));
    text(m_text, 2, e.indexedTitle), text(m_text, 3, e.indexedDescription);
    run(m_text);
  }

private:
  void check(int code) const {
    if (code != SQLITE_OK)
      throw std::runtime_error(sqlite3_errstr(code));
  }
  void exec(const char *sql) { check(sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr)); }
  sqlite3_stmt *prepare(const char *sql) {
    sqlite3_stmt *stmt = nullptr;
    // The flag tells SQLite that the statement will be kept and reused for long.
    check(sqlite3_prepare_v3(m_db, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr));
    return stmt;
  }
  static void text(sqlite3_stmt *stmt, int index, const std::string &value) {
    // SQLite makes its own copy of the text, so the binding does not depend on how long the string
    // lives. The length is in bytes.
    sqlite3_bind_text(stmt, index, value.data(), int(value.size()), SQLITE_TRANSIENT);
  }
  void run(sqlite3_stmt *stmt) {
    const int code = sqlite3_step(stmt);
    // Reset comes before the check, so the statement is ready for its next use after a failure
    // too, and the error message is still available.
    sqlite3_reset(stmt);
    if (code != SQLITE_DONE)
      throw std::runtime_error(sqlite3_errmsg(m_db));
  }

  sqlite3 *m_db = nullptr;
  sqlite3_stmt *m_log = nullptr, *m_row = nullptr, *m_begin = nullptr, *m_commit = nullptr;
  sqlite3_stmt *m_doc = nullptr, *m_text = nullptr;
};

// Called before the timed loops, which keeps the conversion and the JSON dump out of the raw
// times.
std::vector<RawWriter::Entry> entriesOf(const std::vector<Op> &ops) {
  std::vector<RawWriter::Entry> entries;
  entries.reserve(ops.size());
  for (const Op &op : ops)
    entries.push_back(RawWriter::entryOf(op));
  return entries;
}

void BM_AppendOp(benchmark::State &state) {
  ReplicaFile file;
  // The fixed iteration count is known before the loop starts, so there is exactly one op per
  // iteration and next stays within the vector.
  const std::vector<Op> ops = taskOps(size_t(state.max_iterations), localDevice);
  auto replica = Replica::open(file.path(), localDevice);
  size_t next = 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(replica->appendOp(ops[next++]));
  state.SetItemsProcessed(state.iterations());
}

// One transaction per op, to match an append that has to be stored on its own. Only the index
// argument differs between the two raw variants.
void rawAppend(benchmark::State &state, RawWriter::Index index) {
  ReplicaFile file;
  const std::vector<RawWriter::Entry> entries = entriesOf(taskOps(size_t(state.max_iterations), localDevice));
  RawWriter raw(file.path(), index);
  size_t next = 0;
  for (auto _ : state) {
    raw.begin();
    raw.write(entries[next++]);
    raw.commit();
  }
  state.SetItemsProcessed(state.iterations());
}

// The lower bound: the op and its row, without the search index.
void BM_RawAppend(benchmark::State &state) {
  rawAppend(state, RawWriter::Index::none);
}

// Writes the index entry as well, which makes it the side that the target is measured against.
void BM_RawAppendIndexed(benchmark::State &state) {
  rawAppend(state, RawWriter::Index::search);
}

// Builds every page before timing starts. The pages count as pulled ones, since their ops name
// otherDevice.
std::vector<std::vector<Op>> pagesOf(size_t pages) {
  std::vector<std::vector<Op>> result;
  for (size_t i = 0; i < pages; ++i)
    result.push_back(taskOps(pageSize, otherDevice));
  return result;
}

// As the sync hands a page over: moved in, and the applied ops freed elsewhere (the sync frees
// them on its worker thread), here after the timed loop.
void BM_ApplyRemote(benchmark::State &state) {
  ReplicaFile file;
  auto pages = pagesOf(size_t(state.max_iterations));
  std::vector<std::vector<Op>> applied;
  // Reserved so that no push_back in the timed loop has to reallocate.
  applied.reserve(pages.size());
  auto replica = Replica::open(file.path(), localDevice);
  size_t next = 0;
  for (auto _ : state)
    applied.push_back(replica->applyRemote(std::move(pages[next++])));
  // Items are ops and not pages, so the rate can be read per op.
  state.SetItemsProcessed(state.iterations() * pageSize);
}

void rawApplyPages(benchmark::State &state, RawWriter::Index index) {
  ReplicaFile file;
  std::vector<std::vector<RawWriter::Entry>> pages;
  // Converted to entries up front, as in rawAppend.
  for (const auto &page : pagesOf(size_t(state.max_iterations)))
    pages.push_back(entriesOf(page));
  RawWriter raw(file.path(), index);
  size_t next = 0;
  for (auto _ : state) {
    // One transaction for a whole page, so the cost of the commit is shared by 500 ops.
    raw.begin();
    for (const RawWriter::Entry &entry : pages[next])
      raw.write(entry);
    raw.commit();
    ++next;
  }
  state.SetItemsProcessed(state.iterations() * pageSize);
}

void BM_RawApplyPage(benchmark::State &state) {
  rawApplyPages(state, RawWriter::Index::none);
}

void BM_RawApplyPageIndexed(benchmark::State &state) {
  rawApplyPages(state, RawWriter::Index::search);
}

// A log of comment ops as a workspace's sync leaves it, one op per comment, already compacted;
// made once and copied for each run.
constexpr int compactionPages = 3;
int loggedComments() {
  return tiny() ? 2'000 : 200'000;
}

// The version comes from ms, so a second call with the same comment id and a higher ms yields a
// newer version of that comment, under an op id of its own.
Op commentOp(const QString &commentId, qint64 ms) {
  CommentRow comment;
  comment.id = commentId;
  comment.taskId = QStringLiteral("01HZTASK00000000000000000000");
  comment.authorId = QStringLiteral("01HZAUTHOR00000000000000000");
  comment.message = QStringLiteral("Посмотрел, на моей машине воспроизводится. Прикладываю шаги.");
  comment.createdAt = ms;
  comment.setVersion({ms, 0}, otherDevice);
  return OpFromRow::toOp(comment, QLatin1String(OpType::upsertComment), comment.authorId, newUlid());
}

// Pads the number to 15 decimal digits: 42 gives 01HZCOMMENT000000000000042.
QString commentId(int n) {
  return QStringLiteral("01HZCOMMENT%1").arg(n, 15, 10, QLatin1Char('0'));
}

// Made once for every run: filling it takes far longer than a compaction.
struct CompactedLog {
  CompactedLog() {
    // Local to the constructor, so this replica is gone before the file is copied. The copy takes
    // replica.db alone and not a WAL file beside it.
    auto replica = Replica::open(file.path(), localDevice);
    for (int first = 0; first < loggedComments(); first += pageSize) {
      std::vector<Op> page;
      for (int n = first; n < first + pageSize; ++n)
        page.push_back(commentOp(commentId(n), 1'700'000'000'000 + n));
      replica->applyRemote(std::move(page));
    }
    // Leaves the log compacted, so a later compaction in a copy meets just what was added there.
    replica->vacuumComments(0);
  }
  ReplicaFile file;
};

// The log is built at the first call and its folder is removed at program exit.
QString compactedLog() {
  static const CompactedLog log;
  return log.file.path();
}

// The compaction at the end of a sweep that brought new versions of 500 logged comments; with
// `everyComment` the mark of the last compaction is forgotten first, so that it looks at every
// comment as each sweep's compaction once did.
void compaction(benchmark::State &state, bool everyComment) {
  ReplicaFile file;
  // QFile::copy does not overwrite, so the empty replica made by ReplicaFile has to go first.
  QFile::remove(file.path());
  if (!QFile::copy(compactedLog(), file.path()))
    throw std::runtime_error("cannot copy the compacted log");
  auto replica = Replica::open(file.path(), localDevice);
  // Later than the logged versions, which end at 1,700,000,000,000 plus the number of comments, so
  // each new op supersedes a logged one.
  qint64 ms = 1'800'000'000'000;
  int next = 0;
  for (auto _ : state) {
    // Building and applying the page is setup; only the compaction is timed.
    state.PauseTiming();
    std::vector<Op> page;
    // The step of 397 shares no factor with 2,000 or 200,000, so the 1,500 ops of three pages hit
    // different comments spread over the log. With 2,000 comments the numbers go 0, 397, 794,
    // 1191, 1588, 1985, then 382.
    for (int i = 0; i < pageSize; ++i, next += 397)
      page.push_back(commentOp(commentId(next % loggedComments()), ++ms));
    replica->applyRemote(std::move(page));
    // Done after the page is applied and right before the timed call, so the compaction finds no
    // mark to start from.
    if (everyComment)
      replica->db().exec("DELETE FROM meta WHERE key = 'comment_vacuum'");
    state.ResumeTiming();
    benchmark::DoNotOptimize(replica->vacuumComments(0));
  }
}

void BM_CompactionAfterAPage(benchmark::State &state) {
  compaction(state, false);
}

void BM_CompactionOfEveryComment(benchmark::State &state) {
  compaction(state, true);
}

// Ours over raw as rates (raw time over our time), from the median rounds.
double rateRatio(const bench::MedianReporter &reporter, const std::string &ours, const std::string &raw) {
  // Raw at 80 µs against ours at 100 µs gives 0.80, just on the target. A median that is not above
  // zero gives 0, which avoids a division by zero.
  const double o = reporter.median(ours), r = reporter.median(raw);
  return o > 0 && r > 0 ? r / o : 0;
}

// Ours and raw take turns, so that a change in the machine's load between
// rounds weighs on both alike.
void registerRounds() {
  // The same names are registered again in each round, and the reporter takes the median over the
  // rounds of a name. A tiny run has one round, so its median is that single value.
  const int rounds = tiny() ? 1 : 5;
  for (int round = 0; round < rounds; ++round) {
    // Real time is used because CPU time would leave out waiting for the disk, a large part of a
    // commit.
    benchmark::RegisterBenchmark("raw_append", BM_RawAppend)
        ->Iterations(appendCount())
        ->UseRealTime()
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("raw_append_indexed", BM_RawAppendIndexed)
        ->Iterations(appendCount())
        ->UseRealTime()
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("append_op", BM_AppendOp)
        ->Iterations(appendCount())
        ->UseRealTime()
        ->Unit(benchmark::kMicrosecond);
  }
  // A loop of its own, so the page benchmarks alternate among themselves and not with the appends.
  for (int round = 0; round < rounds; ++round) {
    benchmark::RegisterBenchmark("raw_page", BM_RawApplyPage)
        ->Iterations(pageCount())
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("raw_page_indexed", BM_RawApplyPageIndexed)
        ->Iterations(pageCount())
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("apply_remote", BM_ApplyRemote)
        ->Iterations(pageCount())
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
  }
  // Each run copies the prepared log afresh, so neither variant sees what the other has compacted.
  for (int round = 0; round < rounds; ++round) {
    benchmark::RegisterBenchmark("compaction_after_a_page", BM_CompactionAfterAPage)
        ->Iterations(compactionPages)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("compaction_of_every_comment", BM_CompactionOfEveryComment)
        ->Iterations(compactionPages)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
  }
}

} // namespace
} // namespace ostrel

int main(int argc, char **argv) {
  QCoreApplication application(argc, argv);
  ostrel::registerRounds();
  benchmark::Initialize(&argc, argv);
  // Passed to the run and kept afterwards, since the summary below reads its medians by benchmark
  // name.
  ostrel::bench::MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The names must be those given in registerRounds().
  const auto ratio = [&](const char *ours, const char *raw) {
    return ostrel::rateRatio(reporter, ours, raw);
  };
  std::cout << std::fixed << std::setprecision(2)
            << "appendOp / raw INSERTs of the op, row and search index, one transaction per op (rate): "
            << ratio("append_op", "raw_append_indexed")
            << " (target >= 0.80); without the index: " << ratio("append_op", "raw_append") << "\n"
            << "applyRemote / raw INSERTs of the ops, rows and search index, one transaction per page of "
            << ostrel::pageSize << " (rate): " << ratio("apply_remote", "raw_page_indexed")
            << " (target >= 0.80); without the index: " << ratio("apply_remote", "raw_page") << "\n"
            << "a sweep's compaction of the comments' ops after a page of " << ostrel::pageSize
            << " new versions, in a log of " << ostrel::loggedComments()
            << " comments: " << reporter.median("compaction_after_a_page")
            << " ms; looking at every comment: " << reporter.median("compaction_of_every_comment") << " ms"
            << std::endl;
  benchmark::Shutdown();
  return 0;
}
