#include "fake_service/fake_service.h"
#include "fake_service/fake_sync_store.h"
#include "shared/replica/meta_keys.h"
#include "shared/replica/replica_fixture.h"
#include "shared/sync/page_steps.h"
#include "shared/sync/sync_engine.h"
#include "shared/sync/sync_transport.h"
#include "shared/utils/outside_json.h"
#include "support/run_task.h"
#include "support/wait_until.h"
#include "sync_test_support.h"

#include <gtest/gtest.h>

#include <QCoro/QCoroTimer>

#include <algorithm>
#include <functional>
#include <map>
#include <random>

namespace ostrel {
namespace {

using namespace std::chrono_literals;
using namespace ostrel::test;

constexpr qint64 kPage = SyncTransport::pageLimit;
const QString kNotJson = QStringLiteral("Сервер недоступен, попробуйте позже");

// A workspace's history as other devices wrote it: projects, tasks edited and deleted, comments,
// likes; versions out of order (the older one logged but not applied), ties, and an op whose row
// does not match it. Long enough for three pages.
std::vector<Op> generatedOps(unsigned seed) {
  std::mt19937 random(seed);
  const auto pick = [&](int n) { return int(random() % unsigned(n)); };
  const QStringList devices{QStringLiteral("0000000b"), QStringLiteral("0000000c")};
  std::vector<Op> ops;
  for (int p = 0; p < 3; ++p)
    ops.push_back(opOf(projectRow(QStringLiteral("P%1").arg(p), QStringLiteral("K%1").arg(p), startMs,
                                  {startMs, 0, devices[0]}),
                       OpType::upsertProject, newUlid()));
  while (ops.size() < 1300) {
    const qint64 ms = startMs + pick(5000);
    const HlcVersion version{ms, pick(3), devices[pick(2)]};
    const QString task = QStringLiteral("T%1").arg(pick(80));
    switch (pick(6)) {
    case 0:
    case 1: {
      TaskRow row = taskRow(task, version, QStringLiteral("Задача %1 «%2»").arg(task).arg(pick(100)));
      row.projectId = QStringLiteral("P%1").arg(pick(3));
      row.description = QStringLiteral("Ёлка и \"кавычки\"\n").repeated(pick(4));
      row.deleted = pick(10) == 0;
      ops.push_back(opOf(row, OpType::upsertTask, newUlid()));
      break;
    }
    case 2:
    case 3: {
      CommentRow row = commentRow(QStringLiteral("C%1").arg(pick(200)), task,
                                  QStringLiteral("комментарий @bot %1").arg(pick(50)), version);
      row.deleted = pick(8) == 0;
      ops.push_back(opOf(row, row.deleted ? OpType::deleteComment : OpType::upsertComment, newUlid()));
      break;
    }
    case 4: {
      TaskLikeRow like;
      like.taskId = task, like.memberId = QStringLiteral("M%1").arg(pick(4)), like.liked = pick(2) == 1;
      like.setVersion(version.stamp(), version.deviceId);
      ops.push_back(opOf(like, OpType::setLike, newUlid()));
      break;
    }
    default:
      // The same version again under a new op id: logged, never applied.
      ops.push_back(ops[size_t(pick(int(ops.size())))]);
      ops.back().opId = newUlid();
    }
  }
  ops[700].entityId = QStringLiteral("someone-else");
  return ops;
}

// Every table of the file, its rows sorted: the replicated rows, the op log, meta (the cursors)
// and the local search and activity tables alike. A full-text table is read through the tables
// that store it: it keeps no text of its own to read back.
std::map<std::string, std::vector<std::string>> contentOf(const Replica &replica) {
  std::map<std::string, std::vector<std::string>> content;
  const std::vector<std::string> tables =
      replica.selectRows("SELECT name FROM sqlite_master WHERE type = 'table' AND sql NOT LIKE 'CREATE "
                         "VIRTUAL TABLE%' ORDER BY name",
                         [](const Json &row) { return row.at("name").get<std::string>(); });
  for (const std::string &table : tables) {
    // The full-text tables' own blobs are not UTF-8. Their structure record counts the merges the
    // writes did, which the number of write transactions decides, not their content.
    const std::string where = table.ends_with("_search_data") ? " WHERE id != 10" : "";
    std::vector<std::string> rows =
        replica.selectRows("SELECT * FROM \"" + table + "\"" + where, [](const Json &row) {
          return row.dump(-1, ' ', false, Json::error_handler_t::replace);
        });
    std::sort(rows.begin(), rows.end());
    content[table] = std::move(rows);
  }
  return content;
}

class PipelinedPullTest : public ReplicaFixture {
protected:
  void SetUp() override {
    ReplicaFixture::SetUp();
    for (const Op &op : generatedOps(7))
      store.seed(op.toLogJson());
    ASSERT_GT(store.size(), 2 * kPage);
    for (const Json &op : store.ops())
      positions[QString::fromStdString(op.at("op_id").get<std::string>())] = qint64(positions.size()) + 1;
  }

