/*
 * Shows the projects page in a real window over a ProjectsHolder and drives it with mouse clicks
 * and typed text, finding items by their object names. Each test fills the app's local mode first
 * and then calls openPage(), which builds new holders and a new view. Navigation requests are
 * collected in calls; in the shell variant the page's own opened list gets them instead. Many
 * tests repeat their steps in both languages and themes and take a screenshot of each look. Most
 * checks wait for a condition, because loads, dialogs and list delegates arrive through the event
 * loop.
 */
#include "app/local/local_mode.h"
#include "app/local/net_watcher.h"
#include "app/page/projects/projects_holder.h"
#include "app/page/projects/projects_seed.h"
#include "app/support/qml_view.h"
#include "app/support/recording_feedback.h"
#include "app/support/sync_state_feed.h"
#include "shared/local_ostrel.h"
#include "support/run_task.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <QCoro/QCoroTimer>
#include <QJSValue>
#include <QKeyEvent>

#include <memory>

namespace ostrel {
namespace {

using namespace std::chrono_literals;
using namespace ostrel::test;

const QString kEmail = QStringLiteral("owner@example.com");

// The page in the wide shell: the open-board operations record what they open.
const QByteArray kInShell = R"(
import QtQuick
import QtQuick.Controls
import Ostrel.App

ProjectsPage {
    property var opened: []
    width: 420
    height: 620
    selectedKey: "ABC"
    openBoard: (key, projectId) => opened.push(key + " " + projectId)
    openBotsBoard: () => opened.push("bots")
}
)";

class ProjectsPageTest : public ::testing::Test {
protected:
  // The local mode is shared by the whole process, so whatever an earlier test left active has to
  // go before this one begins.
  void SetUp() override { localMode.deactivate(); }
  // The page is closed first because its holders work over the local mode that is switched off
  // next.
  void TearDown() override {
    closePage();
    localMode.deactivate();
  }

