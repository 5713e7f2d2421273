/*
 * Runs the app's window from Main.qml against the process-wide router and checks that the page
 * stack on screen follows the router's pages. A test signs in to a seeded account, sets a path,
 * opens the window and waits until the stack stops moving before it reads or clicks anything. The
 * router, the overlay, the preferences and the local account outlive a test, which is why the
 * fixture resets them around it. The window size decides whether a board stands alone or in the
 * pane of a wide shell, and some checks run in both layouts.
 */
#include "app/kit/app_overlay.h"
#include "app/live/comment_banners.h"
#include "app/live/open_threads.h"
#include "app/local/local_mode.h"
#include "app/nav/app_navigation.h"
#include "app/nav/router.h"
#include "app/page/board/board_holder.h"
#include "app/page/home/home_shell_holder.h"
#include "app/page/intro/intro_holder.h"
#include "app/page/task/view_task_holder.h"
#include "app/theme/ostrel_theme_colors.h"
#include "app/token_storage.h"
#include "app/update/update_windows.h"
#include "platform/preferences.h"
#include "shared/local_ostrel.h"

#include "app/page/projects/projects_seed.h"
#include "app/support/qml_view.h"
#include "support/run_task.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QJSValue>

#include <functional>

namespace ostrel {
namespace {

using test::waitUntil;

const QString kRouteTestEmail = QStringLiteral("route-test@example.com");
// The slide of a page, short enough for a test to wait for.
constexpr int kTestTransitionMs = 30;

class RouteStackTest : public ::testing::Test {
protected:
  void SetUp() override {
    AppOverlay::instance().reset();
    // Signed in, so that the projects list in the shell keeps the user on these screens; the
    // account has the project the routes name, so its boards load without an alert.
    signIn(kRouteTestEmail, true);
    // No window exists yet, so the router is given a size to work with; open() later brings in the
    // size of the real window.
    router.setWindowSize(QSizeF(800, 900));
    router.go(QStringLiteral("/"));
  }
  void TearDown() override {
    // The window goes first, because its pages still use the router and the account that the next
    // lines reset.
    view.reset();
    AppOverlay::instance().reset();
    router.go(QStringLiteral("/"));
    // A token left in the preferences would make a later test start signed in.
    Preferences::instance().remove(kAuthTokenKey);
    LocalMode::instance().deactivate();
  }

  // A token and the account's first-filled replica, with the project ABC or without a project.
  void signIn(const QString &email, bool withProject) {
    // May be called while another account is open, so that one is closed first. The rows are
    // seeded between openForBootstrap and completeBootstrap, so they are in place when the first
    // fill is declared finished. The token comes last, when there is a replica to go with it.
    LocalMode::instance().deactivate();
    test::runTask(LocalMode::instance().openForBootstrap(email));
    test::ProjectsSeed seed(*LocalMode::instance().replica(), 1'700'000'000'000);
    seed.members(email);
    if (withProject)
      seed.project(QStringLiteral("P-abc"), QStringLiteral("ABC"), QStringLiteral("Альфа"));
    test::runTask(LocalMode::instance().completeBootstrap(email));
    Preferences::instance().setString(kAuthTokenKey, QStringLiteral("route-test-token"));
  }

