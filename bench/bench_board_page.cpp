// The board page's first frame: a project's board of 200 cards opened offscreen in a workspace of
// 1000 tasks and in one of 50000, in alternating rounds, timed from the page's creation to its
// first drawn frame (the holder's load, the grid's models, QML). Prints the 50000 / 1000 ratio
// with its target, the share of the frame spent outside the data read, and how many cells a drag
// across the board rebuilds.
#include "app/kit/app_overlay.h"
#include "app/local/local_mode.h"
#include "app/main_window.h"
#include "app/page/board/board_holder.h"
#include "platform/preferences.h"
#include "shared/local_ostrel.h"

#include "app_window.h"
#include "bench_support.h"
#include "generated_workspace.h"
#include "raw_db.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>

#include <QCoro/QCoroTask>

#include <algorithm>
#include <ctime>
#include <iomanip>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <vector>

namespace ostrel {
namespace {

using namespace bench::generated;
using bench::median;
using bench::tiny;
using bench::wallMs;

// Measures how much the size of the whole workspace slows the opening of one board whose own size
// stays fixed. run() prepares two Workspace objects, and one Screen opens a fresh page over either
// of them, with a new TimedApi and BoardHolder for each opening. TimedApi sums the time of the
// board reads, the holder's stateChanged marks when the models are ready, and the window's
// frameSwapped marks the drawn frames; Screen::open() combines the three into a Frame. The drag
// comes last, since it changes the board that the timed openings read. Medians go to the output,
// while the exit code depends on the drag alone.
const QString boardKey = QString::fromStdString(projectKey(0));
const QUrl boardPage(QStringLiteral("qrc:/Ostrel/App/page/board/qml/BoardPage.qml"));

// The replica's data API, timing the board's read.
class TimedApi : public OstrelApi {
public:
  // Keeps a reference only, so the wrapped API must outlive this object and any read still running
  // through it.
  explicit TimedApi(OstrelApi &inner) : m_inner(inner) {}

  // Sums all board reads made through this object. open() creates a new TimedApi for each page, so
  // the sum starts at zero there.
  double readMs = 0;

