// A new device's first fill as the app runs it: the sign-in screen drawn offscreen, its code
// submitted, and the app's own session, sync service and local mode filling the account's
// replica from the service over HTTP on loopback, until the screen leaves for the projects list.
// Against it, in the same run and in alternating rounds, the replica's own apply of the same
// pages into an empty file, in the steps the sync applies a pulled page in (and, for reference,
// each page in one transaction). The service (the test fake) serves from a thread of its own, as the
// real one runs on another machine. Prints the fill's ops per second over the direct apply's with
// its target, and the resident memory after the fill (OSTREL_BENCH_TASKS sets the workspace's
// tasks, four comments each; 20000 unless set).
#include "app/kit/feedback.h"
#include "app/main_window.h"
#include "app/page/login/login_holder.h"
#include "app/session/session.h"
#include "fake_service/fake_accounts.h"
#include "fake_service/fake_service.h"
#include "fake_service/fake_sync_store.h"
#include "shared/replica/replica.h"
#include "shared/replica/ulid.h"
#include "shared/sync/page_steps.h"
#include "shared/sync/sync_transport.h"

#include "app_window.h"
#include "bench_support.h"
#include "service_thread.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>

#include <QCoro/QCoroTask>

#include <algorithm>
#include <cstdlib>
#include <iomanip>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <vector>

namespace ostrel {
namespace {

const QString email = QStringLiteral("owner@example.org");
const QString colleagueDevice = QStringLiteral("0000000b");
constexpr int commentsPerTask = 4;

// Each task comes with its comments: 20000 tasks unless OSTREL_BENCH_TASKS names the size.
int opCount() {
  return bench::tiny() ? 2'000 : bench::taskCount(20'000) * (1 + commentsPerTask);
}

// A comment as a colleague writes it on the task of `task`.
Op commentOp(const Op &task, int n) {
  CommentRow comment;
  comment.id = newUlid();
  comment.taskId = task.entityId;
  comment.authorId = QStringLiteral("01HZAUTHOR00000000000000000");
  comment.message = QStringLiteral("Проверил на стенде, %1-й раз: воспроизводится, лог приложил.").arg(n);
  comment.createdAt = 1'700'000'000'000 + n;
  comment.setVersion({1'700'000'000'000 + n, 1}, colleagueDevice);
  return OpFromRow::toOp(comment, QLatin1String(OpType::upsertComment), comment.authorId, newUlid());
}

// The service with the account's op list on a thread of its own; made, served and destroyed
// there only. The same list cut into pull pages, for the direct apply.
class Service {
public:
  Service() {
    m_thread.run([this] {
      m_service = std::make_unique<test::FakeService>();
      m_accounts = std::make_unique<test::FakeAccounts>(*m_service);
      m_accounts->serveRestRoutes();
      test::FakeSyncStore &store = *m_accounts->account(email).store;
      for (int done = 0; done < opCount();) {
        const Op task = bench::taskOp(done++, colleagueDevice);
        store.seed(task.toLogJson());
        for (int c = 0; c < commentsPerTask && done < opCount(); ++c)
          store.seed(commentOp(task, done++).toLogJson());
      }
      m_ops = store.ops();
      m_baseUrl = m_service->baseUrl();
    });
    pages = bench::pullPages(m_ops);
  }
  ~Service() {
    m_thread.run([this] {
      m_accounts.reset();
      m_service.reset();
    });
  }
  Service(const Service &) = delete;
  Service &operator=(const Service &) = delete;

  const QString &baseUrl() const { return m_baseUrl; }
  size_t size() const { return m_ops.size(); }
  QString lastCode() {
    QString code;
    m_thread.run([&] { code = m_accounts->lastCode(email); });
    return code;
  }