  // The app's window at this size, over the router's pages.
  void open(int width, int height) {
    // A second call within one test replaces the window. Items found in the earlier one go with
    // it, so they have to be looked up again, as is done for the stack below.
    view = std::make_unique<test::QmlView>();
    ASSERT_TRUE(view->loadFile(QStringLiteral("qml/Main.qml")));
    stack = view->find(QStringLiteral("routeStack"));
    ASSERT_TRUE(stack);
    stack->setProperty("transitionDuration", kTestTransitionMs);
    resize(width, height);
  }
  // The offscreen window takes its new size a little later.
  void resize(int width, int height) {
    view->resize(width, height);
    // The router learns its size from the window, so its value tells when the resize has gone all
    // the way through. The page change that may follow is left to settle().
    EXPECT_TRUE(waitUntil([&] { return router.windowSize() == QSizeF(width, height); }));
    settle();
  }
  // Waits until no page moves any more.
  void settle() {
    // The transition has to end before positions mean anything, and the polish step then finishes
    // the layout. Clicks are aimed at item positions, so skipping either could send them to the
    // wrong place.
    EXPECT_TRUE(waitUntil([&] { return !stack->property("busy").toBool(); }));
    QQuickTest::qWaitForPolish(view->window());
  }
  int depth() const { return stack->property("depth").toInt(); }
  // The params of the board or archive on the top page (itself, or in the shell's pane), as
  // "key: value" lines.
  QStringList topParams() const {
    QStringList lines;
    auto *top = qobject_cast<QQuickItem *>(stack->property("currentItem").value<QObject *>());
    if (!top)
      return lines;
    QList<QQuickItem *> boards = view->findAll(QStringLiteral("boardPage"));
    boards += view->findAll(QStringLiteral("archivePage"));
    for (QQuickItem *board : boards) {
      // A board can be the top page itself or lie deeper, inside the shell's pane. Boards on
      // covered pages are still in the window, so those outside the top page are passed over.
      if (board != top && !top->isAncestorOf(board))
        continue;
      QVariant match = board->property("routeMatch");
      // The match is either a RouteMatch value or a JavaScript object with a params field, and
      // both end up as the same kind of map. Anything else gives an empty map and so adds no
      // lines.
      const QVariantMap params =
          match.canConvert<RouteMatch>()
              ? match.value<RouteMatch>().params
              : match.value<QJSValue>().toVariant().toMap().value(QStringLiteral("params")).toMap();
      for (auto it = params.cbegin(); it != params.cend(); ++it)
        lines << it.key() + QStringLiteral(": ") + it.value().toString();
    }
    return lines;
  }
  QString topPage() const {
    // With no current page the name is empty, so this can be polled while pages are being
    // replaced.
    auto *top = stack->property("currentItem").value<QObject *>();
    return top ? top->property("routeMatch").value<RouteMatch>().page : QString();
  }
  QQuickItem *shown(const QString &name) const {
    // Several items can share a name, for example on covered pages, so the first visible one is
    // taken. Null means that none is shown, which callers use as a check of its own.
    for (QQuickItem *item : view->findAll(name))
      if (item->isVisible())
        return item;
    return nullptr;
  }
  // A negative x, the default, stands for the middle of the item. A null item fails the test here,
  // so callers can pass the result of shown() straight in.
  void click(QQuickItem *item, QPoint at = {-1, -1}) {
    ASSERT_TRUE(item);
    const QPointF point = at.x() < 0 ? QPointF(item->width() / 2, item->height() / 2) : QPointF(at);
    QTest::mouseClick(view->window(), Qt::LeftButton, Qt::NoModifier, item->mapToScene(point).toPoint());
  }
  // An open popup of that name.
  QObject *openPopup(const QString &name) const {
    // A Qt Quick popup is an object but not an item, so it is searched among the window's child
    // objects. A closed popup can still be found there, hence the look at its opened property.
    for (QObject *popup : view->window()->findChildren<QObject *>(name))
      if (popup->property("opened").toBool())
        return popup;
    return nullptr;
  }
  // Whether the keys go to the shown item of that name: it, or an item inside it (a field's
  // editor), has the window's active focus.
  bool hasKeys(const QString &name) const {
    QQuickItem *item = shown(name);
    QQuickItem *focused = view->window()->activeFocusItem();
    return item && focused && (focused == item || item->isAncestorOf(focused));
  }
  // A drag over the whole text, then Ctrl+C.
  void selectAndCopy(QQuickItem *text) {
    test::dragAcross(view->window(), text);
    QTest::keyClick(view->window(), Qt::Key_C, Qt::ControlModifier);
  }