  // The one call that is timed; the other overrides pass straight through, so their time counts as
  // time outside the data read.
  QCoro::Task<BoardState> getBoardByKey(QString key, std::optional<QString> projectId,
                                        std::optional<bool> archive) override {
    // The clock starts before the inner call, so work done before its first suspension is
    // included. It stops when this coroutine resumes, so waiting on the event loop counts too.
    const double start = wallMs();
    QCoro::Task<BoardState> reading = m_inner.getBoardByKey(key, projectId, archive);
    BoardState board = co_await std::move(reading);
    readMs += wallMs() - start;
    co_return board;
  }
  QCoro::Task<OstrelUser> whoami() override { return m_inner.whoami(); }
  QCoro::Task<QList<ProjectView>> getProjects() override { return m_inner.getProjects(); }
  QCoro::Task<Project> getProject(QString id) override { return m_inner.getProject(id); }
  QCoro::Task<BoardState> getPersonalBoard() override { return m_inner.getPersonalBoard(); }
  QCoro::Task<QList<OstrelUser>> getPossibleParticipants() override {
    return m_inner.getPossibleParticipants();
  }
  QCoro::Task<QList<CommentView>> getTaskComments(QString id) override { return m_inner.getTaskComments(id); }
  QCoro::Task<MyAgents> getMyAgents() override { return m_inner.getMyAgents(); }
  QCoro::Task<QString> createProject(ProjectData project) override { return m_inner.createProject(project); }
  QCoro::Task<> editProject(QString id, ProjectData project) override {
    return m_inner.editProject(id, project);
  }
  QCoro::Task<QString> newTask(QString projectId, QString key, TaskData task) override {
    return m_inner.newTask(projectId, key, task);
  }
  QCoro::Task<QString> editTask(QString id, TaskData task) override { return m_inner.editTask(id, task); }
  QCoro::Task<QString> updateStatus(QString id, QString status, std::optional<QString> performer) override {
    return m_inner.updateStatus(id, status, performer);
  }
  QCoro::Task<QString> comment(QString id, QString message) override { return m_inner.comment(id, message); }
  QCoro::Task<> editComment(QString id, QString message) override { return m_inner.editComment(id, message); }
  QCoro::Task<> deleteComment(QString id) override { return m_inner.deleteComment(id); }
  QCoro::Task<> setTaskLike(TaskLike like) override { return m_inner.setTaskLike(like); }
  QCoro::Task<> moveSolvedToClosed(QString projectId) override {
    return m_inner.moveSolvedToClosed(projectId);
  }
  QCoro::Task<CreatedAgent> createAgent(QString name) override { return m_inner.createAgent(name); }
  QCoro::Task<> renameAgent(QString id, QString name) override { return m_inner.renameAgent(id, name); }
  QCoro::Task<> deleteAgent(QString id) override { return m_inner.deleteAgent(id); }

private:
  OstrelApi &m_inner;
};

// A generated workspace opened by local mode as the app opens it. Its first project's archived
// tasks are moved onto the board, so the board holds all 200 of its tasks as cards.
struct Workspace {
  // The order matters: the account and device keys are stored first, then the file is generated
  // and edited raw, and only then does local mode open it.
  explicit Workspace(const Size &size) : size(size) {
    if (!dir.isValid())
      throw std::runtime_error("no temporary folder");
    preferences.setString(kReplicaAccountKey, QStringLiteral("bench"));
    preferences.setString(kDeviceIdKey, localDevice);
    const QString path = mode.replicaPath();
    QDir().mkpath(QFileInfo(path).absolutePath());
    generate(path, size);
    {
      // The WHERE clause admits only closed and declined tasks, so the ELSE branch means declined:
      // closed becomes open, declined becomes in_progress. The block ends the raw connection's
      // life before local mode opens the file.
      bench::RawDb raw(path);
      raw.exec(("UPDATE task SET status = CASE status WHEN 'closed' THEN 'open' ELSE 'in_progress' END"
                " WHERE project_id = '" +
                projectId(0) + "' AND status IN ('closed', 'declined')")
                   .c_str());
      // Moves the write-ahead log into the database file and cuts the log to zero length, so the
      // first opening does not start with the generator's log.
      raw.exec("PRAGMA wal_checkpoint(TRUNCATE)");
    }
    // Runs the event loop until the opening ends; only after that is the null check on api()
    // meaningful.
    QCoro::waitFor(mode.open());
    if (!mode.api())
      throw std::runtime_error("the generated replica has no owner");
  }

  Size size;
  // Declared before `mode`, which is built from dir.path() and `preferences`. Members are
  // destroyed in reverse order, so local mode goes before the folder is deleted.
  QTemporaryDir dir;
  MemoryPreferences preferences;
  LocalMode mode{preferences, dir.path()};
};

// One opening of the page, in milliseconds from its creation.
struct Frame {
  // Duration of the reads, not a moment on the frame's time line, unlike the two fields below.
  // open() fills the three by position, so their order must stay.
  double read = 0;
  double models = 0;
  double drawn = 0;
};

// Owns one engine and one window for all openings, so compiled QML and the window's set-up are
// reused and only the page is new each time.
class Screen {
public:
  Screen() {
    m_window = bench::showAppWindow(m_engine, QSize(1280, 900));
    QObject::connect(m_window.get(), &QQuickWindow::frameSwapped, [this] { m_lastFrame = wallMs(); });
  }

