// The main thread's cost of a change with the replica's followers attached: a pulled page of 500
// comments by another member and one local status change, each timed with the followers that the
// app attaches (the badge's recount, the projects list's reload, the device hub's drain and one
// bot's inbox sweep, each following the change stream as the app's does) against the same write
// without them, in alternating rounds, on workspaces of 1000, 10000 and 50000 tasks; and a first
// fill of 100000 operations with the followers attached. Busy time is the main thread's CPU time
// from the write until the followers are done, so the quiet time of the list's debounce is not in
// it. Each line prints its target.
#include "shared/local_ostrel.h"

#include "bench_support.h"
#include "generated_workspace.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <algorithm>
#include <ctime>
#include <functional>
#include <iomanip>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <vector>

namespace ostrel {
namespace {

using namespace bench::generated;
using bench::ready;
using bench::tiny;

const QString botId = QStringLiteral("01HZBOT00000000000000000000");
// The projects list reloads after this much quiet; its length is not timed, only its work.
constexpr int listReloadDelayMs = 20;

double threadCpuMs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

double wallMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// One follower's reaction, coalesced as the app's followers coalesce theirs: at most one run per
// turn of the event loop, or, with a delay, one run after the last change of a burst.
class Coalesced {
public:
  Coalesced(std::function<void()> work, int delayMs) : m_work(std::move(work)) {
    m_timer.setSingleShot(true);
    m_timer.setInterval(delayMs);
    QObject::connect(&m_timer, &QTimer::timeout, [this] { m_work(); });
  }
  void poke() { m_timer.start(); }
  bool pending() const { return m_timer.isActive(); }

private:
  std::function<void()> m_work;
  QTimer m_timer;
};

// The app's followers of one replica: what each of them reads when the replica changes.
class Followers {
public:
  Followers(Replica &replica, LocalOstrel &owner, LocalOstrel &bot, bool perOp)
      : m_badge([&owner] { sink += owner.unreadTotal(); }, 0),
        m_list(
            [&owner] {
              const QList<ProjectView> projects = ready(owner.getProjects());
              QStringList ids;
              for (const ProjectView &project : projects)
                ids.append(project.id);
              sink += int(owner.unreadOfProjects(ids).size());
            },
            listReloadDelayMs),
        m_hub([&replica] { sink += int(replica.deviceCmdsFor(replica.deviceId(), QString()).size()); }, 0),
        m_bot([&bot] { sink += int(ready(bot.getAgentInbox(QString())).items.size()); }, 0) {
    auto others = [this] {
      m_list.poke();
      m_hub.poke();
      m_bot.poke();
    };
    // One op at a time, as the followers were wired before: the badge recounted on every op.
    if (perOp)
      m_connection = replica.subscribeChanges(&m_context, [others, &owner](const ReplicaChange &) {
        sink += owner.unreadTotal();
        others();
      });
    else
      m_connection = replica.subscribeBatches(&m_context, [this, others](const ReplicaChanges &) {
        m_badge.poke();
        others();
      });
  }
  bool pending() const { return m_badge.pending() || m_list.pending() || m_hub.pending() || m_bot.pending(); }

  static inline int sink = 0;

private:
  QObject m_context;
  Coalesced m_badge, m_list, m_hub, m_bot;
  QMetaObject::Connection m_connection;
};

// Runs the event loop until nothing is queued and no follower waits.
void settle(const Followers *followers) {
  QCoreApplication::sendPostedEvents();
  while (followers && followers->pending()) {
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    QCoreApplication::sendPostedEvents();
  }
}

struct Workspace {
  explicit Workspace(const Size &size) : size(size) {
    if (!dir.isValid())
      throw std::runtime_error("no temporary folder");
    const QString path = dir.filePath(QStringLiteral("replica.db"));
    generate(path, size);
    replica = Replica::open(path, localDevice);
    owner = std::make_unique<LocalOstrel>(*replica, QString::fromLatin1(me));
    MemberRow member;
    member.id = botId;
    member.kind = QStringLiteral("agent");
    member.name = QStringLiteral("Бот");
    member.owner = QString::fromLatin1(me);
    member.setVersion({nextMs(), 0}, QString::fromLatin1(otherDevice));
    replica->applyRemote(
        {OpFromRow::toOp(member, QLatin1String(OpType::setMember), QString::fromLatin1(me), newUlid())});
    bot = std::make_unique<LocalOstrel>(*replica, botId);
    // The counters are counted once, as at the app's first read.
    owner->unreadTotal();
  }
  qint64 nextMs() { return ++m_ms; }