  Router &router = Router::instance();
  std::unique_ptr<test::QmlView> view;
  // Belongs to the window held in view, so after that window is reset it must not be used until
  // open() has set it again.
  QQuickItem *stack = nullptr;
  test::LookRestorer restorer;
};

TEST_F(RouteStackTest, TheWindowSizeDecidesBetweenTheShellAndTheBoardAlone) {
  router.go(QStringLiteral("/ABC"));
  open(800, 900);
  EXPECT_EQ(router.windowSize(), QSizeF(800, 900));
  EXPECT_EQ(router.pages().constFirst().page, QStringLiteral("BoardPage"));
  EXPECT_EQ(depth(), 1);
  EXPECT_EQ(topPage(), QStringLiteral("BoardPage"));
  EXPECT_TRUE(topParams().contains(QStringLiteral("taskKey: ABC")));

  resize(1100, 600);
  // The depth stays 1 while the page changes from the board to the shell: the same route is shown
  // in another form, and nothing is pushed.
  EXPECT_EQ(depth(), 1);
  EXPECT_EQ(topPage(), QStringLiteral("HomeShell"));
  // The shell is up once the stack has settled, but the board in its pane may come later, so its
  // params are waited for.
  ASSERT_TRUE(waitUntil([&] { return topParams().contains(QStringLiteral("taskKey: ABC")); }))
      << "the board in the shell's pane";
  EXPECT_TRUE(HomePaneOpener::instance().isSet());

  resize(700, 500);
  EXPECT_EQ(topPage(), QStringLiteral("BoardPage"));
  // The opener is what sends task links to the pane, so it must not stay registered without a
  // shell. It can be dropped a little after the page change, hence the wait.
  EXPECT_TRUE(waitUntil([] { return !HomePaneOpener::instance().isSet(); })) << "the shell has gone";
}

TEST_F(RouteStackTest, PushedPagesSlideInCoverTheSelectionAndTheEdgeDragPops) {
  router.go(QStringLiteral("/inbox"));
  open(800, 900);
  QQuickItem *bottom = qobject_cast<QQuickItem *>(stack->property("currentItem").value<QObject *>());
  ASSERT_TRUE(bottom);
  EXPECT_TRUE(bottom->property("isTop").toBool());

  router.push(QStringLiteral("/ABC-12/archive?comment_id=9"));
  settle();
  EXPECT_EQ(depth(), 2);
  EXPECT_EQ(topPage(), QStringLiteral("ArchivePage"));
  EXPECT_TRUE(topParams().contains(QStringLiteral("commentId: 9")));
  EXPECT_FALSE(bottom->property("isTop").toBool()) << "the covered page's text is not selectable";
  QQuickItem *blocker = nullptr;
  // The blocker is looked for among the direct children of the covered page. It stays there when
  // the page is on top again and is then merely disabled, so the same pointer serves both checks.
  for (QQuickItem *child : bottom->childItems())
    if (child->objectName() == QLatin1String("selectionBlocker"))
      blocker = child;
  ASSERT_TRUE(blocker);
  EXPECT_TRUE(blocker->property("enabled").toBool());

  // A drag from the left edge that goes past a third of the width pops.
  QQuickWindow *window = view->window();
  // The press starts 6 px from the left border. Twelve moves of 30 px add up to 360 px, while a
  // third of the 800 px window is about 267.
  const QPoint start(6, 450);
  QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, start);
  for (int step = 1; step <= 12; ++step)
    QTest::mouseMove(window, start + QPoint(step * 30, 0));
  QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, start + QPoint(360, 0));
  settle();
  // The drag has to reach the router and not just move the picture, so its pages are counted as
  // well as those of the stack.
  EXPECT_EQ(router.pages().size(), 1);
  EXPECT_EQ(depth(), 1);
  EXPECT_TRUE(bottom->property("isTop").toBool());
  EXPECT_FALSE(blocker->property("enabled").toBool()) << "selection works again";

  // A short drag slides back.
  router.push(QStringLiteral("/logs"));
  settle();
  // Four moves of 20 px make 80 px, well short of a third of the width, so both pages stay.
  QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, start);
  for (int step = 1; step <= 4; ++step)
    QTest::mouseMove(window, start + QPoint(step * 20, 0));
  QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, start + QPoint(80, 0));
  settle();
  EXPECT_EQ(router.pages().size(), 2);
  // settle() looks at the stack's busy flag and not at where a page stands, so the return to x 0
  // is waited for separately.
  EXPECT_TRUE(waitUntil([&] {
    auto *top = qobject_cast<QQuickItem *>(stack->property("currentItem").value<QObject *>());
    return top && top->x() == 0;
  }));
}

TEST_F(RouteStackTest, BackButtonAndAStackThatStaysWhereItMatchesAgain) {
  router.go(QStringLiteral("/inbox"));
  open(800, 900);
  router.push(QStringLiteral("/ABC"));
  settle();
  // Covered pages can have a back button too, so the visible one is picked.
  QQuickItem *back = nullptr;
  for (QQuickItem *button : view->findAll(QStringLiteral("backButton")))
    if (button->isVisible())
      back = button;
  ASSERT_TRUE(back);
  QTest::mouseClick(view->window(), Qt::LeftButton, Qt::NoModifier,
                    back->mapToScene(QPointF(back->width() / 2, back->height() / 2)).toPoint());
  settle();
  EXPECT_EQ(router.pages().size(), 1);

  // The page object itself is remembered and compared by address. A rebuilt page could look the
  // same, but it would have lost the state held in the old one.
  QObject *first = stack->property("currentItem").value<QObject *>();
  router.go(QStringLiteral("/inbox"));
  settle();
  EXPECT_EQ(stack->property("currentItem").value<QObject *>(), first) << "the same page is kept, not rebuilt";
}