  // Pulls and applies page after page, one at a time, as the engine did before it read ahead, and
  // compacts the log as it does after a sweep.
  std::map<std::string, std::vector<std::string>> filledOneByOne() {
    QTemporaryDir other;
    auto replica = Replica::open(other.filePath(QStringLiteral("r.db")), localDevice, clock);
    HttpSyncTransport transport(service.baseUrl(), tokens);
    qint64 cursor = 0;
    for (;;) {
      SyncPage page = runTask(transport.pull(cursor));
      // In the engine's steps: the full-text tables keep one segment per commit.
      std::vector<std::pair<QString, QString>> meta;
      if (page.watermark > cursor)
        meta.emplace_back(MetaKey::pullSeq, QString::number(page.watermark));
      runTask(applyPageInSteps(replica.get(), std::move(page.ops), std::move(meta), {}, {},
                               PageStepSize::fixed(kPageStepOps)));
      cursor = std::max(cursor, page.watermark);
      if (!page.hasMore) {
        replica->vacuumComments(0);
        replica->vacuumTaskReads(0);
        replica->vacuumDeviceRows(0);
        return contentOf(*replica);
      }
    }
  }

  // Its steps are cut as the reference fill's: the full-text tables keep one segment per commit.
  std::unique_ptr<SyncEngine> engineFor(Replica &replica, SyncEngineTiming timing = {}) {
    timing.pageSteps = PageStepSize::fixed(kPageStepOps);
    return std::make_unique<SyncEngine>(
        replica, std::make_unique<HttpSyncTransport>(service.baseUrl(), tokens), clock, timing);
  }

  // Serves the store's pages through `hook`, which sees each request first and may answer
  // in the store's place.
  void hookPulls(const std::function<std::optional<ScriptedAnswer>(qint64 since)> &hook) {
    service.addRoute("GET", QStringLiteral("/api/sync-pull"), [this, hook](const RecordedRequest &request) {
      const qint64 since = request.query.queryItemValue(QStringLiteral("since")).toLongLong();
      return hook(since).value_or(store.pull(request));
    });
  }

  // Nothing of the file may change once the engine stopped: waits a little for a page that
  // would still apply.
  void expectOnlyTheFirstPage(const QString &file) {
    test::runTask(QCoro::sleepFor(20ms));
    auto reopened = Replica::open(file, localDevice, clock);
    EXPECT_EQ(loggedOps(*reopened), kPage);
    EXPECT_EQ(reopened->getMeta(MetaKey::pullSeq), QString::number(kPage));
  }

