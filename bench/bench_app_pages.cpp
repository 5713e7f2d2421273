// The app's own window as the user sees it, at size: the route host of the app's main window,
// with its pages making their holders over local mode as the app makes them, opened on a
// generated workspace (200 tasks per project, 10 comments per task) and signed in by a stored
// token. Each workspace of 1000, 10000 and 50000 tasks runs in a process of its own, so that its
// memory is its own (OSTREL_BENCH_TASKS picks one). Each line prints its target:
// - from the click on a project row to the first drawn frame of its board with its cards;
// - with the projects list, a board and its task's open thread shown, the longest lateness of a
//   timer of the event loop while another member's page of 500 comments applies (some on the
//   open thread and its board) and the views follow;
// - resident memory once all is shown, and its growth over ten such pages.
// The sync does not run (the pages are applied as its pull applies them: in steps, on this thread,
// with the event loop served between them, the replica's memory given back after them).
#include "app/local/local_mode.h"
#include "app/main_window.h"
#include "app/nav/router.h"
#include "app/page/intro/intro_holder.h"
#include "app/token_storage.h"
#include "platform/preferences.h"
#include "shared/sync/page_steps.h"
#include "shared/utils/later_turn.h"
#include "shared/utils/run_detached.h"

#include "app_window.h"
#include "bench_support.h"
#include "generated_workspace.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest/QTest>