TEST_F(RouteStackTest, ScreenshotsOfTheErrorPageAndAPushedArchive) {
  for (const bool ru : {true, false}) {
    for (const bool dark : {false, true}) {
      test::setRu(ru);
      test::setDark(dark);
      const QString look = QStringLiteral("%1_%2").arg(ru ? "ru" : "en", dark ? "dark" : "light");
      // This path fits no route, which is what brings up the error page.
      router.go(QStringLiteral("/a/b/c"));
      open(800, 600);
      EXPECT_EQ(topPage(), QStringLiteral("RouteErrorPage"));
      view->screenshot(QStringLiteral("route_error_") + look);
      resize(600, 800);
      router.go(QStringLiteral("/inbox"));
      router.push(QStringLiteral("/ABC-12/archive?comment_id=9"));
      settle();
      view->screenshot(QStringLiteral("route_archive_") + look);
    }
  }
}

TEST_F(RouteStackTest, TheFrameShowsTheLoadingRingUntilItsFirstPage) {
  for (const bool ru : {true, false}) {
    for (const bool dark : {false, true}) {
      test::setRu(ru);
      test::setDark(dark);
      open(1280, 720);
      // As the start shows the frame while the replica still opens: no page yet.
      ASSERT_TRUE(QMetaObject::invokeMethod(stack, "clear"));
      ASSERT_EQ(depth(), 0);
      QQuickItem *ring = shown(QStringLiteral("startLoading"));
      ASSERT_TRUE(ring) << "an empty frame looks dead";
      // The window is 1280 by 720, so its middle is at (640, 360).
      EXPECT_EQ(ring->mapToScene(QPointF(ring->width() / 2, ring->height() / 2)), QPointF(640, 360));
      view->screenshot(QStringLiteral("start_loading_%1_%2").arg(ru ? "ru" : "en", dark ? "dark" : "light"));
      // The start's first page.
      router.go(QStringLiteral("/inbox"));
      // The stack was emptied directly, without the router, so this also shows that a route change
      // can fill it from nothing. The ring must be gone as soon as there is a page.
      EXPECT_TRUE(waitUntil([&] { return depth() == 1; }));
      EXPECT_FALSE(shown(QStringLiteral("startLoading")));
    }
  }
}

TEST_F(RouteStackTest, TheSignInEmailTakesTheKeysAfterTheIntroAndAfterLogOut) {
  Preferences &prefs = Preferences::instance();
  prefs.remove(kAuthTokenKey);
  LocalMode::instance().deactivate();
  // Token, account and the mark of a shown intro all have to be missing for the start path to lead
  // to the intro.
  prefs.remove(kIntroShownKey);
  router.go(QStringLiteral("/"));
  open(800, 900);
  ASSERT_TRUE(waitUntil([&] { return topPage() == QStringLiteral("IntroPage"); }));
  settle();
  // The intro's "Skip" leaves it as its last step does.
  click(shown(QStringLiteral("introSkip")));
  ASSERT_TRUE(waitUntil([&] { return topPage() == QStringLiteral("LoginPage"); }));
  settle();
  EXPECT_TRUE(waitUntil([&] { return hasKeys(QStringLiteral("emailField")); })) << "after the intro";
  // The keys are sent to the window and not to the field, so the text arrives in the field only if
  // the field really has the focus.
  test::typeText(view->window(), QStringLiteral("a@b.c"));
  EXPECT_EQ(shown(QStringLiteral("emailField"))->property("text").toString(), QStringLiteral("a@b.c"));

  // Signed in on Settings, with the keys on its e-mail; "Log out" ends with the route change
  // that replaces every page.
  signIn(kRouteTestEmail, false);
  router.go(QStringLiteral("/personal"));
  settle();
  // The page appears before its e-mail is filled in, so visibility alone is not enough.
  ASSERT_TRUE(waitUntil([&] {
    QQuickItem *email = shown(QStringLiteral("personalEmail"));
    return email && !email->property("text").toString().isEmpty();
  }));
  settle();
  click(shown(QStringLiteral("personalEmail")));
  ASSERT_TRUE(hasKeys(QStringLiteral("personalEmail")));
  // The second argument clears the stack, so the page that has the keys goes away while it holds
  // them, and the login page must take them over.
  AppNavigation::instance().navigate(QStringLiteral("/login"), true);
  ASSERT_TRUE(waitUntil([&] { return topPage() == QStringLiteral("LoginPage"); }));
  settle();
  EXPECT_TRUE(waitUntil([&] { return hasKeys(QStringLiteral("emailField")); })) << "after log out";
  test::typeText(view->window(), QStringLiteral("x"));
  // Just the end is compared, so the check holds whether or not the field had text before the key.
  EXPECT_TRUE(shown(QStringLiteral("emailField"))->property("text").toString().endsWith(u'x'));
}

