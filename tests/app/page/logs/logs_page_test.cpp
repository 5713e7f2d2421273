/*
 * Drives the logs page as real QML over a LogsHolder, with an in-memory app log, bot folders
 * written under a temporary home and a recorder for feedback. Opening the page rebuilds the holder
 * and then the view from the fixture's fields, so language, theme and host tools are set before
 * it. Log reads finish later on the event loop, so the tests wait on the holder's state before
 * they inspect items or click. Two tests walk both languages and both themes for screenshots, and
 * the folder dialog one also measures text contrast on the highlight.
 */
#include "agent/temp_home.h"
#include "app/local/app_log.h"
#include "app/page/logs/logs_holder.h"
#include "app/support/qml_view.h"
#include "app/support/recording_feedback.h"
#include "platform/host_tools.h"
#include "platform/quick_folder_dialog.h"
#include "platform/share_sink.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QCoro/QCoroTimer>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QScopeGuard>
#include <QUrl>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>

namespace ostrel {
namespace {

// The relative luminance of a colour, for the contrast of a text on its background.
double luminance(const QColor &colour) {
  // Undoes the sRGB gamma of one channel in 0..1: a straight line near black, a power curve above
  // it. A channel of 0.5 comes out at about 0.21, so averaging raw values would misjudge mid
  // tones.
  const auto channel = [](double value) {
    return value <= 0.03928 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) +
         0.0722 * channel(colour.blueF());
}
double contrast(const QColor &a, const QColor &b) {
  const double la = luminance(a);
  const double lb = luminance(b);
  // The lighter colour goes on top, so the argument order does not matter. The 0.05 keeps the
  // divisor above zero: black on white gives 1.05 / 0.05 = 21, equal colours give 1.
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The deepest item under `root` that `matches`.
QQuickItem *findItem(QQuickItem *root, const std::function<bool(QQuickItem *)> &matches) {
  // Children are searched before the root itself, so a control that has the same text property as
  // its label yields the label. The first branch with a match ends the search.
  for (QQuickItem *child : root->childItems())
    if (QQuickItem *found = findItem(child, matches))
      return found;
  return matches(root) ? root : nullptr;
}

// The text `text` drawn inside the control `control` contrasts with the control's background.
void expectReadable(QQuickItem *control, const QString &text) {
  QQuickItem *label =
      findItem(control, [&](QQuickItem *item) { return item->property("text").toString() == text; });
  // A failed assertion here leaves only this helper; the calling test goes on with its next line.
  ASSERT_TRUE(label) << text.toStdString();
  const auto *background = control->property("background").value<QQuickItem *>();
  ASSERT_TRUE(background);
  const QColor colour = label->property("color").value<QColor>();
  const QColor under = background->property("color").value<QColor>();
  // 4.5 is the WCAG AA minimum for text of normal size.
  EXPECT_GE(contrast(colour, under), 4.5)
      << text.toStdString() << ": " << colour.name().toStdString() << " on " << under.name().toStdString();
}

// Members are destroyed in reverse order of declaration: the view goes before the holder its QML
// is bound to, and the holder before the log, share sink and feedback it was built from.
class LogsView : public ::testing::Test {
protected:
  void open() {
    // The view goes first, because its page still refers to the old holder.
    view.reset();
    holder.reset();
    // The host tools pointer is dereferenced here, so a test that swaps it must do so before
    // opening. The hold flag is read through the fixture instead and can be flipped while a read
    // is pending.
    LogsParts parts{log,
                    [this] { return readLog(this); },
                    [] { return localMacBots(); },
                    [] { return myAgents(); },
                    *hostTools,
                    share,
                    feedback};
    holder = std::make_unique<LogsHolder>(std::move(parts));
    view = std::make_unique<test::QmlView>();
    ASSERT_TRUE(view->loadFile(QStringLiteral("page/logs/qml/LogsPage.qml"),
                               {{QStringLiteral("holder"), QVariant::fromValue(holder.get())},
                                {QStringLiteral("width"), 900},
                                {QStringLiteral("height"), 560}}));
    view->resize(900, 560);
  }
  // The page in that look, loaded, with the account's bots for the chips.
  void openLoaded(bool ru, bool dark) {
    // Language and theme come before open() so that the page is built in them. The log and the
    // bots arrive separately, hence the wait for both.
    test::setRu(ru);
    test::setDark(dark);
    open();
    ASSERT_TRUE(test::waitUntil([&] { return loaded() && holder->state().agents.has_value(); }));
  }
  // A static coroutine with the fixture as a parameter: the pointer is kept in the coroutine's
  // frame and does not depend on the lambda that started it.
  static QCoro::Task<QStringList> readLog(LogsView *self) {
    // Held until the test has seen the loading look, however slow the machine.
    while (self->holdRead)
      co_await QCoro::sleepFor(std::chrono::milliseconds(5));
    QStringList lines = co_await self->log.read();
    co_return lines;
  }
  // The id matches the memberId in the config of the local-01B folder, which is how that folder's
  // chip gets this name.
  static QCoro::Task<MyAgents> myAgents() {
    AgentView builder;
    builder.user.id = QStringLiteral("01B");
    builder.user.name = QStringLiteral("Сборщик / Builder");
    co_return MyAgents{{builder}, std::nullopt};
  }
  // Writes a bot's folder as the page finds it on disk and returns the config path, which is also
  // the value that choose() takes and the state reports as its source. Both files are closed on
  // return, so their content is on disk before a page reads it.
  QString addBot(const QString &folder, const QByteArray &config, const QByteArray &lines) {
    const QString dir = home.path() + QStringLiteral("/.ostrel/agents/") + folder;
    EXPECT_TRUE(QDir().mkpath(dir));
    QFile file(dir + QStringLiteral("/config.json"));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(config);
    QFile logFile(dir + QStringLiteral("/agent.log"));
    EXPECT_TRUE(logFile.open(QIODevice::WriteOnly));
    logFile.write(lines);
    return dir + QStringLiteral("/config.json");
  }
  void addAppLines(int count) {
    for (int i = 1; i <= count; ++i)
      log.add(QStringLiteral("синк: свип %1 — 3 операции отправлено, 0 принято; pending=0").arg(i));
  }
  void click(QQuickItem *item) {
    ASSERT_TRUE(item);
    // The mouse event needs window coordinates, so the item's centre is mapped to the scene: an
    // unscaled 100 by 30 item at (200, 50) is clicked at (250, 65).
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(view->window(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
  }
  bool loaded() const { return !holder->state().loading; }
  // The icons' canvases paint on the frame after they are shown.
  void shoot(const QString &name) {
    QTest::qWait(80);
    view->screenshot(name);
  }
  static QString lookName(bool ru, bool dark) {
    return QString::fromLatin1(ru ? "ru" : "en") + QString::fromLatin1(dark ? "_dark" : "_light");
  }

  test::LookRestorer look;
  test::TempHome home;
  // In memory only: the view tests need no file.
  AppLog log{std::nullopt};
  bool holdRead = false;
  FakeHostTools tools;
  // The tools the page saves with: these answers, or the real folder dialog.
  HostTools *hostTools = &tools;
  FakeShareSink share;
  test::RecordingFeedback feedback;
  std::unique_ptr<LogsHolder> holder;
  std::unique_ptr<test::QmlView> view;
};

TEST_F(LogsView, ScreenshotsOfLoadingEmptyAppLogAndBotChips) {
  for (const bool ru : {true, false}) {
    for (const bool dark : {false, true}) {
      test::setRu(ru);
      test::setDark(dark);
      // Set before open(), or the first read could finish before the loading look is checked.
      holdRead = true;
      open();
      EXPECT_TRUE(view->find(QStringLiteral("logsLoading"))->isVisible());
      shoot(QStringLiteral("logs_loading_") + lookName(ru, dark));
      holdRead = false;
      ASSERT_TRUE(test::waitUntil([&] { return loaded(); }));
      EXPECT_TRUE(view->find(QStringLiteral("logsEmpty"))->isVisible());
      shoot(QStringLiteral("logs_empty_") + lookName(ru, dark));
    }
  }
  // The app log is filled only now, because the empty look above needs it without lines.
  addAppLines(40);
  const QString config = addBot(
      QStringLiteral("local-01B"), R"({"server":"local","memberId":"01B"})",
      "10:00:01 старт: claude, проект OST\n\n10:00:05 задача OST-12 взята в работу\n10:02:40 MR открыт\n");
  addBot(QStringLiteral("reviewer"), "{}", "");
  for (const bool ru : {true, false}) {
    for (const bool dark : {false, true}) {
      // The helper's own assertions only return from the helper; this wrapper makes the test stop
      // too.
      ASSERT_NO_FATAL_FAILURE(openLoaded(ru, dark));
      EXPECT_TRUE(view->find(QStringLiteral("logsLines"))->isVisible());
      shoot(QStringLiteral("logs_app_") + lookName(ru, dark));
      holder->choose(config);
      // The bot's log has three lines of text; its blank line and final line break add none. The
      // count also tells it from the forty app lines shown before.
      ASSERT_TRUE(test::waitUntil([&] { return loaded() && holder->state().lines.size() == 3; }));
      shoot(QStringLiteral("logs_bot_chips_") + lookName(ru, dark));
    }
  }
}

TEST_F(LogsView, AChipShowsItsBotsLogAndCopyTakesTheShownLines) {
  addAppLines(3);
  const QString config =
      addBot(QStringLiteral("local-01B"), R"({"server":"local","memberId":"01B"})", "first\nsecond\n");
  open();
  ASSERT_TRUE(test::waitUntil([&] { return loaded() && holder->state().agents.has_value(); }));
  const QList<QQuickItem *> chips = view->findAll(QStringLiteral("logsChip"));
  // One bot gives two chips, and the bot's is at index 1. The size is asserted because the next
  // lines index into the list.
  ASSERT_EQ(chips.size(), 2);
  EXPECT_EQ(chips.at(1)->property("text").toString(), QStringLiteral("Сборщик / Builder"));
  click(chips.at(1));
  // The page was already loaded before the click, so the source is awaited as well.
  ASSERT_TRUE(test::waitUntil([&] { return loaded() && holder->state().source == config; }));
  EXPECT_EQ(holder->state().lines, QStringList({QStringLiteral("first"), QStringLiteral("second")}));
  // The chips are looked up anew on each poll, so the check does not rely on the old items
  // outliving the change of source.
  ASSERT_TRUE(test::waitUntil(
      [&] { return view->findAll(QStringLiteral("logsChip")).at(1)->property("checked").toBool(); }));

  click(view->find(QStringLiteral("logsCopy")));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("first\nsecond"));
  ASSERT_FALSE(feedback.shown.isEmpty());
  // This test sets no language, so either wording passes.
  EXPECT_TRUE(feedback.shown.constLast() == QStringLiteral("notice Скопировано") ||
              feedback.shown.constLast() == QStringLiteral("notice Copied"));
}

TEST_F(LogsView, TheSaveFolderDialogsSelectedRowReadsOnItsHighlightInBothThemes) {
  SystemHostTools systemTools;
  // Must precede openLoaded(), which hands these tools to the holder.
  hostTools = &systemTools;
  const QString config = addBot(QStringLiteral("local-01B"), R"({"server":"local","memberId":"01B"})",
                                "10:00:01 старт: claude, проект OST\n");
  const QString exports = home.path() + QStringLiteral("/exports");
  for (const QString &folder :
       {QStringLiteral("Документы"), QStringLiteral("logs"), QStringLiteral("reports")})
    ASSERT_TRUE(QDir().mkpath(exports + u'/' + folder));
  // The dialog opens on the working folder.
  const QString workingFolder = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(exports));
  // Restores the process-wide working folder even when an assertion returns early.
  const auto restoreWorkingFolder = qScopeGuard([&] { QDir::setCurrent(workingFolder); });
  for (const bool ru : {true, false}) {
    for (const bool dark : {false, true}) {
      ASSERT_NO_FATAL_FAILURE(openLoaded(ru, dark));
      holder->choose(config);
      ASSERT_TRUE(test::waitUntil([&] { return loaded() && holder->state().source == config; }));
      click(view->find(QStringLiteral("logsSave")));
      QObject *dialog = nullptr;
      // The dialog appears some time after the click, so it is polled for by object name under the
      // page's window.
      ASSERT_TRUE(test::waitUntil([&] {
        dialog = view->window()->findChild<QObject *>(kQuickFolderDialogName);
        return dialog != nullptr;
      }));
      QQuickItem *row = nullptr;
      ASSERT_TRUE(test::waitUntil([&] {
        row = view->find(QStringLiteral("folderDialogDelegate1"));
        // Waits until the row belongs to the exports folder's content. The trailing slash rules
        // out the folder itself and a sibling whose name merely starts the same.
        return row && row->isVisible() &&
               row->property("fileUrl").toUrl().toLocalFile().startsWith(exports + u'/');
      }));
      click(row);
      ASSERT_TRUE(test::waitUntil([&] { return row->property("highlighted").toBool(); }));

      // The selected row's name on its tint, and the last folder of the path bar above the rows.
      expectReadable(row, row->property("fileName").toString());
      QQuickItem *pathBar = nullptr;
      // The path bar is not an ancestor of the row, so the search climbs from the row and looks
      // through the whole subtree at each level until one holds the bar.
      for (QQuickItem *item = row; item && !pathBar; item = item->parentItem())
        pathBar =
            findItem(item, [](QQuickItem *found) { return found->inherits("QQuickFolderBreadcrumbBar"); });
      ASSERT_TRUE(pathBar);
      expectReadable(pathBar, QStringLiteral("exports"));
      shoot(QStringLiteral("logs_save_folder_") + lookName(ru, dark));
      // Called by name because the dialog is known here only as a QObject.
      QMetaObject::invokeMethod(dialog, "reject");
    }
  }
}

} // namespace
} // namespace ostrel