  // Opens the board of `space`, waits for its first frame with the board drawn and, with
  // `drag`, moves one card to another row and column: the cells rebuilt, else -1.
  Frame open(Workspace &space, bool drag, int *rebuiltCells = nullptr) {
    // The holder reaches this local through a lambda that captures it by reference, so the holder
    // has to be deleted before open() returns.
    TimedApi api(*space.mode.api());
    const double start = wallMs();
    auto *holder = new BoardHolder(BoardParts{
        .localMode = space.mode,
        .api = [&api]() -> OstrelApi & { return api; },
        .feedback = AppOverlay::instance(),
        .navigate = [](const QString &, bool) {},
        .bindTask = [](const QList<AttachmentView> &, const QString &) {},
        .unlistFromTask = [](const QString &, const QSet<QString> &) {},
        .subscribeMessages =
            [](QStringList, std::function<void(const NotificationMessageData &)>) {
              // The listener is dropped, so no notification message reaches the holder through
              // this subscription.
              return MessageSubscription();
            },
        .idempotencyKey = [] { return QStringLiteral("bench00000"); },
        .console = [](const QString &) {},
        .reloadDelay = std::chrono::milliseconds(20),
    });
    // Zero means "not ready yet", both for the handler below and for the wait loop.
    double modelsAt = 0;
    // Connected before the page is created, so a change during QML creation is caught too. Only
    // the first arrival at "board" is kept; later reloads do not move the mark.
    QObject::connect(holder, &BoardHolder::stateChanged, [&] {
      if (modelsAt == 0 && holder->shown() == QStringLiteral("board"))
        modelsAt = wallMs();
    });
    QQmlComponent component(&m_engine, boardPage);
    const QVariantMap params{{QStringLiteral("taskKey"), boardKey}};
    std::unique_ptr<QObject> page(component.createWithInitialProperties(
        {{QStringLiteral("holder"), QVariant::fromValue(holder)},
         {QStringLiteral("routeMatch"), QVariantMap{{QStringLiteral("params"), params}}}}));
    auto *item = qobject_cast<QQuickItem *>(page.get());
    if (!item)
      throw std::runtime_error("no board page: " + component.errorString().toStdString());
    // The holder was created without a parent; from here the page owns it and deletes it with
    // itself.
    holder->setParent(item);
    item->setParentItem(m_window->contentItem());
    item->setSize(m_window->size());
    // Clears the stamp left by the previous page's frames; update() then asks for a new frame even
    // if nothing else would.
    m_lastFrame = 0;
    m_window->update();
    // A frame counts only if it was swapped strictly after the models were ready. With models at
    // 40 ms and frames at 12, 38 and 47 ms, the first two are passed over and `drawn` becomes 47.
    // The one-minute limit runs from `start`, so page creation is included.
    while (modelsAt == 0 || m_lastFrame <= modelsAt) {
      if (wallMs() - start > 60'000)
        throw std::runtime_error("the board was not drawn within a minute");
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
    // Taken before the drag, so the reload and the frames that follow it do not enter the times.
    const Frame frame{api.readMs, modelsAt - start, m_lastFrame - start};
    if (drag && rebuiltCells)
      *rebuiltCells = dragAcross(*holder);
    // Deletes the page and its holder while `api` and `modelsAt`, which the holder's callbacks
    // refer to, still exist.
    page.reset();
    // Delivers the deleteLater() calls the page left behind, so that their cost does not fall into
    // the next opening.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return frame;
  }

private:
  // Adds up the rebuild counters of the cells in both tables. The total means little alone;
  // dragAcross() uses the difference of two totals, which holds only while the same cells stay in
  // place.
  static int rebuilds(BoardHolder &holder) {
    int sum = 0;
    for (TaskTableModel *table : {holder.working(), holder.lower()}) {
      for (int row = 0; row < table->rowCount(); ++row) {
        for (int column = 0; column < table->columns(); ++column)
          sum += table->cell(row, column)->rebuilds();
      }
    }
    return sum;
  }
  // The first card of the viewer's "open" cell to the colleague's "in_progress", then the
  // reload the replica's change brings.
  int dragAcross(BoardHolder &holder) {
    TaskTableModel *working = holder.working();
    // Two rows are needed for a source and a target performer, and a card in the first cell
    // because first() must not be called on an empty list.
    if (working->rowCount() < 2 || working->cell(0, 0)->count() == 0)
      throw std::runtime_error("the board has no card to drag");
    const QString task = working->cell(0, 0)->cards().first().taskId;
    const QString colleagueId = working->cell(1, 1)->performerId();
    // Counted after the board is drawn, so the rebuilds of the first load cancel out in the
    // subtraction.
    const int before = rebuilds(holder);
    holder.dropOnCell(task, QStringLiteral("in_progress"), colleagueId);
    // Runs the full 300 ms instead of stopping at the expected result, so surplus rebuilds are
    // counted as well. It must stay well above the holder's reload delay of 20 ms.
    const double until = wallMs() + 300;
    while (wallMs() < until)
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    return rebuilds(holder) - before;
  }

  // Declared before the window, so the window is destroyed while its engine still exists.
  QQmlEngine m_engine;
  std::unique_ptr<QQuickWindow> m_window;
  // Written by the frameSwapped handler and read by the wait loop without a lock, so frames must
  // be drawn on the thread that runs the loop.
  double m_lastFrame = 0;
};

int run() {
  // In a tiny run both sizes are 200, so the ratio compares equal workspaces and only shows that
  // the bench works.
  const int small = tiny() ? 200 : 1000;
  const int large = tiny() ? 200 : bench::taskCount(50'000);
  const int rounds = tiny() ? 1 : 9;
  Workspace smallSpace(Size{small});
  Workspace largeSpace(Size{large});
  Screen screen;
  // QML compiles its files at the first opening: one round of each is not counted.
  screen.open(smallSpace, false);
  screen.open(largeSpace, false);
  std::vector<double> smallDrawn, largeDrawn, largeRead, largeModels;
  for (int round = 0; round < rounds; ++round) {
    smallDrawn.push_back(screen.open(smallSpace, false).drawn);
    const Frame frame = screen.open(largeSpace, false);
    largeDrawn.push_back(frame.drawn);
    largeRead.push_back(frame.read);
    largeModels.push_back(frame.models);
  }
  int rebuilt = -1;
  // A separate opening after all timed ones, because the drop moves a card in this workspace and
  // later frames would show a changed board.
  screen.open(largeSpace, true, &rebuilt);

  // Each median is taken on its own, so the printed share may combine different rounds. With a
  // frame of 50 ms and a read of 20 ms it is 100 * (50 - 20) / 50 = 60.0 %.
  const double s = median(smallDrawn), l = median(largeDrawn), read = median(largeRead);
  std::cout << std::fixed << std::setprecision(2) << "board page of 200 cards, first drawn frame: " << small
            << " tasks " << s << " ms, " << large << " tasks " << l << " ms; " << large << " / " << small
            << ": " << (s > 0 ? l / s : 0) << " (target <= 1.3)\n"
            << "  at " << large << " tasks: data read " << read << " ms, models ready at "
            << median(largeModels) << " ms; outside the data read: " << std::setprecision(1)
            << (l > 0 ? 100 * (l - read) / l : 0) << " % of the frame\n"
            << "  a drag to another row and column rebuilt " << rebuilt << " cells (target: the 2 it changes)"
            << std::endl;
  // Only the rebuild count decides the exit code: the cell the card leaves and the cell it enters
  // make 2. The 1.3 ratio is printed but does not fail the run.
  return rebuilt == 2 ? 0 : 1;
}

} // namespace
} // namespace ostrel

int main(int argc, char **argv) {
  // Called before the application object exists and before any window is made; the unlocked frame
  // stamp in Screen relies on it.
  ostrel::bench::drawFramesOnThisThread();
  QGuiApplication app(argc, argv);
  try {
    return ostrel::run();
  } catch (const std::exception &error) {
    std::cerr << "bench_board_page: " << error.what() << std::endl;
    return 1;
  }
}