TEST_F(RouteStackTest, AnUntouchedNewProjectClosesAtOnceAndGoingHomeClosesEveryDialog) {
  open(800, 900);
  ASSERT_TRUE(waitUntil([&] { return shown(QStringLiteral("newProject")) != nullptr; }));
  QQuickWindow *window = view->window();
  // Returns once the popup reports itself open, so that the key or tap sent next meets an open
  // dialog. If it fails to open, the result is null and the caller's assertion reports it.
  const auto openEditor = [&] {
    click(shown(QStringLiteral("newProject")));
    EXPECT_TRUE(waitUntil([&] { return openPopup(QStringLiteral("editProjectDialog")) != nullptr; }));
    return openPopup(QStringLiteral("editProjectDialog"));
  };
  // Escape and a tap outside: gone at once, nothing asked.
  ASSERT_TRUE(openEditor());
  QTest::keyClick(window, Qt::Key_Escape);
  EXPECT_TRUE(waitUntil([&] { return !openPopup(QStringLiteral("editProjectDialog")); })) << "Escape";
  EXPECT_FALSE(openPopup(QStringLiteral("unsavedChangesQuestion")));
  ASSERT_TRUE(openEditor());
  QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
  EXPECT_TRUE(waitUntil([&] { return !openPopup(QStringLiteral("editProjectDialog")); })) << "a tap outside";
  EXPECT_FALSE(openPopup(QStringLiteral("unsavedChangesQuestion")));

  // Changed, Escape asks; going home closes the editor, its question, the project info and the
  // server's notice.
  QObject *editor = openEditor();
  ASSERT_TRUE(editor);
  // The change is made by calling the dialog's content directly, without typing. From here on the
  // editor counts as edited, so Escape brings up the question in place of closing it.
  QMetaObject::invokeMethod(editor->property("contentItem").value<QObject *>(), "anyChange");
  QTest::keyClick(window, Qt::Key_Escape);
  ASSERT_TRUE(waitUntil([&] { return openPopup(QStringLiteral("unsavedChangesQuestion")) != nullptr; }));
  QMetaObject::invokeMethod(shown(QStringLiteral("projectsPage")), "viewProject",
                            Q_ARG(QVariant, QStringLiteral("P1")), Q_ARG(QVariant, QVariant()));
  showForcePushDialog(window, RemoteForcePush{.id = QStringLiteral("n1"), .body = QStringLiteral("Новости")});
  // Both dialogs have to be open before the way home is taken; otherwise the check that they are
  // closed would pass without showing anything.
  ASSERT_TRUE(waitUntil([&] {
    return openPopup(QStringLiteral("projectInfoDialog")) && openPopup(QStringLiteral("forcePushDialog"));
  }));
  AppNavigation::instance().popUntilProjects();
  EXPECT_TRUE(waitUntil([&] {
    return !openPopup(QStringLiteral("editProjectDialog")) &&
           !openPopup(QStringLiteral("unsavedChangesQuestion")) &&
           !openPopup(QStringLiteral("projectInfoDialog")) && !openPopup(QStringLiteral("forcePushDialog"));
  }));
  EXPECT_EQ(router.pages().size(), 1);
}

TEST_F(RouteStackTest, TheSettingsEmailCopiesWithCtrlCOnlyWhileItsPageIsOnTop) {
  router.go(QStringLiteral("/personal"));
  open(800, 900);
  ASSERT_TRUE(waitUntil([&] {
    QQuickItem *email = shown(QStringLiteral("personalEmail"));
    return email && !email->property("text").toString().isEmpty();
  }));
  QQuickItem *email = shown(QStringLiteral("personalEmail"));
  QGuiApplication::clipboard()->clear();
  selectAndCopy(email);
  EXPECT_EQ(email->property("selectedText").toString(), kRouteTestEmail);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), kRouteTestEmail);

  // Covered by another page, the e-mail drops its selection, and neither a drag nor Ctrl+C
  // reaches it, even while the page shows during the back swipe.
  router.push(QStringLiteral("/logs"));
  settle();
  EXPECT_TRUE(email->property("selectedText").toString().isEmpty());
  // Climbs from the field to the page that contains it. If there is no such page the walk ends at
  // null, which the assertion below catches.
  QQuickItem *below = email;
  while (below && below->objectName() != QLatin1String("routePage"))
    below = below->parentItem();
  ASSERT_TRUE(below);
  // Puts the covered page back in sight above the others, so the drag really lands on it. Without
  // this the missing selection could be due to the page being hidden and would say nothing about
  // the blocking.
  below->setVisible(true);
  below->setX(0);
  below->setZ(100);
  // The first copy left the same address in the clipboard, so it has to be emptied again for the
  // check below to mean anything.
  QGuiApplication::clipboard()->clear();
  selectAndCopy(email);
  EXPECT_TRUE(email->property("selectedText").toString().isEmpty());
  EXPECT_TRUE(QGuiApplication::clipboard()->text().isEmpty());
  // The raised z was set by this test, so it is taken back before the pop; x 0 and visibility are
  // what a top page has anyway.
  below->setZ(0);

  router.pop();
  settle();
  selectAndCopy(email);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), kRouteTestEmail) << "on top again, it selects";
}