  void signIn() {
    runTask(localMode.openForBootstrap(kEmail));
    // The members get a base time 100 seconds before that of the early seed in seedAccount(), so
    // the account's people are older than its projects.
    ProjectsSeed(*localMode.replica(), 1'700'000'000'000).members(kEmail);
    runTask(localMode.completeBootstrap(kEmail));
  }
  // Three projects, one with a long name; unread tasks and a mention in the first two; a bot.
  void seedAccount() {
    ProjectsSeed early(*localMode.replica(), 1'700'000'100'000);
    early.project(QStringLiteral("P3"), QStringLiteral("DOC"), QStringLiteral("Документация"));
    early.project(QStringLiteral("P2"), QStringLiteral("OPS"),
                  QStringLiteral("Эксплуатация серверов, мониторинг и дежурства по выходным дням"));
    early.project(QStringLiteral("P1"), QStringLiteral("ABC"), QStringLiteral("Мобильное приложение"));
    early.bot(QStringLiteral("M-bot"), QStringLiteral("Сборщик"), QStringLiteral("bot@bots.example.com"));
    // Fixes the unread epoch between the two seeds: what the early one wrote does not count as
    // unread, what the later one writes does.
    localMode.api()->unreadEpoch();
    // One second ahead of the clock, so past the epoch. P2 gets its task first and P1 its tasks
    // and comment after it, which puts ABC at the top of the list, OPS second and DOC, without
    // tasks, last.
    ProjectsSeed later(*localMode.replica(), QDateTime::currentMSecsSinceEpoch() + 1'000);
    later.task(QStringLiteral("T1"), QStringLiteral("P2"), 7, QStringLiteral("Обновить сертификаты"));
    later.task(QStringLiteral("T2"), QStringLiteral("P1"), 1, QStringLiteral("План релиза 2.0"));
    later.task(QStringLiteral("T3"), QStringLiteral("P1"), 2, QStringLiteral("Экран входа"));
    // Its text contains "план", as does the title of T2, so a search for that word finds one task
    // and one comment.
    later.comment(QStringLiteral("C1"), QStringLiteral("T3"), QStringLiteral("@Владелец, посмотри план"));
  }

  // With no inline QML the page is loaded from its own file, as it stands alone; kInShell wraps it
  // with the shell's operations. The sync holders take engineState as it is now, so a test sets it
  // before this call and sends later states through the feed.
  void openPage(const QByteArray &inlineQml = {}, int width = 420) {
    closePage();
    holder = std::make_unique<ProjectsHolder>(ProjectsParts{
        .localMode = localMode,
        .getProjects = [this] { return loadProjects(this); },
        .isLoggedIn = []() -> QCoro::Task<bool> { co_return true; },
        .introShown = []() -> QCoro::Task<bool> { co_return true; },
        .requestNotifications = []() -> QCoro::Task<> { co_return; },
        .setupNotificationTap = [] {},
        .navigate =
            [this](const QString &path, bool, const QVariant &extra) {
              // Only the path and the extra value are kept, so opening a project reads "/ABC P1";
              // the flag for clearing the stack is not recorded.
              calls << path + (extra.isValid() ? QStringLiteral(" ") + extra.toString() : QString());
            },
        .openSearchHit =
            [this](const QString &link, const std::function<void()> &close) {
              // Closing comes first and the box's text is read afterwards, so the recorded line
              // proves whether the box was already empty when the hit opened.
              close();
              calls << QStringLiteral("open ") + link + QStringLiteral(" with box '") +
                           view->find(QStringLiteral("projectsSearch"))->property("text").toString() +
                           QStringLiteral("'");
            },
        .syncStates = feed.states(),
        .currentSyncState = [this] { return engineState; },
        .feedback = feedback,
        .reloadDelay = 50ms,
    });
    title = std::make_unique<SyncTitleHolder>(feed.states(), engineState, NetWatcher::instance());
    chip = std::make_unique<SyncChipHolder>(feed.states(), engineState);
    view = std::make_unique<QmlView>();
    // The view receives plain pointers while the fixture goes on owning the holders, which
    // therefore have to live as long as the view.
    const QVariantMap properties{{QStringLiteral("holder"), QVariant::fromValue(holder.get())},
                                 {QStringLiteral("titleHolder"), QVariant::fromValue(title.get())},
                                 {QStringLiteral("chipHolder"), QVariant::fromValue(chip.get())},
                                 {QStringLiteral("width"), width},
                                 {QStringLiteral("height"), 620}};
    ASSERT_TRUE(inlineQml.isEmpty()
                    ? view->loadFile(QStringLiteral("page/projects/qml/ProjectsPage.qml"), properties)
                    : view->loadInline(inlineQml, properties));
    view->resize(width, 620);
  }
  // The view goes first, since its items are bound to the holders. Resetting an empty pointer does
  // nothing, so this may also run before any page was opened.
  void closePage() {
    view.reset();
    holder.reset();
    title.reset();
    chip.reset();
  }
  // Static, with the fixture as a parameter, so that the pointer lives in the coroutine's own
  // frame and stays valid across the awaits.
  static QCoro::Task<QList<ProjectView>> loadProjects(ProjectsPageTest *self) {
    ++self->loads;
    // Held until the test has seen the loading look, however slow the machine.
    while (self->holdLoad)
      co_await QCoro::sleepFor(5ms);
    // Read only once the hold is released, so the list shows the replica as it is at that moment.
    QList<ProjectView> projects = co_await self->localMode.api()->getProjects();
    co_return projects;
  }
  // Clicks the middle of the item, mapped to window coordinates. A missing item fails here instead
  // of being dereferenced.
  void click(QQuickItem *item) {
    ASSERT_NE(item, nullptr);
    QTest::mouseClick(view->window(), Qt::LeftButton, Qt::NoModifier,
                      item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
  }
  // False both for an item that does not exist and for one that is hidden, itself or through a
  // parent, so it suits checks on parts the page creates only when needed.
  bool visible(const QString &name) const {
    QQuickItem *item = view->find(name);
    return item && item->isVisible();
  }
  // Clicks the field of that name, then types into it.
  void typeInto(const QString &name, const QString &text) {
    // Takes the item that is shown, because the same name may also belong to a hidden one. The
    // click gives it the focus, and the typed text is added to what the field already holds.
    click(shownItem(name));
    typeText(view->window(), text);
  }
  void typeSearch(const QString &text) {
    click(view->find(QStringLiteral("projectsSearch")));
    // The keys go to the window, so they reach the box only because of the click before. Text
    // already in the box stays.
    typeText(view->window(), text);
  }
  // The canvases paint on the frame after they show.
  void shoot(const QString &name) {
    QTest::qWait(80);
    view->screenshot(name);
  }
  // lookName(true, false) gives "ru_light", the suffix that keeps the screenshots of the four
  // looks apart.
  static QString lookName(bool ru, bool dark) {
    return QString::fromLatin1(ru ? "ru" : "en") + QString::fromLatin1(dark ? "_dark" : "_light");
  }
  // Objects of that name may exist while closed, so only one with opened set is returned. A null
  // result therefore means that the dialog is not open, which is how tests wait for it to close.
  QObject *dialog(const QString &name) const {
    for (QObject *child : view->window()->findChildren<QObject *>(name)) {
      if (child->property("opened").toBool())
        return child;
    }
    return nullptr;
  }
  // The shown item of that name, dialogs' buttons included.
  QQuickItem *shownItem(const QString &name) const {
    // Several items may share a name, so the first visible one is taken; null when none is shown.
    for (QQuickItem *item : view->findAll(name)) {
      if (item->isVisible())
        return item;
    }
    return nullptr;
  }
  QStringList opened() const {
    // A QML array may arrive wrapped in a QJSValue, which has to be unpacked before it can turn
    // into a string list.
    QVariant value = view->item()->property("opened");
    if (value.canConvert<QJSValue>())
      value = value.value<QJSValue>().toVariant();
    return value.toStringList();
  }

  LookRestorer look;
  // The app's own: the project dialogs the page opens make their holders over it.
  LocalMode &localMode = LocalMode::instance();
  SyncStateFeed feed;
  // A good sync by default, so the page opens without a problem chip unless a test sets another
  // state first.
  std::optional<SyncState> engineState = SyncState{.lastSync = QDateTime::currentDateTimeUtc()};
  RecordingFeedback feedback;
  // While true, loads wait in short sleeps that leave the event loop running, so the page can draw
  // its loading look.
  bool holdLoad = false;
  int loads = 0;
  QStringList calls;
  // The view is declared after the holders it shows, so it is destroyed before them even without
  // closePage().
  std::unique_ptr<ProjectsHolder> holder;
  std::unique_ptr<SyncTitleHolder> title;
  std::unique_ptr<SyncChipHolder> chip;
  std::unique_ptr<QmlView> view;
};

TEST_F(ProjectsPageTest, ScreenshotsOfEveryLookInBothLanguagesAndThemes) {
  for (const bool ru : {true, false}) {
    for (const bool dark : {false, true}) {
      setRu(ru);
      setDark(dark);
      const QString look = lookName(ru, dark);

      // Before the owner is known: the first fill.
      localMode.deactivate();
      // Opened without being completed, so the owner stays unknown and the page has to show the
      // first fill, not the ordinary loading look.
      runTask(localMode.openForBootstrap(kEmail));
      openPage();
      ASSERT_TRUE(waitUntil([&] { return visible(QStringLiteral("firstFill")); }));
      EXPECT_FALSE(visible(QStringLiteral("projectsLoading")));
      shoot(QStringLiteral("projects_first_fill_") + look);

      // Every look signs in and seeds the same ids again, so the previous replica is dropped
      // first.
      localMode.deactivate();
      signIn();
      seedAccount();
      // Set before the page opens, because its load may begin as soon as it is there.
      holdLoad = true;
      openPage();
      // Checked without a wait: the loading look has to be there from the moment the page opens.
      EXPECT_TRUE(visible(QStringLiteral("projectsLoading")));
      EXPECT_FALSE(visible(QStringLiteral("problemChip"))) << "a good sync shows no chip from the start";
      shoot(QStringLiteral("projects_loading_") + look);
      holdLoad = false;
      ASSERT_TRUE(waitUntil([&] { return holder->loaded(); }));
      EXPECT_TRUE(visible(QStringLiteral("botTasksEntry")));
      // The rows arrive as inserts, whose delegates the list makes at its next polish.
      EXPECT_TRUE(waitUntil([&] { return view->findAll(QStringLiteral("projectRow")).size() == 3; }));
      EXPECT_FALSE(visible(QStringLiteral("problemChip")));
      shoot(QStringLiteral("projects_list_") + look);

      feed.send(SyncState{.phase = SyncPhase::backingOff, .error = QStringLiteral("нет сети")});
      ASSERT_TRUE(waitUntil([&] { return visible(QStringLiteral("problemChip")); }));
      shoot(QStringLiteral("projects_problem_chip_") + look);

      typeSearch(QStringLiteral("план"));
      ASSERT_TRUE(waitUntil([&] { return visible(QStringLiteral("projectsSearchResults")); }));
      shoot(QStringLiteral("projects_search_") + look);
      // Emptied directly, since typing adds to the text: otherwise the box would hold "планжжж".
      view->find(QStringLiteral("projectsSearch"))->setProperty("text", QString());
      typeSearch(QStringLiteral("жжж"));
      ASSERT_TRUE(waitUntil([&] { return visible(QStringLiteral("searchEmpty")); }));
      shoot(QStringLiteral("projects_search_nothing_") + look);

      // A new page with new holders, built from engineState, which is still the good sync: the
      // problem sent through the feed above did not change it.
      openPage(kInShell);
      ASSERT_TRUE(waitUntil([&] { return holder->loaded(); }));
      shoot(QStringLiteral("projects_selected_in_shell_") + look);
    }
  }
}

TEST_F(ProjectsPageTest, ScreenshotsOfARefusedSessionInBothLanguagesAndThemes) {
  signIn();
  seedAccount();
  // In place before openPage(), so the chip has its problem from the start and needs no event from
  // the feed.
  engineState = SyncState{.phase = SyncPhase::authError, .error = QStringLiteral("invalid token")};
  for (const bool ru : {true, false}) {
    for (const bool dark : {false, true}) {
      setRu(ru);
      setDark(dark);
      openPage();
      ASSERT_TRUE(waitUntil([&] { return holder->loaded(); }));
      EXPECT_TRUE(visible(QStringLiteral("problemChip")));
      // The chip shows a short translated label, not the engine's own error text.
      EXPECT_EQ(shownItem(QStringLiteral("syncChipText"))->property("text").toString(),
                ru ? QStringLiteral("ошибка синка") : QStringLiteral("sync error"));
      shoot(QStringLiteral("projects_refused_session_") + lookName(ru, dark));
    }
  }
}

// The shell's narrowest projects list leaves the time a fifth of 240 pixels, less than
// "yesterday" needs.
TEST_F(ProjectsPageTest, EveryTimeFitsItsColumnInTheNarrowestListInBothLanguagesAndThemes) {
  signIn();
  seedAccount();
  // 24 * 3,600,000 is 86,400,000 ms, one day back, so that the activity of the project added here
  // gets the long "yesterday" label.
  ProjectsSeed yesterday(*localMode.replica(), QDateTime::currentMSecsSinceEpoch() - 24 * 3'600'000);
  yesterday.project(QStringLiteral("P4"), QStringLiteral("WEB"), QStringLiteral("Сайт"));
  yesterday.task(QStringLiteral("T4"), QStringLiteral("P4"), 1, QStringLiteral("Новая главная"));
  for (const bool ru : {true, false}) {
    for (const bool dark : {false, true}) {
      setRu(ru);
      setDark(dark);
      // A fifth of 240 is 48 pixels for the time.
      openPage({}, 240);
      ASSERT_TRUE(waitUntil([&] { return view->findAll(QStringLiteral("projectRow")).size() == 4; }));
      QStringList times;
      for (QQuickItem *time : view->findAll(QStringLiteral("projectTime"))) {
        const QString text = time->property("text").toString();
        times << text;
        // The implicit width is what the text needs and the width is what the layout gave it, so a
        // label that would be cut off fails here.
        EXPECT_LE(time->implicitWidth(), time->width()) << text.toStdString();
      }
      // Makes sure the long label was among those measured; with short times alone the width check
      // would prove little.
      EXPECT_TRUE(times.contains(ru ? QStringLiteral("вчера") : QStringLiteral("yesterday")))
          << times.join(u'|').toStdString();
      shoot(QStringLiteral("projects_narrow_list_") + lookName(ru, dark));
    }
  }
}

TEST_F(ProjectsPageTest, ATypedSearchShowsHitsAndAHitEmptiesTheBoxBeforeOpening) {
  signIn();
  seedAccount();
  openPage();
  ASSERT_TRUE(waitUntil([&] { return holder->loaded(); }));

  // Blank text is no search: the list stays and there is nothing to clear.
  typeSearch(QStringLiteral("   "));
  EXPECT_TRUE(visible(QStringLiteral("projectRows"))) << "spaces keep the list";
  EXPECT_FALSE(visible(QStringLiteral("projectsSearchClear")));

  // Typed after the three spaces, which are still in the box, so the search also has to trim them.
  typeSearch(QStringLiteral("план"));
  ASSERT_TRUE(waitUntil([&] { return view->findAll(QStringLiteral("searchHit")).size() == 2; }));
  EXPECT_TRUE(visible(QStringLiteral("projectsSearchClear")));
  EXPECT_FALSE(visible(QStringLiteral("projectRows")));
  // A title hit and a comment hit, titles first.
  const QList<QQuickItem *> hits = view->findAll(QStringLiteral("searchHit"));
  ASSERT_EQ(hits.size(), 2);
  // The second hit is the comment on T3, task number 2 of ABC, hence the link
  // "/ABC-2?comment_id=C1" expected below.
  click(hits.at(1));
  ASSERT_TRUE(waitUntil([&] { return !calls.isEmpty(); }));
  EXPECT_TRUE(calls.constFirst().startsWith(QStringLiteral("open /ABC-2?comment_id=C1 with box ''")))
      << calls.constFirst().toStdString();
  // The emptied box brings the list back although the page itself stays open.
  EXPECT_TRUE(visible(QStringLiteral("projectRows")));

  typeSearch(QStringLiteral("экран"));
  ASSERT_TRUE(waitUntil([&] { return visible(QStringLiteral("projectsSearchClear")); }));
  click(view->find(QStringLiteral("projectsSearchClear")));
  ASSERT_TRUE(waitUntil([&] { return visible(QStringLiteral("projectRows")); }));
  EXPECT_EQ(view->find(QStringLiteral("projectsSearch"))->property("text").toString(), QString());
}

TEST_F(ProjectsPageTest, TapsNavigateAloneAndOpenThePaneInTheShell) {
  signIn();
  seedAccount();
  openPage();
  ASSERT_TRUE(waitUntil([&] { return holder->loaded(); }));
  // ABC has the newest activity in the seeded account, so it is the first row.
  click(view->findAll(QStringLiteral("projectRow")).at(0));
  click(view->find(QStringLiteral("myTasksEntry")));
  click(view->find(QStringLiteral("botTasksEntry")));
  EXPECT_EQ(calls,
            QStringList({QStringLiteral("/ABC P1"), QStringLiteral("/inbox"), QStringLiteral("/bots")}));

  calls.clear();
  // The same clicks again, now with the shell's operations set on the page: they must take the
  // place of navigation.
  openPage(kInShell);
  ASSERT_TRUE(waitUntil([&] { return holder->loaded(); }));
  QQuickItem *first = view->findAll(QStringLiteral("projectRow")).at(0);
  EXPECT_TRUE(first->property("selected").toBool()) << "the shell's selected key marks its row";
  click(view->findAll(QStringLiteral("projectRow")).at(1));
  click(view->find(QStringLiteral("myTasksEntry")));
  click(view->find(QStringLiteral("botTasksEntry")));
  EXPECT_TRUE(calls.isEmpty()) << calls.join(u',').toStdString();
  // The entry for own tasks opens the board with an empty key and an empty project id, and joining
  // those with a space leaves " ".
  EXPECT_EQ(opened(), QStringList({QStringLiteral("OPS P2"), QStringLiteral(" "), QStringLiteral("bots")}));
}

TEST_F(ProjectsPageTest, ADirtyProjectEditorAsksBeforeItCloses) {
  // Signed in without seedAccount(), so the list is empty and the project saved at the end is the
  // only one.
  signIn();
  openPage();
  ASSERT_TRUE(waitUntil([&] { return holder->loaded(); }));
  // Room around the 448-wide dialog for a tap outside it.
  view->resize(900, 720);
  for (const bool ru : {true, false}) {
    setRu(ru);
    click(view->find(QStringLiteral("newProject")));
    ASSERT_TRUE(waitUntil([&] { return dialog(QStringLiteral("editProjectDialog")) != nullptr; }));
    EXPECT_EQ(dialog(QStringLiteral("editProjectDialog"))->property("titleText").toString(),
              ru ? QStringLiteral("Новый проект") : QStringLiteral("New project"));
    shoot(QStringLiteral("projects_new_project_") + lookName(ru, false));
    // Unchanged, a tap outside closes it at once.
    QTest::mouseClick(view->window(), Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    ASSERT_TRUE(waitUntil([&] { return dialog(QStringLiteral("editProjectDialog")) == nullptr; }));
  }

  setRu(true);
  click(view->find(QStringLiteral("newProject")));
  ASSERT_TRUE(waitUntil([&] { return dialog(QStringLiteral("editProjectDialog")) != nullptr; }));
  // Kept for the checks after the question is answered: "Нет" must leave this same editor open
  // with its changes.
  QObject *editor = dialog(QStringLiteral("editProjectDialog"));
  ASSERT_TRUE(waitUntil([&] { return visible(QStringLiteral("projectNameField")); }));
  // One character is enough to make the editor dirty, and so to change what a tap outside does.
  typeInto(QStringLiteral("projectNameField"), QStringLiteral("x"));
  ASSERT_TRUE(editor->property("dirty").toBool());

  // A tap outside asks; "Нет" keeps the editor and its changes.
  QTest::mouseClick(view->window(), Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
  ASSERT_TRUE(waitUntil([&] { return dialog(QStringLiteral("unsavedChangesQuestion")) != nullptr; }));
  EXPECT_EQ(dialog(QStringLiteral("unsavedChangesQuestion"))->property("titleText").toString(),
            QStringLiteral("Есть несохраненные изменения"));
  shoot(QStringLiteral("projects_unsaved_question_ru_light"));
  click(shownItem(QStringLiteral("unsavedNo")));
  ASSERT_TRUE(waitUntil([&] { return dialog(QStringLiteral("unsavedChangesQuestion")) == nullptr; }));
  // Answering the question closes only the question.
  ASSERT_NE(dialog(QStringLiteral("editProjectDialog")), nullptr);
  EXPECT_TRUE(editor->property("dirty").toBool());

  // It asks again; "Да" drops the changes and closes both.
  QTest::mouseClick(view->window(), Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
  ASSERT_TRUE(waitUntil([&] { return dialog(QStringLiteral("unsavedChangesQuestion")) != nullptr; }));
  click(shownItem(QStringLiteral("unsavedYes")));
  ASSERT_TRUE(waitUntil([&] {
    return dialog(QStringLiteral("unsavedChangesQuestion")) == nullptr &&
           dialog(QStringLiteral("editProjectDialog")) == nullptr;
  }));

  // A save closes the editor, then loads the list with the new project in it.
  const int before = loads;
  click(view->find(QStringLiteral("newProject")));
  ASSERT_TRUE(waitUntil([&] { return visible(QStringLiteral("projectNameField")); }));
  typeInto(QStringLiteral("projectNameField"), QStringLiteral("Alpha"));
  typeInto(QStringLiteral("projectKeyField"), QStringLiteral("ALP"));
  click(shownItem(QStringLiteral("loadingButton")));
  // Waits for both, a load begun after the save and the project in the list, so a count left from
  // an earlier load cannot pass.
  ASSERT_TRUE(waitUntil([&] { return loads > before && holder->count() == 1; }));
  EXPECT_EQ(dialog(QStringLiteral("editProjectDialog")), nullptr);
  // Read from the replica directly, which shows that the save wrote the project and did not only
  // change the list.
  const std::optional<ProjectRow> created = localMode.replica()->projectByKey(QStringLiteral("ALP"));
  ASSERT_TRUE(created.has_value());
  EXPECT_EQ(created->name, QStringLiteral("Alpha"));
  ASSERT_TRUE(waitUntil([&] { return view->findAll(QStringLiteral("projectRow")).size() == 1; }));
  EXPECT_EQ(view->findAll(QStringLiteral("projectRow")).at(0)->property("projectKey").toString(),
            QStringLiteral("ALP"));
}

TEST_F(ProjectsPageTest, EditingAsLeadShowsTheKeyErrorAndAddsABotFromTheSuggestions) {
  setRu(true);
  signIn();
  seedAccount();
  openPage();
  ASSERT_TRUE(waitUntil([&] { return holder->loaded(); }));
  view->resize(900, 720);
  // Calls the page's own QML function by name; such functions take their arguments as QVariant,
  // and an invalid one stands for no second value.
  QMetaObject::invokeMethod(view->item(), "editProject", Q_ARG(QVariant, QStringLiteral("P1")),
                            Q_ARG(QVariant, QVariant()));
  // The owner's card appears once the participants are filled in, so the editor is ready before
  // the test starts changing it.
  ASSERT_TRUE(waitUntil([&] {
    return dialog(QStringLiteral("editProjectDialog")) != nullptr &&
           visible(QStringLiteral("participant-card-owner@example.com"));
  }));
  EXPECT_EQ(dialog(QStringLiteral("editProjectDialog"))->property("titleText").toString(),
            QStringLiteral("Редактирование проекта"));

  QQuickItem *key = view->find(QStringLiteral("projectKeyField"));
  // The field opens with the key ABC and typing adds to it, so it is emptied first; the same is
  // done before the valid key below.
  key->setProperty("text", QString());
  typeInto(QStringLiteral("projectKeyField"), QStringLiteral("abc"));
  ASSERT_TRUE(waitUntil([&] { return key->property("hasError").toBool(); }));
  EXPECT_EQ(fieldBelowLine(key), QStringLiteral("Только цифры и заглавные латинские буквы"));
  // An invalid key blocks the save.
  EXPECT_FALSE(shownItem(QStringLiteral("loadingButton"))->isEnabled());
  key->setProperty("text", QString());
  typeInto(QStringLiteral("projectKeyField"), QStringLiteral("ABC"));
  // The project's own key is accepted: typing ABC again must not count as a key already taken.
  EXPECT_TRUE(shownItem(QStringLiteral("loadingButton"))->isEnabled());
  EXPECT_EQ(fieldBelowLine(key),
            QStringLiteral("Смена ключа ломает старые ссылки на задачи, номера сохраняются"))
      << "the helper is back in place of the error";

  // Clicking the empty field is enough to bring up the suggestions; nothing is typed.
  click(view->find(QStringLiteral("userSelectionField")));
  ASSERT_TRUE(waitUntil([&] { return shownItem(QStringLiteral("userSuggestion")) != nullptr; }));
  // There is nobody to add until a suggestion has been picked.
  EXPECT_FALSE(shownItem(QStringLiteral("add-participant-tile"))->isEnabled());
  // Picks the first suggestion shown, which has to be the bot for the card awaited below to
  // appear.
  click(shownItem(QStringLiteral("userSuggestion")));
  ASSERT_TRUE(waitUntil([&] { return shownItem(QStringLiteral("add-participant-tile"))->isEnabled(); }));
  EXPECT_FALSE(shownItem(QStringLiteral("loadingButton"))->isEnabled()) << "the field still holds the bot";
  click(shownItem(QStringLiteral("add-participant-tile")));
  ASSERT_TRUE(waitUntil([&] { return visible(QStringLiteral("participant-card-bot@bots.example.com")); }));
  // Adding empties the field, and with that the save, blocked while a picked user was still in it,
  // is possible again.
  EXPECT_EQ(view->find(QStringLiteral("userSelectionField"))->property("text").toString(), QString());
  click(shownItem(QStringLiteral("loadingButton")));
  ASSERT_TRUE(waitUntil([&] { return dialog(QStringLiteral("editProjectDialog")) == nullptr; }));
  // Checked after the editor has closed: the save has to write the bot's membership into the
  // replica, not only show its card.
  EXPECT_TRUE(localMode.replica()->projectMember(QStringLiteral("P1"), QStringLiteral("M-bot")).has_value());
}

} // namespace
} // namespace ostrel
