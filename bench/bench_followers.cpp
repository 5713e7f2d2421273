// The main thread's cost of a change with the app's followers of the replica attached as the app
// attaches them: the badge service, the projects list's holder, the device hub and the bot host
// running one local bot, over local mode's open replica. A pulled page of 500 comments by another
// member and one local status change are each timed with the followers against the same write
// without them, in alternating rounds, on workspaces of 1000, 10000 and 50000 tasks whose rounds
// alternate as well; then a first fill of 100000 operations with the followers attached. Busy time
// is the main thread's CPU time from the write until the followers are done, so the quiet time of
// the list's debounce is not in it. Each line prints its target.
#include "app/agent_host/agent_service.h"
#include "app/agent_host/device_hub.h"
#include "app/kit/feedback.h"
#include "app/local/app_badge_service.h"
#include "app/local/app_log.h"
#include "app/local/local_mode.h"
#include "app/local/sync_service.h"
#include "app/page/projects/projects_holder.h"
#include "platform/app_channel.h"
#include "platform/host_tools.h"
#include "platform/preferences.h"
#include "shared/live_socket.h"
#include "shared/local_ostrel.h"
#include "shared/ostrel.h"
#include "shared/utils/json.h"

#include "bench_support.h"
#include "generated_workspace.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <QCoro/QCoroTask>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <iomanip>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace ostrel {
namespace {

using namespace bench::generated;
using namespace std::chrono_literals;
using bench::tiny;
using bench::wallMs;

const QString account = QStringLiteral("owner@example.org");
// The projects list reloads after this much quiet; its length is not timed, only its work.
constexpr std::chrono::milliseconds listReloadDelay{20};

double threadCpuMs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// Runs the event loop until `done` holds, failing after a minute. The loop sleeps until an event
// comes, so that waiting costs the main thread nothing; a tick wakes it now and then to look again.
template <typename Done> void runUntil(Done &&done) {
  QElapsedTimer waited;
  waited.start();
  QTimer tick;
  tick.start(10);
  while (!done()) {
    if (waited.elapsed() > 60'000)
      throw std::runtime_error("the followers did not settle within a minute");
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
}

// Runs the event loop for `ms` of wall time.
void runFor(int ms) {
  const double until = wallMs() + ms;
  runUntil([&] { return wallMs() >= until; });
}

// The result of a task of the app's that may wait on the event loop.
template <typename T> T awaited(QCoro::Task<T> &&task) {
  std::optional<T> result;
  auto take = [&]() -> QCoro::Task<> { result.emplace(co_await std::move(task)); };
  auto runner = take();
  runUntil([&] { return result.has_value(); });
  return std::move(*result);
}
void awaited(QCoro::Task<> &&task) {
  bool done = false;
  auto take = [&]() -> QCoro::Task<> {
    co_await std::move(task);
    done = true;
  };
  auto runner = take();
  runUntil([&] { return done; });
}

// No one signs in here: the sync never starts and the bots' service client never calls out.
class NoToken final : public TokenProvider {
public:
  QCoro::Task<std::optional<QString>> getToken() override { co_return std::nullopt; }
};

// The list's failure alerts would hide a broken benchmark: they end it.
class FailingFeedback final : public Feedback {
public:
  void alert(const QString &title, const QString &text) override {
    std::cerr << "bench_followers: the projects list failed: " << title.toStdString() << ": "
              << text.toStdString() << std::endl;
    std::exit(1);
  }
  void notice(const QString &) override {}
  void confirm(const QString &, const QString &, std::function<void()>) override {}
};

// The app's services that live beside local mode whether or not the followers are attached.
struct AppParts {
  explicit AppParts(const QString &supportDir) : localMode(preferences, supportDir) {}

  MemoryPreferences preferences;
  LocalMode localMode;
  std::shared_ptr<NoToken> tokens = std::make_shared<NoToken>();
  AppLog log{std::nullopt};
  LiveSocket socket;
  SyncService sync{SyncServiceParts{.localMode = localMode,
                                    .tokens = *tokens,
                                    .log = log,
                                    .liveSocket = socket,
                                    .baseUrl = [] { return QString(); },
                                    .connectLiveSocket = [] {},
                                    .startDeviceHub = [] {}}};
  FakeAppChannel channel;
  FakeHostTools tools;
  Ostrel rest{QStringLiteral("http://127.0.0.1:9"), tokens, [] { return std::optional<QString>(); }};
  FailingFeedback feedback;
};

// The followers of local mode's replica, started as the app starts them: the badge, the projects
// list, the device hub and the bot host with the one bot of `botConfig`.
class Followers {
public:
  Followers(AppParts &app, const QString &botConfig)
      : m_badge(app.localMode, app.sync, app.channel),
        m_hub([&app] { return app.localMode.api(); }, app.tools),
        m_bots(AgentServiceParts{
            .localMode = app.localMode,
            .deviceHub = m_hub,
            .appLog = [](QString) {},
            .attachmentStore = [] { return static_cast<AttachmentStore *>(nullptr); },
            .rest = app.rest,
            .configPaths = [botConfig] { return QStringList{botConfig}; },
        }),
        m_list(ProjectsParts{
            .localMode = app.localMode,
            .getProjects = [&app] { return app.localMode.api()->getProjects(); },
            .isLoggedIn = []() -> QCoro::Task<bool> { co_return true; },
            .introShown = []() -> QCoro::Task<bool> { co_return true; },
            .requestNotifications = []() -> QCoro::Task<> { co_return; },
            .setupNotificationTap = [] {},
            .navigate = [](const QString &, bool, const QVariant &) {},
            .openSearchHit = [](const QString &, const std::function<void()> &) {},
            .syncStates =
                [&app](QObject *context, std::function<void(const SyncState &)> listener) {
                  return app.sync.subscribeStates(context, std::move(listener));
                },
            .currentSyncState = [] { return std::optional<SyncState>(); },
            .feedback = app.feedback,
            .reloadDelay = listReloadDelay,
        }) {
    QObject::connect(&m_list, &ProjectsHolder::projectsLoaded, [this] { ++m_loads; });
    m_badge.start();
    awaited(m_hub.start());
    const QStringList failures = awaited(m_bots.startAll());
    if (!failures.isEmpty() || !m_bots.isRunning())
      throw std::runtime_error(("the bot did not start: " + failures.join(u'\n')).toStdString());
    m_list.start();
    runUntil([this] { return m_loads > 0; });
    // The writes of the start (the heartbeat, the bot's host) reload the list once more.
    runFor(int(listReloadDelay.count()) * 5);
  }
  ~Followers() {
    awaited(m_bots.stopAll(QStringLiteral("конец замера")));
    m_badge.stop();
  }

  // Runs the event loop until the list has reloaded after the change and all that the change
  // queued is done.
  void settle() {
    const int loads = m_loads;
    runUntil([&] { return m_loads > loads; });
    drain();
  }
  // What a write queues beside the followers' work: the events of its turn.
  static void drain() { QCoreApplication::processEvents(); }

private:
  AppBadgeService m_badge;
  DeviceHub m_hub;
  AgentService m_bots;
  ProjectsHolder m_list;
  int m_loads = 0;
};

// A generated workspace opened through local mode, with one local bot of the owner's.
struct Workspace {
  explicit Workspace(const Size &size) : size(size) {
    if (!dir.isValid())
      throw std::runtime_error("no temporary folder");
    app = std::make_unique<AppParts>(dir.filePath(QStringLiteral("support")));
    app->preferences.setString(kDeviceIdKey, localDevice);
    app->preferences.setString(kReplicaAccountKey, LocalMode::sanitizeAccountKey(account));
    const QString path = app->localMode.replicaPath();
    QDir().mkpath(QFileInfo(path).path());
    generate(path, size);
    awaited(app->localMode.open());
    if (!app->localMode.api())
      throw std::runtime_error("the replica's owner is unknown");
    const CreatedAgent bot = bench::ready(api().createAgent(QStringLiteral("Бот")));
    botConfig = dir.filePath(QStringLiteral("agents/bot/config.json"));
    QDir().mkpath(QFileInfo(botConfig).path());
    QFile config(botConfig);
    if (!config.open(QIODevice::WriteOnly))
      throw std::runtime_error("cannot write the bot's configuration");
    const Json fields = {{"server", "local"},
                         {"runner", "claude"},
                         {"runnerPath", "/bin/true"},
                         {"memberId", bot.agent.id.toStdString()},
                         {"workdir", dir.path().toStdString()}};
    config.write(QByteArray::fromStdString(fields.dump(2)));
    // The counters are counted once, as at the app's first read.
    api().unreadTotal();
  }

  Replica &replica() const { return *app->localMode.replica(); }
  // Empties the write-ahead log before each timed write, so that each starts from the same empty
  // log and no copying back of an earlier write's pages runs beside it.
  void checkpoint() const { replica().db().exec("PRAGMA wal_checkpoint(TRUNCATE)"); }
  // Stops the search index's merging of its segments. It merges every few commits, which in
  // alternating rounds is always the same one of the pair, and its cost is the index's, not the
  // followers': both sides of a round are timed without it.
  void holdSearchMerges() const {
    replica().db().exec("INSERT INTO task_search(task_search, rank) VALUES('automerge', 0)");
    replica().db().exec("INSERT INTO comment_search(comment_search, rank) VALUES('automerge', 0)");
  }
  LocalOstrel &api() const { return *app->localMode.api(); }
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
    bench::ready(api().updateStatus(
        task, (m_flip = !m_flip) ? QStringLiteral("in_progress") : QStringLiteral("open"), std::nullopt));
  }

  Size size;
  QTemporaryDir dir;
  std::unique_ptr<AppParts> app;
  QString botConfig;

private:
  qint64 m_ms = baseMs + 10'000'000;
  int m_next = 0;
  bool m_flip = false;
};

// The main thread's busy time of one write and what follows it. Kept out of line, so that a
// profiler can collect this alone.
template <typename Write> [[gnu::noinline]] double busyMs(Followers *followers, Write &&write) {
  const double start = threadCpuMs();
  write();
  if (followers)
    followers->settle();
  else
    Followers::drain();
  return threadCpuMs() - start;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

struct Figures {
  double page = 0, pageAlone = 0, write = 0, writeAlone = 0;
};

// Which writes a round times: both, or with OSTREL_BENCH_ONLY=page or =write one alone, to profile it.
struct Kinds {
  bool pages = true;
  bool writes = true;
};

Kinds chosenKinds() {
  const QByteArray only = qgetenv("OSTREL_BENCH_ONLY");
  return {only != "write", only != "page"};
}

double medianOrZero(const std::vector<double> &values) {
  return values.empty() ? 0 : median(values);
}

// Each round's busy times of one workspace.
struct Samples {
  std::vector<double> page, pageAlone, write, writeAlone;
};

// One round of one workspace: each write alone, then each with the followers attached.
void measureRound(Workspace &space, const Kinds &kinds, Samples &samples) {
  if (kinds.pages) {
    space.checkpoint();
    samples.pageAlone.push_back(busyMs(nullptr, [&] { space.replica().applyRemote(space.page()); }));
  }
  if (kinds.writes) {
    space.checkpoint();
    samples.writeAlone.push_back(busyMs(nullptr, [&] { space.statusChange(); }));
  }
  Followers followers(*space.app, space.botConfig);
  if (kinds.pages) {
    space.checkpoint();
    samples.page.push_back(busyMs(&followers, [&] { space.replica().applyRemote(space.page()); }));
  }
  if (kinds.writes) {
    space.checkpoint();
    samples.write.push_back(busyMs(&followers, [&] { space.statusChange(); }));
  }
}

// The sizes are measured in alternating rounds too, so that the comparison of the largest with the
// smallest is not a comparison of the machine's speed a minute apart.
std::vector<Figures> measure(const std::vector<std::unique_ptr<Workspace>> &spaces, int rounds,
                             const Kinds &kinds) {
  std::vector<Samples> samples(spaces.size());
  for (const std::unique_ptr<Workspace> &space : spaces)
    space->holdSearchMerges();
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t i = 0; i < spaces.size(); ++i)
      measureRound(*spaces[i], kinds, samples[i]);
  }
  std::vector<Figures> figures;
  for (const Samples &taken : samples) {
    figures.push_back({medianOrZero(taken.page), medianOrZero(taken.pageAlone), medianOrZero(taken.write),
                       medianOrZero(taken.writeAlone)});
  }
  return figures;
}

// A first fill: pages of 500 new tasks and comments of the colleague, with or without the
// followers attached; gives the fill's time and the main thread's busy time in the event loop
// between the pages, which is what the followers add to a fill that runs on its worker. Making
// and applying the pages is the fill's own work here, not the followers'.
struct FillFigures {
  double fillMs = 0;
  double followersMs = 0;
};

FillFigures firstFill(int ops, bool attach) {
  Workspace space(Size{1000});
  std::unique_ptr<Followers> followers;
  if (attach)
    followers = std::make_unique<Followers>(*space.app, space.botConfig);
  qint64 ms = baseMs + 20'000'000;
  double following = 0;
  const double wallStart = wallMs();
  for (int done = 0; done < ops;) {
    std::vector<Op> page;
    for (int i = 0; i < 500 && done < ops; ++i, ++done) {
      const QString task = QStringLiteral("01HZFILL%1").arg(done / 10, 9, 10, QLatin1Char('0'));
      if (done % 10 == 0) {
        TaskRow row;
        row.id = task;
        row.projectId = QString::fromStdString(projectId(done % space.size.projects()));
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
    space.replica().applyRemote(std::move(page));
    const double eventsStart = threadCpuMs();
    QCoreApplication::processEvents();
    following += threadCpuMs() - eventsStart;
  }
  const double settleStart = threadCpuMs();
  if (followers)
    followers->settle();
  following += threadCpuMs() - settleStart;
  return {wallMs() - wallStart, following};
}

// The machine's load beside the figures: on a shared machine they mean little without it.
std::string loadAverage() {
  QFile file(QStringLiteral("/proc/loadavg"));
  if (!file.open(QIODevice::ReadOnly))
    return "unknown";
  return file.readLine().trimmed().split(' ').mid(0, 3).join(' ').toStdString();
}

void printRatio(const char *what, double ours, double alone, double target) {
  std::cout << std::fixed << std::setprecision(2) << what << " with followers / alone: " << ours / alone
            << " (target <= " << target << "); medians " << ours << " ms and " << alone << " ms\n";
}

int run() {
  // One size alone with OSTREL_BENCH_TASKS, to profile it.
  const int chosen = qEnvironmentVariableIntValue("OSTREL_BENCH_TASKS");
  const std::vector<int> sizes = tiny()       ? std::vector<int>{200}
                                 : chosen > 0 ? std::vector<int>{chosen}
                                              : std::vector<int>{1000, 10'000, 50'000};
  const int rounds = tiny() ? 1 : 5;
  const Kinds kinds = chosenKinds();
  std::vector<std::unique_ptr<Workspace>> spaces;
  for (const int tasks : sizes)
    spaces.push_back(std::make_unique<Workspace>(Size{tasks}));
  const std::vector<Figures> figures = measure(spaces, rounds, kinds);
  std::cout << "load average " << loadAverage() << "\n";
  for (std::size_t i = 0; i < spaces.size(); ++i) {
    const Figures &f = figures[i];
    std::cout << spaces[i]->size.tasks << " tasks (" << spaces[i]->size.projects() << " projects):\n";
    if (kinds.pages)
      printRatio("  a pulled page of 500 comments", f.page, f.pageAlone, 1.5);
    if (kinds.writes)
      std::cout << std::fixed << std::setprecision(2)
                << "  one local status change with followers: " << f.write
                << " ms (target <= 4 ms at 50000); alone " << f.writeAlone << " ms\n";
  }
  if (figures.size() > 1 && kinds.pages) {
    std::cout << std::fixed << std::setprecision(2) << "a page with followers, " << sizes.back() << " / "
              << sizes.front() << " tasks: " << figures.back().page / figures.front().page
              << " (target <= 1.3)\n";
  }
  if (chosen > 0)
    return 0;
  spaces.clear();
  const int fillOps = tiny() ? 2000 : 100'000;
  const FillFigures followed = firstFill(fillOps, true);
  const FillFigures alone = firstFill(fillOps, false);
  std::cout << "load average " << loadAverage() << "\n"
            << std::fixed << std::setprecision(1) << "a first fill of " << fillOps
            << " ops: the followers keep the main thread busy "
            << 100 * followed.followersMs / followed.fillMs << " % of the fill's " << followed.fillMs
            << " ms (target <= 20 %); without followers " << 100 * alone.followersMs / alone.fillMs
            << " % of " << alone.fillMs << " ms\n";
  return 0;
}

} // namespace
} // namespace ostrel

int main(int argc, char **argv) {
  // The bot host reads and writes the bots' files under the profile folder: a fresh one.
  QTemporaryDir home;
  qputenv("HOME", home.path().toUtf8());
  qunsetenv("USERPROFILE");
  QCoreApplication app(argc, argv);
  try {
    return ostrel::run();
  } catch (const std::exception &error) {
    std::cerr << "bench_followers: " << error.what() << std::endl;
    return 1;
  }
}