// The middle of the current tab's filled gear, on the window as it is drawn.
QRgb gearHole(const test::QmlView &view, const QString &tab) {
  QQuickItem *gear = nullptr;
  // The lambda calls itself to go down the item tree, which needs a named std::function captured
  // by reference. The walk does not stop at a match, so with several filled gears the last one
  // found counts.
  std::function<void(QQuickItem *)> find = [&](QQuickItem *item) {
    if (item->property("name").toString() == QLatin1String("settings") && item->property("filled").toBool())
      gear = item;
    for (QQuickItem *child : item->childItems())
      find(child);
  };
  for (QQuickItem *item : view.findAll(tab))
    if (item->isVisible())
      find(item);
  // Zero has no alpha, while QColor::rgb() gives fully opaque values, so this result cannot equal
  // a theme colour. A caller that polls just tries again until the gear is there.
  if (!gear)
    return 0;
  const QPoint middle = gear->mapToScene(QPointF(gear->width() / 2, gear->height() / 2)).toPoint();
  // Item positions are in logical pixels and the grabbed image is in device pixels, so the point
  // is scaled: at a ratio of 2, (10, 20) becomes (20, 40).
  return view.window()->grabWindow().pixel(middle * view.window()->devicePixelRatio());
}

TEST_F(RouteStackTest, TheCurrentGearsHoleShowsTheBarBehindItInEveryTheme) {
  test::setDark(false);
  router.go(QStringLiteral("/personal"));
  open(800, 900);
  const QRgb lightRail = OstrelThemeColors::instance().theme().railBackground.rgb();
  EXPECT_TRUE(waitUntil([&] { return gearHole(*view, QStringLiteral("railTab2")) == lightRail; }));

  test::setDark(true);
  const QRgb darkRail = OstrelThemeColors::instance().theme().railBackground.rgb();
  // The open window is kept through the theme switch, so this shows that an icon already painted
  // is painted again. That takes a moment, hence the wait.
  EXPECT_TRUE(waitUntil([&] { return gearHole(*view, QStringLiteral("railTab2")) == darkRail; }))
      << "after a switch: " << std::hex << gearHole(*view, QStringLiteral("railTab2"));

  resize(600, 800);
  const QRgb darkBar = OstrelThemeColors::instance().theme().bottomBarBackground.rgb();
  // If the two colours were equal, a gear still drawn for the rail would pass for one drawn for
  // the bottom bar.
  ASSERT_NE(darkBar, darkRail);
  EXPECT_TRUE(waitUntil([&] { return gearHole(*view, QStringLiteral("barTab2")) == darkBar; }))
      << "on the bottom bar: " << std::hex << gearHole(*view, QStringLiteral("barTab2"));
}

