// Two devices of one account edit the same workspace apart, then exchange their op logs in any
// order, with repeats: both must end with the same rows.
#include "shared/local_ostrel.h"

#include "shared/model/task_status.h"
#include "shared/replica/ulid.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <algorithm>
#include <array>
#include <memory>
#include <random>
#include <string_view>

namespace ostrel::test {
namespace {

constexpr qint64 convergenceStartMs = 1'700'000'000'000;
// Small steps make equal milliseconds on both devices common, so device ids break ties.
constexpr int maxClockStepMs = 2;
// The total for both devices together, since each step edits just one of them.
constexpr int editSteps = 80;
// A seed fixes the sequence of random draws, and the trace in the test names the seed that failed.
constexpr std::array<unsigned, 5> seeds = {1, 7, 42, 2024, 31337};

// Every replicated table, each in an order that lists its rows alike on every replica.
constexpr std::array<std::string_view, 10> replicatedTables = {
    "SELECT * FROM member ORDER BY id",
    "SELECT * FROM project ORDER BY id",
    "SELECT * FROM project_member ORDER BY project_id, member_id",
    "SELECT * FROM task ORDER BY id",
    "SELECT * FROM comment ORDER BY id",
    "SELECT * FROM task_like ORDER BY task_id, member_id",
    "SELECT * FROM attachment ORDER BY id",
    "SELECT * FROM device ORDER BY id",
    "SELECT * FROM device_cmd ORDER BY id",
    "SELECT * FROM task_read ORDER BY task_id",
};
constexpr std::string_view opLogSql = "SELECT payload FROM op_log ORDER BY seq";
constexpr std::string_view taskIdsSql = "SELECT id FROM task ORDER BY id";
// The author is read along with the id because changeComment has to act as that member.
constexpr std::string_view commentsSql = "SELECT id, author_id FROM comment ORDER BY id";
constexpr std::string_view attachmentIdsSql = "SELECT id FROM attachment ORDER BY id";

// Gives the ops in the order this replica logged them. Ops received from the other device are
// expected here too, as the test finally compares both logs in full.
std::vector<Op> opLog(const Replica &replica) {
  return replica.selectRows(opLogSql, [](const Json &row) {
    return Op::fromLogJson(Json::parse(row.at("payload").get<std::string>()));
  });
}

QStringList ids(const Replica &replica, std::string_view sql) {
  const std::vector<QString> rows =
      replica.selectRows(sql, [](const Json &row) { return fromJsonText(row.at("id")); });
  return QStringList(rows.begin(), rows.end());
}

// One device: its replica with its own clock, and the data API of the owner and of the bot.
struct Device {
  Device(const QString &path, const QString &deviceId)
      : clock(convergenceStartMs), replica(Replica::open(path, deviceId, clock)) {}

  // Kept apart from the constructor because the member ids exist only after the setup on the first
  // device. It must run before any step, which dereferences both pointers.
  void actAs(const QString &ownerId, const QString &botId) {
    owner = std::make_unique<LocalOstrel>(*replica, ownerId);
    bot = std::make_unique<LocalOstrel>(*replica, botId);
  }
  // Any id other than the owner's is taken to be the bot's, which suffices because these two are
  // the only authors in the workload.
  LocalOstrel &actor(const QString &memberId) { return memberId == owner->actorId() ? *owner : *bot; }

  // The order of these members matters: the clock is built before the replica opened with it, and
  // both APIs are destroyed before the replica they were given.
  ManualClock clock;
  std::unique_ptr<Replica> replica;
  std::unique_ptr<LocalOstrel> owner;
  std::unique_ptr<LocalOstrel> bot;
};

// All random choices come from one generator, so adding or removing a single draw changes
// everything that follows for a given seed. The two devices are held by pointer and must outlive
// the workload.
class Workload {
public:
  Workload(unsigned seed, Device &a, Device &b) : m_random(seed), m_devices{&a, &b} {}

  // Gives 0 to count - 1. The count must be at least 1, since a distribution with an upper bound
  // below its lower one is undefined; callers rule out empty lists first.
  int pick(int count) { return std::uniform_int_distribution<int>(0, count - 1)(m_random); }
  bool coin() { return pick(2) == 0; }
  std::mt19937 &random() { return m_random; }