  FakeService service;
  FakeSyncStore store{service, syncToken};
  FixedTokenProvider tokens;
  std::map<QString, qint64> positions; // op id -> its place in the service's list
};

TEST_F(PipelinedPullTest, TheFillLeavesTheReplicaAsPagesAppliedOneByOneWithTheCursorInEachPagesLastStep) {
  auto replica = openReplica();
  // Read when each op is announced, right after its step's commit.
  std::vector<std::pair<qint64, qint64>> cursorAtOp; // (op's place, stored cursor)
  QObject::connect(replica.get(), &Replica::changesApplied, [&](const ReplicaChanges &changes) {
    const qint64 cursor = replica->getMeta(MetaKey::pullSeq).value_or(QStringLiteral("0")).toLongLong();
    for (const Op &op : changes.ops())
      cursorAtOp.emplace_back(positions.at(op.opId), cursor);
  });
  auto engine = engineFor(*replica);
  runTask(engine->bootstrap());

  EXPECT_EQ(engine->state().phase, SyncPhase::idle);
  EXPECT_FALSE(engine->state().error);
  EXPECT_EQ(engine->pullSeq(), store.size());
  EXPECT_EQ(contentOf(*replica), filledOneByOne());
  ASSERT_FALSE(cursorAtOp.empty());
  // The cursor is written by the last step of its page: never ahead of the page's rows, and behind
  // them only while its earlier steps apply.
  for (const auto &[place, cursor] : cursorAtOp) {
    const qint64 pageStart = (place - 1) / kPage * kPage;
    const qint64 pageEnd = std::min<qint64>(pageStart + kPage, store.size());
    const bool lastStep = (place - 1 - pageStart) / kPageStepOps == (pageEnd - 1 - pageStart) / kPageStepOps;
    ASSERT_EQ(cursor, lastStep ? pageEnd : pageStart) << "the cursor moves with its page's last step";
  }
}

// The next page is always in hand when a stop comes: read, or being read on the worker.
TEST_F(PipelinedPullTest, AStopOrAClosedReplicaMidFillDropsThePageInHand) {
  const std::map<std::string, std::vector<std::string>> whole = filledOneByOne();
  enum class Halt { stopWhileNextIsRead, stopWhileTheOneAfterIsFetched, closeWhileTheOneAfterIsFetched };
  for (const Halt halt : {Halt::stopWhileNextIsRead, Halt::stopWhileTheOneAfterIsFetched,
                          Halt::closeWhileTheOneAfterIsFetched}) {
    SCOPED_TRACE(int(halt));
    QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("r.db"));
    auto replica = Replica::open(file, localDevice, clock);
    auto engine = engineFor(*replica);
    QMetaObject::Connection firstChange;
    // Once the first page's last step wrote its cursor.
    if (halt == Halt::stopWhileNextIsRead)
      firstChange = QObject::connect(replica.get(), &Replica::changesApplied, [&] {
        if (replica->getMeta(MetaKey::pullSeq))
          engine->stop();
      });
    hookPulls([&](qint64 since) -> std::optional<ScriptedAnswer> {
      if (since == 2 * kPage && halt == Halt::stopWhileTheOneAfterIsFetched)
        engine->stop();
      if (since == 2 * kPage && halt == Halt::closeWhileTheOneAfterIsFetched)
        replica->close();
      return std::nullopt;
    });
    runTask(engine->bootstrap());
    QObject::disconnect(firstChange);
    hookPulls([](qint64) { return std::nullopt; });
    const bool closed = !replica->isOpen();
    EXPECT_EQ(closed, halt == Halt::closeWhileTheOneAfterIsFetched);
    replica.reset();
    expectOnlyTheFirstPage(file);

    // A later fill goes on from the first page's cursor and loses nothing.
    replica = Replica::open(file, localDevice, clock);
    engine = engineFor(*replica);
    runTask(engine->bootstrap());
    EXPECT_EQ(contentOf(*replica), whole);
  }
}

TEST_F(PipelinedPullTest, AHostilePageIsRefusedOnTheWorkerAsThePullRefusesIt) {
  const QByteArray validHead = R"({"ops": [], "watermark": 9999, "has_more": false, "x": )";
  const QByteArray tooDeep = validHead + QByteArray(int(kMaxOutsideJsonDepth), '[') +
                             QByteArray(int(kMaxOutsideJsonDepth), ']') + "}";
  const QByteArray tooBig = "\"" + QByteArray(kMaxOutsideJsonBytes - 1, 'a') + "\"";
  const QByteArray objectInRow = R"({"ops": [{"op_id": "O1", "op_type": "upsert_task", "entity_id": "T1",
      "device_id": "0000000b", "actor_id": "M1", "hlc_ms": 5, "hlc_counter": 0,
      "payload": {"id": "T1", "title": {"a": 1}}}], "watermark": 9999, "has_more": false})";
  for (const QByteArray *body : {&tooDeep, &tooBig, &objectInRow}) {
    SCOPED_TRACE(body->left(40).toStdString());
    // The failure the main thread's reader gives for the same answer (for the page too big to
    // read, the one the size bound gives).
    QString expected = kNotJson;
    if (body != &tooBig) {
      FakeService alone;
      alone.script("GET", QStringLiteral("/api/sync-pull"), {.body = *body});
      HttpSyncTransport direct(alone.baseUrl(), tokens);
      expected.clear();
      try {
        runTask(direct.pull(kPage));
      } catch (const SyncTransportException &e) {
        expected = e.error();
      }
      ASSERT_FALSE(expected.isEmpty());
    }

    QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("r.db"));
    auto replica = Replica::open(file, localDevice, clock);
    auto engine = engineFor(*replica);
    hookPulls([&](qint64 since) -> std::optional<ScriptedAnswer> {
      if (since == kPage)
        return ScriptedAnswer{.body = *body};
      return std::nullopt;
    });
    runTask(engine->bootstrap());
    EXPECT_EQ(engine->state().phase, SyncPhase::backingOff);
    EXPECT_EQ(engine->state().error, expected);
    engine.reset();
    replica.reset();
    expectOnlyTheFirstPage(file);
  }
}

// The library's parser takes a NUL for the end of the text; the page, read ahead on the worker,
// is refused for it.
TEST_F(PipelinedPullTest, AValidPageWithANulAndMoreAfterItIsRefusedAndTheRealPageAppliesLater) {
  const std::map<std::string, std::vector<std::string>> whole = filledOneByOne();
  auto replica = openReplica();
  auto engine = engineFor(*replica, SyncEngineTiming{.backoffSecond = 5ms});
  bool refused = false;
  hookPulls([&](qint64 since) -> std::optional<ScriptedAnswer> {
    if (since != kPage || std::exchange(refused, true))
      return std::nullopt;
    return ScriptedAnswer{.body = R"({"ops": [], "watermark": 1, "has_more": false})" + QByteArray(1, '\0') +
                                  "garbage"};
  });
  runTask(engine->bootstrap());
  EXPECT_EQ(engine->state().phase, SyncPhase::backingOff);
  EXPECT_EQ(engine->state().error, kNotJson);
  EXPECT_EQ(engine->pullSeq(), kPage);

  // The back-off ends and the sweep pulls the page again.
  ASSERT_TRUE(waitUntil([&] { return engine->state().phase == SyncPhase::idle; }));
  EXPECT_FALSE(engine->state().error);
  EXPECT_EQ(engine->pullSeq(), store.size());
  engine.reset();
  EXPECT_EQ(contentOf(*replica), whole);
}

} // namespace
} // namespace ostrel