TEST_F(RouteStackTest, TheWideShellsBarsLineUpAndANewAccountsPaneIsEmpty) {
  for (const bool ru : {true, false}) {
    for (const bool dark : {false, true}) {
      test::setRu(ru);
      test::setDark(dark);
      const QString look = QStringLiteral("%1_%2").arg(ru ? "ru" : "en", dark ? "dark" : "light");
      // Signs in again on each round, because the round before ended in the account without a
      // project.
      signIn(kRouteTestEmail, true);
      router.go(QStringLiteral("/"));
      open(1100, 700);
      HomePaneOpener::instance().open(QStringLiteral("/ABC"));
      ASSERT_TRUE(waitUntil([&] { return topParams().contains(QStringLiteral("taskKey: ABC")); }));
      QQuickTest::qWaitForPolish(view->window());
      QList<QQuickItem *> bars;
      for (QQuickItem *bar : view->findAll(QStringLiteral("appBar")))
        if (bar->isVisible())
          bars << bar;
      ASSERT_EQ(bars.size(), 2) << "the projects list's and the board's";
      EXPECT_EQ(bars[0]->height(), bars[1]->height());
      EXPECT_EQ(bars[0]->mapToScene({}).y(), bars[1]->mapToScene({}).y());
      // Relies on findAll giving the bar of the list before that of the board; the list stands on
      // the left.
      EXPECT_LT(bars[0]->mapToScene({}).x(), bars[1]->mapToScene({}).x());
      view->screenshot(QStringLiteral("shell_headers_") + look);

      // The window is taken down before the account changes, so none of its pages works on a
      // replica that is being swapped.
      view.reset();
      signIn(QStringLiteral("new-account@example.com"), false);
      router.go(QStringLiteral("/"));
      open(1100, 700);
      ASSERT_TRUE(waitUntil([&] { return shown(QStringLiteral("projectsSearchList")) != nullptr; }));
      QQuickTest::qWaitForPolish(view->window());
      EXPECT_FALSE(shown(QStringLiteral("paneProgress"))) << "no project: nothing to wait for";
      EXPECT_FALSE(shown(QStringLiteral("boardPage")));
      view->screenshot(QStringLiteral("shell_new_account_") + look);
      view.reset();
    }
  }
}

TEST_F(RouteStackTest, TheWideShellsSelectionFollowsItsProjectThroughAKeyChange) {
  // A second project gives the list another row, so that marking the right one is a real choice.
  test::ProjectsSeed(*LocalMode::instance().replica(), 1'600'000'000'000)
      .project(QStringLiteral("P-doc"), QStringLiteral("DOC"), QStringLiteral("Документация"));
  open(1100, 700);
  // The marked rows of the projects list, by the keys they show.
  const auto marked = [&] {
    QStringList keys;
    for (QQuickItem *row : view->findAll(QStringLiteral("projectRow")))
      if (row->property("selected").toBool())
        keys << row->property("projectKey").toString();
    return keys;
  };
  const auto rowOf = [&](const QString &key) -> QQuickItem * {
    for (QQuickItem *row : view->findAll(QStringLiteral("projectRow")))
      if (row->property("projectKey").toString() == key)
        return row;
    return nullptr;
  };
  const auto paneBoard = [&]() -> BoardHolder * {
    // Limited to a board inside the pane. The result is null while the pane or its board is not
    // there yet, so callers can poll it.
    QQuickItem *pane = view->find(QStringLiteral("pane"));
    for (QQuickItem *page : view->findAll(QStringLiteral("boardPage")))
      if (pane && pane->isAncestorOf(page))
        return qobject_cast<BoardHolder *>(page->property("holder").value<QObject *>());
    return nullptr;
  };
  // Edits the project by its id, which stays P-abc throughout, while its key goes from ABC to ABD
  // and then to XYZ.
  const auto changeKey = [](const QString &key) {
    test::runTask(LocalMode::instance().api()->editProject(
        QStringLiteral("P-abc"), ProjectData{.data = ProjectViewData{key, QStringLiteral("Альфа")}}));
  };

  // Opened from the list (with the project's id), then by a link (with its key alone).
  const struct {
    std::function<void()> openPane;
    const char *newKey;
  } openings[] = {{[&] {
                     ASSERT_TRUE(waitUntil([&] { return rowOf(QStringLiteral("ABC")) != nullptr; }));
                     click(rowOf(QStringLiteral("ABC")));
                   },
                   "ABD"},
                  {[] { HomePaneOpener::instance().open(QStringLiteral("/ABD")); }, "XYZ"}};
  // The order of the rows matters: the first round renames ABC to ABD, and the second opens the
  // pane by ABD.
  for (const auto &opening : openings) {
    const QString newKey = QString::fromLatin1(opening.newKey);
    SCOPED_TRACE(opening.newKey);
    opening.openPane();
    // Waits for a complete starting state: the board is loaded, it is the right project and one
    // row is marked. The line after it takes the first marked key, which needs a list that is not
    // empty.
    ASSERT_TRUE(waitUntil([&] {
      const BoardHolder *board = paneBoard();
      return board && board->shown() == QStringLiteral("board") &&
             board->boardProjectId() == QStringLiteral("P-abc") && marked().size() == 1;
    }));
    const QString oldKey = marked().constFirst();
    changeKey(newKey);
    ASSERT_TRUE(waitUntil([&] { return paneBoard()->boardProjectKey() == newKey; }));
    EXPECT_TRUE(waitUntil([&] { return marked() == QStringList{newKey}; }))
        << "marked " << marked().join(u',').toStdString() << " after " << oldKey.toStdString();
  }
}