  // One random edit on one random device, after a random step of its clock.
  void step(int number, const QString &projectId) {
    Device &device = *m_devices[pick(2)];
    // Draws 0, 1 or 2 ms; with 0 the edit falls in the same millisecond as the device's previous
    // one.
    device.clock.advance(pick(maxClockStepMs + 1));
    LocalOstrel &someone = coin() ? *device.owner : *device.bot;
    // Read from the device being edited, so the choice rests on what it knows so far. The list is
    // not empty, because the setup's tasks reach both devices before the first step.
    const QStringList tasks = ids(*device.replica, taskIdsSql);
    const QString taskId = tasks[pick(tasks.size())];
    const QString label = QStringLiteral("шаг %1").arg(number);
    // Ten equal chances: changing a comment has two of them, and the default branch covers 8 and
    // 9.
    switch (pick(10)) {
    case 0:
      runTask(someone.editTask(taskId, TaskData(label, label, performer(device))));
      break;
    case 1: {
      const std::string_view status = kTaskStatuses[pick(static_cast<int>(kTaskStatuses.size()))];
      // The length is passed explicitly because a string_view need not end in a null character.
      const QString statusText = QString::fromLatin1(status.data(), static_cast<qsizetype>(status.size()));
      runTask(someone.updateStatus(taskId, statusText, performer(device)));
      break;
    }
    case 2:
      runTask(someone.comment(taskId, label));
      break;
    case 3:
    case 4:
      changeComment(device, label);
      break;
    case 5:
      runTask(someone.setTaskLike(TaskLike{taskId, coin()}));
      break;
    case 6:
      // The key stays ABC and only the name changes, so both devices keep competing over the same
      // field.
      runTask(device.owner->editProject(projectId, ProjectData{{QStringLiteral("ABC"), label}, {}, {}}));
      break;
    case 7:
      if (coin())
        device.owner->setProjectMember(projectId, device.bot->actorId(),
                                       coin() ? ProjectRoleType::lead : ProjectRoleType::employee);
      else
        runTask(device.owner->renameAgent(device.bot->actorId(), label));
      break;
    case 8:
      changeAttachment(device, taskId, label);
      break;
    default:
      // These three calls are what fills the device, device_cmd and task_read tables, which the
      // test requires to be non-empty. The optional number ranges from 0 to 100.
      device.owner->setDevice(coin() ? std::optional<int>(pick(101)) : std::nullopt, coin(), label);
      device.owner->sendDeviceCmd(QStringLiteral("device-x"), QStringLiteral("caffeine_on"));
      device.owner->markTaskCommentsRead(projectId, taskId);
      break;
    }
  }

  // Some of the other device's ops, as a sync that has not yet caught up would bring them.
  void partialSync() {
    const int target = pick(2);
    Device &to = *m_devices[target];
    const Device &from = *m_devices[1 - target];
    std::vector<Op> ops = opLog(*from.replica);
    // Keeps the beginning of the log, from no ops at all up to the whole of it, hence the + 1. Ops
    // that the target already has may be among them and must do no harm.
    ops.resize(pick(static_cast<int>(ops.size()) + 1));
    to.replica->applyRemote(ops);
  }

private:
  std::optional<QString> performer(Device &device) {
    switch (pick(3)) {
    case 0:
      return std::nullopt;
    case 1:
      return device.owner->actorId();
    default:
      return device.bot->actorId();
    }
  }

  // Each comment is changed only by its author.
  void changeComment(Device &device, const QString &label) {
    const std::vector<std::pair<QString, QString>> comments =
        device.replica->selectRows(commentsSql, [](const Json &row) {
          return std::pair{fromJsonText(row.at("id")), fromJsonText(row.at("author_id"))};
        });
    // Nobody may have commented yet, and pick must not be called with 0.
    if (comments.empty())
      return;
    const auto &[commentId, authorId] = comments[pick(static_cast<int>(comments.size()))];
    LocalOstrel &author = device.actor(authorId);
    if (coin())
      runTask(author.editComment(commentId, label));
    else
      runTask(author.deleteComment(commentId));
  }

  void changeAttachment(Device &device, const QString &taskId, const QString &label) {
    const QStringList attachments = ids(*device.replica, attachmentIdsSql);
    // An empty list settles the matter before the coin is tossed, so the first call on a device
    // without attachments adds one and the deletion below has something to pick from.
    if (attachments.isEmpty() || coin())
      device.owner->attachUploaded(newUlid(), taskId, std::nullopt, label, QStringLiteral("text/plain"),
                                   pick(1000));
    else
      device.owner->deleteAttachment(attachments[pick(attachments.size())]);
  }