  // 500 comments of the colleague on tasks spread over the workspace.
  std::vector<Op> page() {
    std::vector<Op> ops;
    for (int i = 0; i < 500; ++i) {
      CommentRow comment;
      comment.id = newUlid();
      comment.taskId = QString::fromStdString(taskId((m_next += 97) % size.tasks));
      comment.authorId = QString::fromLatin1(colleague);
      comment.message = QStringLiteral("Проверил ещё раз, @Иван, всё воспроизводится.");
      comment.createdAt = nextMs();
      comment.setVersion({comment.createdAt, 0}, QString::fromLatin1(otherDevice));
      ops.push_back(OpFromRow::toOp(comment, QLatin1String(OpType::upsertComment),
                                    QString::fromLatin1(colleague), newUlid()));
    }
    return ops;
  }
  // The owner moves a task to another status.
  void statusChange() {
    const QString task = QString::fromStdString(taskId((m_next += 89) % size.tasks));
    ready(owner->updateStatus(
        task, (m_flip = !m_flip) ? QStringLiteral("in_progress") : QStringLiteral("open"), std::nullopt));
  }

  Size size;
  QTemporaryDir dir;
  std::unique_ptr<Replica> replica;
  std::unique_ptr<LocalOstrel> owner;
  std::unique_ptr<LocalOstrel> bot;

private:
  qint64 m_ms = baseMs + 10'000'000;
  int m_next = 0;
  bool m_flip = false;
};

// The main thread's busy time of one write and what follows it.
template <typename Write> double busyMs(const Followers *followers, Write &&write) {
  const double start = threadCpuMs();
  write();
  settle(followers);
  return threadCpuMs() - start;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

struct Figures {
  double page = 0, pageAlone = 0, write = 0, writeAlone = 0;
};

Figures measure(Workspace &space, int rounds) {
  std::vector<double> page, pageAlone, write, writeAlone;
  for (int round = 0; round < rounds; ++round) {
    pageAlone.push_back(busyMs(nullptr, [&] { space.replica->applyRemote(space.page()); }));
    writeAlone.push_back(busyMs(nullptr, [&] { space.statusChange(); }));
    Followers followers(*space.replica, *space.owner, *space.bot, false);
    page.push_back(busyMs(&followers, [&] { space.replica->applyRemote(space.page()); }));
    write.push_back(busyMs(&followers, [&] { space.statusChange(); }));
  }
  return {median(page), median(pageAlone), median(write), median(writeAlone)};
}

// A first fill: pages of 500 new tasks and comments of the colleague into an empty replica, with
// the followers attached; gives the main thread's busy time of the followers and the fill's time.
struct FillFigures {
  double fillMs = 0;
  double followersMs = 0;
};

FillFigures firstFill(int ops, bool attach, bool perOp) {
  QTemporaryDir dir;
  const Size size{1000};
  const QString path = dir.filePath(QStringLiteral("replica.db"));
  generate(path, size);
  std::unique_ptr<Replica> replica = Replica::open(path, localDevice);
  LocalOstrel owner(*replica, QString::fromLatin1(me));
  LocalOstrel bot(*replica, botId);
  std::unique_ptr<Followers> followers;
  if (attach)
    followers = std::make_unique<Followers>(*replica, owner, bot, perOp);
  qint64 ms = baseMs + 20'000'000;
  double applying = 0;
  const double wallStart = wallMs();
  const double cpuStart = threadCpuMs();
  for (int done = 0; done < ops;) {
    std::vector<Op> page;
    for (int i = 0; i < 500 && done < ops; ++i, ++done) {
      const QString task = QStringLiteral("01HZFILL%1").arg(done / 10, 9, 10, QLatin1Char('0'));
      if (done % 10 == 0) {
        TaskRow row;
        row.id = task;
        row.projectId = QString::fromStdString(projectId(done % size.projects()));
        row.status = QStringLiteral("open");
        row.authorId = QString::fromLatin1(colleague);
        row.title = QStringLiteral("Задача из первой загрузки");
        row.description = QStringLiteral("Описание");
        row.createdAt = ++ms;
        row.setVersion({ms, 0}, QString::fromLatin1(otherDevice));
        page.push_back(OpFromRow::toOp(row, QLatin1String(OpType::upsertTask), QString::fromLatin1(colleague),
                                       newUlid()));
        continue;
      }
      CommentRow comment;
      comment.id = newUlid();
      comment.taskId = task;
      comment.authorId = QString::fromLatin1(colleague);
      comment.message = QStringLiteral("Комментарий из первой загрузки");
      comment.createdAt = ++ms;
      comment.setVersion({ms, 0}, QString::fromLatin1(otherDevice));
      page.push_back(OpFromRow::toOp(comment, QLatin1String(OpType::upsertComment),
                                     QString::fromLatin1(colleague), newUlid()));
    }
    const double applyStart = threadCpuMs();
    replica->applyRemote(std::move(page));
    applying += threadCpuMs() - applyStart;
    QCoreApplication::processEvents();
  }
  settle(followers.get());
  const double cpu = threadCpuMs() - cpuStart;
  return {wallMs() - wallStart, cpu - applying};
}

void printRatio(const char *what, double ours, double alone, double target) {
  std::cout << std::fixed << std::setprecision(2) << what << " with followers / alone: " << ours / alone
            << " (target <= " << target << "); medians " << ours << " ms and " << alone << " ms\n";
}

int run() {
  const std::vector<int> sizes = tiny() ? std::vector<int>{200} : std::vector<int>{1000, 10'000, 50'000};
  const int rounds = tiny() ? 1 : 5;
  std::vector<Figures> figures;
  for (const int tasks : sizes) {
    Workspace space(Size{tasks});
    figures.push_back(measure(space, rounds));
    const Figures &f = figures.back();
    std::cout << tasks << " tasks (" << space.size.projects() << " projects):\n";
    printRatio("  a pulled page of 500 comments", f.page, f.pageAlone, 1.5);
    printRatio("  one local status change", f.write, f.writeAlone, 1.5);
    std::cout << "  one local status change with followers: " << f.write << " ms (target <= 4 ms at 50000)\n";
  }
  if (figures.size() > 1) {
    std::cout << std::fixed << std::setprecision(2) << "a page with followers, " << sizes.back() << " / "
              << sizes.front() << " tasks: " << figures.back().page / figures.front().page
              << " (target <= 1.3)\n";
  }
  const int fillOps = tiny() ? 2000 : 100'000;
  const FillFigures batched = firstFill(fillOps, true, false);
  const FillFigures perOp = firstFill(fillOps, true, true);
  std::cout << std::fixed << std::setprecision(1) << "a first fill of " << fillOps
            << " ops: the followers keep the main thread busy " << 100 * batched.followersMs / batched.fillMs
            << " % of the fill's " << batched.fillMs << " ms (target <= 20 %); followed one op at a time as "
            << "before: " << 100 * perOp.followersMs / perOp.fillMs << " % of " << perOp.fillMs << " ms\n";
  return 0;
}

} // namespace
} // namespace ostrel

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  try {
    return ostrel::run();
  } catch (const std::exception &error) {
    std::cerr << "bench_followers: " << error.what() << std::endl;
    return 1;
  }
}