TEST_F(RouteStackTest, ACommentInTheThreadOnScreenShowsNoBannerAndOneInAnotherTaskDoes) {
  // Shows nothing and returns 0: the test asks admits() for the decision and needs no banner on
  // screen.
  struct NoSink final : BannerSink {
    int showBanner(const QString &, const QString &, std::function<void()>,
                   std::chrono::milliseconds) override {
      return 0;
    }
  } sink;
  CommentBanners banners(CommentBannerParts{
      .localMode = LocalMode::instance(), .openThreads = OpenThreads::instance(), .sink = sink});
  // The events differ in their task id alone, so a different answer from admits() can come from
  // nothing else.
  const auto commentIn = [](const QString &taskId) {
    LiveEvent event;
    event.title = QStringLiteral("Анна");
    event.body = QStringLiteral("Готово");
    event.data.type = QStringLiteral("new_comment");
    event.data.task_id = taskId;
    event.data.performer_id = test::kSeedAnnId;
    return event;
  };
  test::ProjectsSeed seed(*LocalMode::instance().replica(), 1'700'000'100'000);
  seed.task(QStringLiteral("T-open"), QStringLiteral("P-abc"), 1, QStringLiteral("Открытая"));
  seed.task(QStringLiteral("T-other"), QStringLiteral("P-abc"), 2, QStringLiteral("Другая"));

  // The board alone on the route stack, then in the wide shell's pane.
  for (const QSize size : {QSize(800, 900), QSize(1100, 700)}) {
    SCOPED_TRACE(size.width());
    router.go(QStringLiteral("/ABC"));
    open(size.width(), size.height());
    BoardHolder *board = nullptr;
    ASSERT_TRUE(waitUntil([&] {
      QQuickItem *page = shown(QStringLiteral("boardPage"));
      board = page ? qobject_cast<BoardHolder *>(page->property("holder").value<QObject *>()) : nullptr;
      return board && board->shown() == QStringLiteral("board");
    }));
    board->openCard(QStringLiteral("T-open"));
    // The task view's holder is the board's; its dialog opens the thread's sheet over it.
    ViewTaskHolder *view = nullptr;
    // The assignment inside the condition keeps the found holder for the lines below. This local
    // name hides the fixture's view, which is why the window is reached through this->view in the
    // rest of the loop.
    ASSERT_TRUE(waitUntil([&] { return (view = board->findChild<ViewTaskHolder *>()) != nullptr; }));
    view->openThread();
    ASSERT_TRUE(waitUntil([&] { return !this->view->findAll(QStringLiteral("commentThread")).isEmpty(); }));

    EXPECT_TRUE(waitUntil([] { return OpenThreads::instance().contains(QStringLiteral("T-open")); }));
    // The thread of T-open is on screen, so its comment is held back. T-other belongs to the same
    // project but is not open, which shows that the decision is made by task and not by board.
    EXPECT_FALSE(banners.admits(commentIn(QStringLiteral("T-open"))));
    EXPECT_TRUE(banners.admits(commentIn(QStringLiteral("T-other"))));

    // A page pushed over the board hides the thread: its comments show banners again.
    router.push(QStringLiteral("/logs"));
    settle();
    EXPECT_TRUE(banners.admits(commentIn(QStringLiteral("T-open"))));
    router.pop();
    settle();
    EXPECT_FALSE(banners.admits(commentIn(QStringLiteral("T-open")))) << "on top again";

    // The sheet closes as its own close button closes it: the thread is no longer open.
    QObject *sheet = nullptr;
    // Climbs by object parent and not by parent item, since the sheet need not be an item itself.
    // An empty list gives null, which ends the loop at once and leaves the assertion to report it.
    for (QObject *item = this->view->findAll(QStringLiteral("commentThread")).value(0); item && !sheet;
         item = item->parent())
      if (item->objectName() == QLatin1String("commentSheet"))
        sheet = item;
    ASSERT_TRUE(sheet);
    QMetaObject::invokeMethod(sheet, "close");
    EXPECT_TRUE(waitUntil([] { return !OpenThreads::instance().contains(QStringLiteral("T-open")); }));
    EXPECT_TRUE(banners.admits(commentIn(QStringLiteral("T-open"))));
    // Closes this round's window before the next size opens its own, so the board and the holder
    // found above are not carried over.
    this->view.reset();
  }
}

} // namespace
} // namespace ostrel