  std::mt19937 m_random;
  std::array<Device *, 2> m_devices;
};

// The other device's whole log, with repeats of some of its ops and of the device's own, in a
// random order and in random pages.
void exchange(Workload &workload, Device &to, const Device &from) {
  std::vector<Op> ops = opLog(*from.replica);
  const std::vector<Op> own = opLog(*to.replica);
  // Fixed before the list grows, so repeats are drawn from the original ops and their number stays
  // at a third: 90 ops gain 30.
  const size_t total = ops.size();
  for (size_t i = 0; i < total / 3; ++i)
    ops.push_back(ops[workload.pick(static_cast<int>(total))]);
  // With fewer than four own ops the loop does not run, so pick is not given an empty log.
  for (size_t i = 0; i < own.size() / 4; ++i)
    ops.push_back(own[workload.pick(static_cast<int>(own.size()))]);
  // After this an edit may arrive before the op that created its row, possibly in an earlier page.
  std::shuffle(ops.begin(), ops.end(), workload.random());
  for (auto page = ops.begin(); page != ops.end();) {
    // A page holds 1 to 20 ops, so the loop always advances; the minimum keeps the last page
    // within the list.
    const auto end = page + std::min<std::ptrdiff_t>(1 + workload.pick(20), ops.end() - page);
    to.replica->applyRemote(std::vector<Op>(page, end));
    page = end;
  }
}

std::vector<Json> rowsOf(const Replica &replica, std::string_view sql) {
  return replica.selectRows(sql, [](const Json &row) { return row; });
}

// Each log is in its own order of arrival, so the texts are sorted before comparison. Repeats are
// kept, which means an op logged twice on one side would show up as a difference.
std::vector<QString> sortedOpTexts(const Replica &replica) {
  std::vector<QString> texts;
  for (const Op &op : opLog(replica))
    texts.push_back(QString::fromStdString(op.toLogJson().dump()));
  std::ranges::sort(texts);
  return texts;
}

TEST(LocalOstrelConvergence, InterleavedEditsExchangedInAnyOrderEndWithTheSameRows) {
  for (const unsigned seed : seeds) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    // A new directory for each seed gives empty databases. Declared before the devices, it is
    // removed only after they are destroyed.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    Device a(dir.filePath(QStringLiteral("a.db")), QStringLiteral("device-a"));
    Device b(dir.filePath(QStringLiteral("b.db")), QStringLiteral("device-b"));
    Workload workload(seed, a, b);

    // The owner, project, bot and tasks are created on one device only and reach the other as ops,
    // so both work with the same ids.
    const QString ownerId = runTask(ensureOwner(*a.replica, QStringLiteral("owner@example.com")));
    LocalOstrel setup(*a.replica, ownerId);
    const QString projectId =
        runTask(setup.createProject(ProjectData{{QStringLiteral("ABC"), QStringLiteral("Общий")}, {}, {}}));
    const QString botId = runTask(setup.createAgent(QStringLiteral("Бот"))).agent.id;
    setup.setProjectMember(projectId, botId, ProjectRoleType::employee);
    for (int i = 0; i < 4; ++i)
      runTask(setup.newTask(projectId, QStringLiteral("idem-%1").arg(i),
                            TaskData(QStringLiteral("Задача %1").arg(i), QString(), botId)));
    b.replica->applyRemote(opLog(*a.replica));
    // Meta values are not among the replicated tables, so the owner's id is set by hand on the
    // second device.
    b.replica->setMeta(QStringLiteral("owner_member_id"), ownerId);
    a.actAs(ownerId, botId);
    b.actAs(ownerId, botId);

    for (int i = 0; i < editSteps; ++i) {
      workload.step(i, projectId);
      // One chance in eight, or about ten partial syncs over 80 steps, so the devices edit from
      // partly shared states.
      if (workload.pick(8) == 0)
        workload.partialSync();
    }
    // No edits follow, so one pass each way is enough: the first device gains all of the second's
    // ops, then passes the union back.
    exchange(workload, a, b);
    exchange(workload, b, a);

    EXPECT_EQ(sortedOpTexts(*a.replica), sortedOpTexts(*b.replica));
    for (const std::string_view table : replicatedTables) {
      SCOPED_TRACE(std::string(table));
      const std::vector<Json> rowsA = rowsOf(*a.replica, table);
      // Two empty tables would compare equal and prove nothing, so the workload must have put a
      // row into each.
      EXPECT_FALSE(rowsA.empty());
      EXPECT_EQ(rowsA, rowsOf(*b.replica, table));
    }
  }
}

} // namespace
} // namespace ostrel::test