  std::vector<std::vector<Op>> pages;

private:
  bench::ServiceThread m_thread;
  std::unique_ptr<test::FakeService> m_service;
  std::unique_ptr<test::FakeAccounts> m_accounts;
  std::vector<Json> m_ops;
  QString m_baseUrl;
};

// Runs the event loop until `done` holds, failing after ten minutes.
template <typename Done> void runUntil(Done &&done) {
  QElapsedTimer waited;
  waited.start();
  while (!done()) {
    if (waited.elapsed() > 600'000)
      throw std::runtime_error("the sign-in did not end within ten minutes");
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
  }
}

// The sign-in's failures would hide a broken benchmark: they end it.
class FailingFeedback final : public Feedback {
public:
  void alert(const QString &title, const QString &text) override {
    std::cerr << "bench_first_fill: the sign-in failed: " << title.toStdString() << ": " << text.toStdString()
              << std::endl;
    std::exit(1);
  }
  void notice(const QString &) override {}
  void confirm(const QString &, const QString &, std::function<void()>) override {}
};

// The sign-in screen in the app's window, over the app's own session.
class SignInScreen {
public:
  SignInScreen() { m_window = bench::showAppWindow(m_engine, QSize(1280, 800)); }

  // Signs in with the code the service issues; milliseconds from the code's submit until the
  // screen leaves for the projects list.
  double signIn(Service &service) {
    bool left = false;
    LoginHolder holder(Session::instance(), m_feedback, [&](const QString &, bool) { left = true; });
    QQmlComponent component(&m_engine, QUrl(QStringLiteral("qrc:/Ostrel/App/page/login/qml/LoginPage.qml")));
    const std::unique_ptr<QObject> page(
        component.createWithInitialProperties({{QStringLiteral("holder"), QVariant::fromValue(&holder)}}));
    auto *item = qobject_cast<QQuickItem *>(page.get());
    if (!item)
      throw std::runtime_error("no sign-in page: " + component.errorString().toStdString());
    item->setParentItem(m_window->contentItem());
    item->setSize(m_window->size());
    holder.updateEmail(email);
    holder.submit(buttonOf(*item, "emailSubmit"));
    runUntil([&] { return holder.state().codeStep(); });
    holder.updateCode(service.lastCode());
    QElapsedTimer filled;
    filled.start();
    holder.submit(buttonOf(*item, "codeSubmit"));
    runUntil([&] { return left; });
    return double(filled.nsecsElapsed()) / 1e6;
  }

private:
  // The holder of a loading button, which shows its spinner while the sign-in runs.
  static SaveButtonHolder *buttonOf(const QQuickItem &page, const char *name) {
    auto *button = page.findChild<QObject *>(QString::fromLatin1(name));
    auto *holder =
        button ? qobject_cast<SaveButtonHolder *>(button->property("holder").value<QObject *>()) : nullptr;
    if (!holder)
      throw std::runtime_error(std::string("no button ") + name + " on the sign-in page");
    return holder;
  }

  QQmlEngine m_engine;
  std::unique_ptr<QQuickWindow> m_window;
  FailingFeedback m_feedback;
};

// The replica's own apply of the service's pages into an empty file, with nothing else running:
// in steps as the sync applies a pulled page, or each page in one transaction.
enum class DirectApply { inSteps, wholePages };

QCoro::Task<> applyInSteps(Replica *replica, std::vector<std::vector<Op>> pages,
                           std::vector<std::vector<Op>> &applied) {
  for (std::vector<Op> &page : pages) {
    co_await applyPageInSteps(replica, std::move(page), {}, {},
                              [&](std::vector<Op> ops) { applied.push_back(std::move(ops)); });
  }
}

double directApplyMs(const Service &service, DirectApply how) {
  QTemporaryDir dir;
  if (!dir.isValid())
    throw std::runtime_error("no temporary folder");
  const auto replica =
      Replica::open(dir.filePath(QStringLiteral("replica.sqlite3")), QStringLiteral("0000000a"));
  // Handed over as the sync hands its pages: moved in, the applied ops freed outside the time.
  std::vector<std::vector<Op>> pages = service.pages;
  std::vector<std::vector<Op>> applied;
  applied.reserve(pages.size());
  QElapsedTimer timer;
  timer.start();
  if (how == DirectApply::inSteps) {
    const QCoro::Task<> applying = applyInSteps(replica.get(), std::move(pages), applied);
    runUntil([&] { return applying.isReady(); });
  } else {
    for (std::vector<Op> &page : pages)
      applied.push_back(replica->applyRemote(std::move(page)));
  }
  return double(timer.nsecsElapsed()) / 1e6;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

int run() {
  Service service;
  qputenv("OSTREL_API_URL", service.baseUrl().toUtf8());
  SignInScreen screen;
  const int rounds = bench::tiny() ? 1 : 3;
  std::vector<double> fills, directs, wholes;
  // The service's ops and their pages are held in this process too: they are resident before the
  // sign-in already.
  bench::Resident before, filled;
  for (int round = 0; round < rounds; ++round) {
    directs.push_back(directApplyMs(service, DirectApply::inSteps));
    if (round == 0)
      before = bench::resident();
    fills.push_back(screen.signIn(service));
    if (round == 0)
      filled = bench::resident();
    wholes.push_back(directApplyMs(service, DirectApply::wholePages));
    // Signed out, the replica is gone: the next round fills a new one.
    bool out = false;
    const auto signOut = [&]() -> QCoro::Task<> {
      co_await Session::instance().signOut();
      out = true;
    };
    const QCoro::Task<> signingOut = signOut();
    runUntil([&] { return out; });
  }
  const double ops = double(service.size());
  const double fillRate = ops * 1000 / median(fills), directRate = ops * 1000 / median(directs),
               wholeRate = ops * 1000 / median(wholes);
  std::cout << std::fixed << std::setprecision(0) << "first fill of " << service.size()
            << " ops through the sign-in screen: " << fillRate
            << " ops/s; the replica's direct apply in the sync's steps: " << directRate
            << " ops/s, each page in one transaction: " << wholeRate << " ops/s\n"
            << std::setprecision(2) << "first fill / direct apply (ops per second): " << fillRate / directRate
            << " (target >= 0.7); over the whole pages: " << fillRate / wholeRate << "\n"
            << std::setprecision(1) << "resident memory after the first fill of " << bench::taskCount(20'000)
            << " tasks: " << filled.all << " MB, of them mapped files " << filled.files
            << " MB; the service's ops and the window before the sign-in " << before.all
            << " MB: the fill added " << filled.all - before.all << " MB (target at 50000 tasks: <= 400 MB"
            << " for the app)" << std::endl;
  return 0;
}

} // namespace
} // namespace ostrel

int main(int argc, char **argv) {
  const QTemporaryDir home;
  ostrel::bench::useFreshProfile(home);
  ostrel::bench::drawFramesOnThisThread();
  QGuiApplication app(argc, argv);
  try {
    return ostrel::run();
  } catch (const std::exception &error) {
    std::cerr << "bench_first_fill: " << error.what() << std::endl;
    return 1;
  }
}