#include <algorithm>
#include <ctime>
#include <functional>
#include <iomanip>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace ostrel {
namespace {

using namespace bench::generated;
using bench::median;
using bench::Resident;
using bench::resident;
using bench::tiny;
using bench::wallMs;

double longest(const std::vector<double> &values) {
  return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

// Runs the event loop until `done` holds, failing after a minute.
void runUntil(const std::function<bool()> &done, const char *what) {
  const double start = wallMs();
  while (!done()) {
    if (wallMs() - start > 60'000)
      throw std::runtime_error(std::string(what) + " did not happen within a minute");
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
  }
}

void runFor(double ms) {
  const double until = wallMs() + ms;
  runUntil([&] { return wallMs() >= until; }, "waiting");
}

// The items under `root` (the window's overlay, its dialogs and sheets included) of that name.
QList<QQuickItem *> itemsNamed(QQuickItem *root, const std::function<bool(const QString &)> &named) {
  QList<QQuickItem *> found;
  QList<QQuickItem *> open{root};
  while (!open.isEmpty()) {
    QQuickItem *item = open.takeLast();
    if (item->isVisible() && named(item->objectName()))
      found.append(item);
    open.append(item->childItems());
  }
  return found;
}

QList<QQuickItem *> itemsNamed(QQuickItem *root, const QString &name) {
  return itemsNamed(root, [&](const QString &objectName) { return objectName == name; });
}

// The app's window over a generated workspace: the stored token, local mode on, the intro seen.
class App {
public:
  explicit App(const Size &size) {
    Preferences &preferences = Preferences::instance();
    preferences.setBool(kIntroShownKey, true);
    preferences.setString(kAuthTokenKey, QStringLiteral("bench-token"));
    preferences.setBool(kLocalModeKey, true);
    preferences.setString(kReplicaAccountKey, QStringLiteral("bench"));
    preferences.setString(kDeviceIdKey, localDevice);
    LocalMode &mode = LocalMode::instance();
    const QString path = mode.replicaPath();
    QDir().mkpath(QFileInfo(path).absolutePath());
    generate(path, size);
    QCoro::waitFor(mode.open());
    if (!mode.api())
      throw std::runtime_error("the generated replica has no owner");
    m_window = loadMainWindow(m_engine);
    if (!m_window)
      throw std::runtime_error("the main window did not load");
    QObject::connect(m_window, &QQuickWindow::frameSwapped, [this] { m_lastFrame = wallMs(); });
    home();
  }

  // Back to the projects list, settled.
  void home() {
    Router::instance().go(QStringLiteral("/"));
    runUntil([this] { return !itemsNamed(root(), QStringLiteral("projectRow")).isEmpty(); },
             "the projects list");
    runFor(400);
  }

  // Clicks the project row at `place` from the top of the list (the list makes only the rows in
  // view) and gives the time to the first frame drawn with its board's cards.
  double openBoard(int place) {
    QList<QQuickItem *> rows = itemsNamed(root(), QStringLiteral("projectRow"));
    std::sort(rows.begin(), rows.end(),
              [](QQuickItem *a, QQuickItem *b) { return a->mapToScene({}).y() < b->mapToScene({}).y(); });
    if (place >= rows.size())
      throw std::runtime_error("no project row at place " + std::to_string(place));
    QQuickItem *row = rows.at(place);
    const QPoint at = row->mapToScene(QPointF(row->width() / 2, row->height() / 2)).toPoint();
    const double start = wallMs();
    QTest::mouseClick(m_window, Qt::LeftButton, {}, at);
    double shownAt = 0;
    runUntil(
        [&] {
          if (shownAt == 0 && boardShown())
            shownAt = wallMs();
          return shownAt > 0 && m_lastFrame > shownAt;
        },
        "the board's frame");
    return m_lastFrame - start;
  }

  // The board's task with its thread open, as a link to one of its comments opens it.
  void openThread(const QString &taskKey, const QString &commentId) {
    Router::instance().push(QStringLiteral("/") + taskKey + QStringLiteral("?comment_id=") + commentId);
    runUntil(
        [&] {
          return !itemsNamed(root(), [](const QString &name) {
                    return name.startsWith(QStringLiteral("comment_01HZCOMMENT"));
                  }).isEmpty();
        },
        "the thread");
    runFor(500);
  }

  // The longest lateness of a 4 ms timer while `apply` runs at the next turn of the event loop
  // and for `followMs` after, as the holders reload, and until `applied` holds.
  double lateness(const std::function<void()> &apply, double followMs, const std::function<bool()> &applied) {
    constexpr int interval = 4;
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    double last = wallMs();
    double worst = 0;
    QObject::connect(&timer, &QTimer::timeout, [&] {
      const double now = wallMs();
      worst = std::max(worst, now - last - interval);
      last = now;
    });
    timer.start(interval);
    runFor(50);
    worst = 0;
    QTimer::singleShot(0, apply);
    const double until = wallMs() + followMs;
    runUntil([&] { return wallMs() >= until && applied(); }, "the page");
    return worst;
  }

private:
  QQuickItem *root() const { return m_window->contentItem(); }
  bool boardShown() const {
    for (QQuickItem *page : itemsNamed(root(), QStringLiteral("boardPage"))) {
      auto *holder = page->property("holder").value<QObject *>();
      if (holder && holder->property("shown").toString() == QStringLiteral("board") &&
          !itemsNamed(page, QStringLiteral("taskThumbnail")).isEmpty())
        return true;
    }
    return false;
  }

  QQmlApplicationEngine m_engine;
  QQuickWindow *m_window = nullptr;
  double m_lastFrame = 0;
};

// Another member's page of 500 comments: five on the open thread's task, the rest spread over
// the workspace.
class Pages {
public:
  explicit Pages(const Size &size) : m_size(size) {}

  std::vector<Op> next() {
    std::vector<Op> ops;
    for (int i = 0; i < 500; ++i) {
      CommentRow comment;
      comment.id = newUlid();
      comment.taskId = QString::fromStdString(taskId(i < 5 ? 0 : (m_next += 97) % m_size.tasks));
      comment.authorId = QString::fromLatin1(colleague);
      comment.message = QStringLiteral("Проверил ещё раз, @Иван, всё воспроизводится.");
      comment.createdAt = ++m_ms;
      comment.setVersion({comment.createdAt, 0}, QString::fromLatin1(otherDevice));
      ops.push_back(OpFromRow::toOp(comment, QLatin1String(OpType::upsertComment),
                                    QString::fromLatin1(colleague), newUlid()));
    }
    return ops;
  }

private:
  Size m_size;
  qint64 m_ms = baseMs + 10'000'000;
  int m_next = 0;
};

int runSize(int tasks) {
  const Size size{tasks};
  App app(size);
  const int rounds = tiny() ? 1 : 7;
  const int pages = tiny() ? 2 : 10;
  // QML compiles the board's files at the first opening: one opening is not counted.
  app.openBoard(1);
  app.home();
  std::vector<double> opens;
  for (int round = 0; round < rounds; ++round) {
    opens.push_back(app.openBoard(round % 2));
    app.home();
  }
  app.openBoard(0);
  app.openThread(QString::fromStdString(projectKey(0)) + QStringLiteral("-1"),
                 QStringLiteral("01HZCOMMENT100000000"));
  const Resident shown = resident();
  Pages generator(size);
  Replica &replica = *LocalMode::instance().replica();
  std::vector<double> late;
  for (int page = 0; page < pages; ++page) {
    std::vector<Op> ops = generator.next();
    bool applied = false;
    late.push_back(app.lateness(
        [&] {
          runDetached(
              [](Replica *into, std::vector<Op> page, bool *done) -> QCoro::Task<> {
                QCoro::Task<bool> applying = applyPageInSteps(into, std::move(page), {}, {});
                co_await std::move(applying);
                // As the sync's pull gives back what its pages kept: in a turn after the last step's.
                co_await LaterTurn{into};
                into->releaseMemory();
                *done = true;
              }(&replica, std::move(ops), &applied),
              QStringLiteral("the page"));
        },
        1500, [&] { return applied; }));
  }
  const Resident after = resident();

  std::cout << std::fixed << std::setprecision(1) << tasks << " tasks (" << size.projects() << " projects):\n"
            << "  click on a project row -> its board's frame: median " << median(opens) << " ms, longest "
            << longest(opens) << " ms (target <= 100 ms)\n"
            << "  a page of 500 comments with the list, a board and a thread shown: the event loop late by "
            << "median " << median(late) << " ms, longest " << longest(late) << " ms (target <= 50 ms)\n"
            << "  resident memory shown " << shown.all << " MB"
            << (tasks >= 50'000 ? " (target <= 400 MB)" : "") << ", after " << pages << " pages " << after.all
            << " MB: growth " << after.all - shown.all << " MB (target <= 20 MB); of them mapped files "
            << shown.files << " and " << after.files << " MB" << std::endl;
  return 0;
}

// Each size in a child process of its own, its lines passed on.
int runSizes(const char *program) {
  const std::vector<int> sizes = tiny() ? std::vector<int>{200} : std::vector<int>{1000, 10'000, 50'000};
  int failures = 0;
  for (const int tasks : sizes) {
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("OSTREL_BENCH_TASKS"), QString::number(tasks));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(QString::fromLocal8Bit(program), {});
    if (!child.waitForFinished(-1) || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0) {
      std::cerr << "bench_app_pages: the run of " << tasks << " tasks failed" << std::endl;
      ++failures;
    }
  }
  return failures ? 1 : 0;
}

} // namespace
} // namespace ostrel

int main(int argc, char **argv) {
  const int tasks = qEnvironmentVariableIntValue("OSTREL_BENCH_TASKS");
  if (tasks <= 0)
    return ostrel::runSizes(argv[0]);
  const QTemporaryDir home;
  ostrel::bench::useFreshProfile(home);
  ostrel::bench::drawFramesOnThisThread();
  QGuiApplication app(argc, argv);
  try {
    return ostrel::runSize(tasks);
  } catch (const std::exception &error) {
    std::cerr << "bench_app_pages: " << error.what() << std::endl;
    return 1;
  }
}
