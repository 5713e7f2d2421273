/*
 * Drives the comment sheet in a real window with synthetic keys and clicks, and checks both the
 * QML items and the CommentListHolder behind them. Comments that a sheet should show at once are
 * seeded before openSheet, which builds the holder, then the view over it, and normally waits for
 * the load. Tests then act through the input, key and click helpers and poll with waitUntil,
 * because sending and loading finish asynchronously. The shoot helper photographs a state in both
 * languages and both themes.
 */
#include "app/page/comments/comments_fixture.h"
#include "app/support/qml_view.h"
#include "shared/utils/public_web.h"

#include <QClipboard>
#include <QGuiApplication>

namespace ostrel::test {
namespace {

// The sheet as the task view shows it: at the bottom of the window, as tall as it asks to be,
// over a dimmed page.
const QByteArray kHost = R"(
import QtQuick
import QtQuick.Controls
import Ostrel.App

Rectangle {
    id: host
    property CommentListHolder holder
    property string taskId
    property string projectId
    property var viewer
    color: OstrelThemeColors.theme.pageBackground

    Rectangle {
        anchors.fill: parent
        color: Qt.rgba(0, 0, 0, 0.32)
    }
    CommentListWidget {
        holder: host.holder
        taskId: host.taskId
        projectId: host.projectId
        viewer: host.viewer
        screenHeight: host.height
        width: host.width
        height: implicitHeight
        anchors.bottom: parent.bottom
    }
}
)";

// Adds three project members to those of the base fixture, which makes the five that the loading
// waits and the picker test count on.
class CommentSheetViewTest : public CommentsFixture {
protected:
  void SetUp() override {
    CommentsFixture::SetUp();
    member(QStringLiteral("M-les"), QStringLiteral("Лес"));
    member(QStringLiteral("M-lesnik"), QStringLiteral("Лесник"));
    // The signed-in member owns this one, which makes it an own bot for the picker's order.
    member(QStringLiteral("B-helper"), QStringLiteral("Помощник"), kSeedOwnerId);
  }
  void TearDown() override {
    // The view goes first, because its QML items hold a plain pointer to the holder.
    view.reset();
    thread.reset();
  }

  // Writes two rows, the member and its membership of the project the sheet opens with. Passing an
  // owner is what makes the member an agent; without one it is a human.
  void member(const QString &id, const QString &name, const std::optional<QString> &owner = std::nullopt) {
    MemberRow row;
    row.id = id;
    row.kind = owner ? QStringLiteral("agent") : QStringLiteral("human");
    row.name = name;
    row.owner = owner;
    seed().apply(row, OpType::setMember);
    ProjectMemberRow membership;
    membership.projectId = kAbcId;
    membership.memberId = id;
    membership.role = QStringLiteral("employee");
    seed().apply(membership, OpType::setProjectMember);
  }

  // The signed-in member as the task view hands it to the sheet.
  static QVariantMap viewerMap() {
    return {{QStringLiteral("id"), kSeedOwnerId},
            {QStringLiteral("email"), kBoardOwnerEmail},
            {QStringLiteral("name"), QStringLiteral("Владелец")}};
  }

  // The sheet over a thread of the task, in a window of the given size.
  void openSheet(int width = 480, int height = 640, bool waitLoaded = true) {
    // The holder must exist before the view, which receives its raw pointer as an initial
    // property. To open a second sheet in one test, reset view and then thread beforehand, or this
    // assignment destroys a holder that the old view still uses.
    thread = std::make_unique<CommentListHolder>(commentParts());
    view = std::make_unique<QmlView>();
    // An ASSERT in a helper leaves only the helper, so the calling test goes on after a failure
    // here.
    ASSERT_TRUE(view->loadInline(kHost, {{QStringLiteral("holder"), QVariant::fromValue(thread.get())},
                                         {QStringLiteral("taskId"), kThreadTaskId},
                                         {QStringLiteral("projectId"), kAbcId},
                                         {QStringLiteral("viewer"), viewerMap()},
                                         {QStringLiteral("width"), width},
                                         {QStringLiteral("height"), height}}));
    view->resize(width, height);
    // Pass false when the load is held: loaded() would not turn true and the wait would run out.
    if (waitLoaded) {
      // The members are waited for as well, since the picker's rows and the mention links are made
      // from them.
      ASSERT_TRUE(waitUntil([&] { return thread->loaded() && thread->members().size() == 5; }));
      // Item positions are settled at polish, and clicks are aimed by position.
      QQuickTest::qWaitForPolish(view->window());
    }
  }
  // The newest input: a sent comment builds a fresh one.
  QQuickItem *input() const {
    const QList<QQuickItem *> inputs = view->findAll(QStringLiteral("mentionInput"));
    // Null when the sheet has no input, so callers that dereference the result need an open sheet.
    return inputs.isEmpty() ? nullptr : inputs.last();
  }
  QQuickItem *pickerRow(const QString &name) const {
    for (QQuickItem *row : view->findAll(QStringLiteral("mentionRow"))) {
      // Compares the name that would be inserted, exactly and with case; no match gives null.
      if (row->property("modelData").value<MentionCandidate>().insertName == name)
        return row;
    }
    return nullptr;
  }
  void focusInput() {
    input()->forceActiveFocus();
    // Focus arrives only once the window is active, so it is polled rather than checked at once.
    ASSERT_TRUE(waitUntil([&] { return input()->hasActiveFocus(); }));
  }
  void key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyClick(view->window(), Qt::Key(key), modifiers);
  }
  QString inputText() const { return input()->property("text").toString(); }
  // Every item below the window's content item, through the visual tree: a list's rows are
  // children of its content item only as items, not as objects.
  QList<QQuickItem *> allItems() const {
    // Walks the tree with an explicit stack. Children are taken from the end, so the result is not
    // in visual order and suits searching and counting only.
    QList<QQuickItem *> items;
    QList<QQuickItem *> open{view->window()->contentItem()};
    while (!open.isEmpty()) {
      QQuickItem *item = open.takeLast();
      items.append(item);
      open.append(item->childItems());
    }
    return items;
  }
  void click(QQuickItem *item, Qt::MouseButton button = Qt::LeftButton) {
    // Aims at the item's centre in scene coordinates, so the item must be laid out and inside the
    // window for the click to reach it.
    QTest::mouseClick(view->window(), button, Qt::NoModifier,
                      item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
  }
  // Every look of the sheet as it stands; `prepare` sets up what a look shows.
  void shoot(const QString &state, const std::function<void()> &prepare = {}) {
    LookRestorer restorer;
    for (const bool ru : {true, false}) {
      for (const bool dark : {false, true}) {
        // Language and theme are set before `prepare` runs, so that whatever it opens is built in
        // the look being shot. The four files of a state are named like comments_menu_ru_light.
        setRu(ru);
        setDark(dark);
        if (prepare)
          prepare();
        QQuickTest::qWaitForPolish(view->window());
        view->screenshot(QStringLiteral("comments_%1_%2_%3")
                             .arg(state, ru ? QStringLiteral("ru") : QStringLiteral("en"),
                                  dark ? QStringLiteral("dark") : QStringLiteral("light")));
      }
    }
  }
  void comments(int count, const QString &author = kSeedAnnId) {
    // Numbers are padded to four digits, so comment 1 is C-0001 and comment 500 is C-0500. The
    // highest number is the newest.
    for (int n = 1; n <= count; ++n)
      seed().comment(QStringLiteral("C-%1").arg(n, 4, 10, QLatin1Char('0')), kThreadTaskId,
                     QStringLiteral("Комментарий %1: **жирный** текст и `код`").arg(n), author);
  }

  // Declared before view, so that even without TearDown the view would be destroyed first.
  std::unique_ptr<CommentListHolder> thread;
  std::unique_ptr<QmlView> view;
};

TEST_F(CommentSheetViewTest, TypingAMentionAndEnterSendsTheLinkedComment) {
  openSheet();
  focusInput();
  typeText(view->window(), QStringLiteral("@ле"));
  ASSERT_TRUE(view->find(QStringLiteral("mentionPicker"))->isVisible());
  // Both Лес and Лесник start with the typed letters; the other members do not.
  EXPECT_EQ(view->findAll(QStringLiteral("mentionRow")).size(), 2);
  // The selection starts on the first row, so one step down reaches Лесник. Return then goes to
  // the open picker and inserts the name instead of sending.
  key(Qt::Key_Down);
  key(Qt::Key_Return);
  EXPECT_EQ(inputText(), QStringLiteral("@Лесник "));
  // One for the @, six letters and the added space put the caret at 8.
  EXPECT_EQ(input()->property("cursorPosition").toInt(), 8);
  EXPECT_FALSE(view->find(QStringLiteral("mentionPicker"))->isVisible());

  typeText(view->window(), QStringLiteral("привет"));
  key(Qt::Key_Enter, Qt::KeypadModifier);
  EXPECT_EQ(inputText(), QStringLiteral("@Лесник привет\n")) << "the keypad's Enter is a line break";
  // Takes the line break out again, so that the sent text ends with the last word.
  key(Qt::Key_Backspace);
  key(Qt::Key_Return);
  // The field shows the plain name; the link with the member's id appears only in the sent text.
  const QString sent = QStringLiteral("[@Лесник](%1/user/M-lesnik) привет").arg(publicWebAddress());
  ASSERT_TRUE(waitUntil([&] { return listedTexts(*thread) == QStringList{sent}; }));
  EXPECT_TRUE(ownOps().contains(QStringLiteral("upsert_comment")));
  EXPECT_EQ(inputText(), QString());
  ASSERT_TRUE(waitUntil([&] { return input()->hasActiveFocus(); })) << "the fresh input takes the focus";
}

TEST_F(CommentSheetViewTest, ShiftEnterBreaksTheLineAndAClickOnAPickerRowInserts) {
  openSheet();
  focusInput();
  typeText(view->window(), QStringLiteral("строка"));
  // With Shift, Return is left to the text field and sends nothing.
  key(Qt::Key_Return, Qt::ShiftModifier);
  typeText(view->window(), QStringLiteral("@"));
  // The picker grows to its rows once its list has laid out the first one.
  ASSERT_TRUE(waitUntil([&] {
    // Polishing inside the poll gives the list another chance to grow in each round. A bare @
    // filters nobody out, hence all five members.
    QQuickTest::qWaitForPolish(view->window());
    return view->findAll(QStringLiteral("mentionRow")).size() == 5;
  }));
  // Own bots come first.
  EXPECT_EQ(
      view->find(QStringLiteral("mentionRow"))->property("modelData").value<MentionCandidate>().insertName,
      QStringLiteral("Помощник"));
  // Checked first because click dereferences the item.
  ASSERT_NE(pickerRow(QStringLiteral("Лесник")), nullptr);
  click(pickerRow(QStringLiteral("Лесник")));
  EXPECT_EQ(inputText(), QStringLiteral("строка\n@Лесник "));
  // Choosing a member only edits the text; nothing has been sent.
  EXPECT_TRUE(thread->shownComments().isEmpty());
}

TEST_F(CommentSheetViewTest, TheSendButtonSendsTheSameTextAsEnter) {
  openSheet();
  focusInput();
  QQuickItem *send = view->find(QStringLiteral("commentSend"));
  // With neither text nor files there is nothing to send.
  EXPECT_FALSE(send->isEnabled());
  // The name is typed in full and never picked. It still becomes a link, because links are made
  // from the known names when the text is sent.
  typeText(view->window(), QStringLiteral("@Лес да"));
  ASSERT_TRUE(send->isEnabled());
  click(send);
  const QString sent = QStringLiteral("[@Лес](%1/user/M-les) да").arg(publicWebAddress());
  ASSERT_TRUE(waitUntil([&] { return listedTexts(*thread) == QStringList{sent}; }));
}

TEST_F(CommentSheetViewTest, ACommentsTextIsSelectedWithTheMouseAndCopied) {
  seed().comment(QStringLiteral("C-1"), kThreadTaskId, QStringLiteral("выделяемый текст"));
  openSheet();
  // Cleared so that text left from earlier cannot satisfy the check at the end.
  QGuiApplication::clipboard()->clear();
  const QList<QQuickItem *> texts = view->findAll(QStringLiteral("commentText"));
  ASSERT_EQ(texts.size(), 1);
  QQuickItem *line = nullptr;
  for (QQuickItem *item : allItems()) {
    // The words are drawn by an inner text edit, which is found by its class. Its text property
    // can carry markup when the text is rich, so a fragment is matched instead of the whole.
    if (item->inherits("QQuickTextEdit") &&
        item->property("text").toString().contains(QStringLiteral("выделяемый")))
      line = item;
  }
  ASSERT_NE(line, nullptr);
  dragAcross(view->window(), line);
  // The copy key goes to the window and acts on whatever has the focus, so it depends on the drag
  // before it having focused the text.
  QTest::keyClick(view->window(), Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("выделяемый текст"));
}

TEST_F(CommentSheetViewTest, ASecondaryClickOpensTheCommentsMenu) {
  seed().comment(QStringLiteral("C-own"), kThreadTaskId, QStringLiteral("моё **сообщение**"), kSeedOwnerId);
  openSheet();
  QGuiApplication::clipboard()->clear();
  QQuickItem *comment = view->find(QStringLiteral("comment_C-own"));
  ASSERT_NE(comment, nullptr);
  // The menu counts as open once its enter transition has ended: a click lands where it stays.
  const auto menuOpened = [&] {
    const QQuickItem *item = view->find(QStringLiteral("commentMenu_delete"));
    const QObject *menu = comment->findChild<QObject *>(QStringLiteral("commentMenu"));
    return item && item->isVisible() && menu && menu->property("opened").toBool();
  };
  // Can be called again while a menu is open: Escape closes the old one, and the wait lets it
  // disappear before the next secondary click. On the first call there may be no menu object yet,
  // which counts as closed.
  const auto openMenu = [&] {
    QTest::keyClick(view->window(), Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] {
      const QObject *menu = comment->findChild<QObject *>(QStringLiteral("commentMenu"));
      return !menu || !menu->property("visible").toBool();
    }));
    click(comment, Qt::RightButton);
    ASSERT_TRUE(waitUntil(menuOpened));
    // Its list places the items at its next polish.
    QQuickTest::qWaitForPolish(view->window());
  };
  openMenu();
  EXPECT_NE(view->find(QStringLiteral("commentMenu_copy")), nullptr);
  // The labels follow the language the menu opens in.
  shoot(QStringLiteral("menu"), openMenu);
  // Opens the menu afresh after the last look, so that the copy item is in place for the click.
  openMenu();
  click(view->find(QStringLiteral("commentMenu_copy")));
  // The message is copied as written, with its ** marks, not as it is displayed.
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("моё **сообщение**"));
}

TEST_F(CommentSheetViewTest, ALongThreadBuildsOnlyTheRowsInView) {
  comments(500);
  openSheet();
  // The two counts are added: one row for comment 500 and none for comment 1 give 1.
  const int built = int(view->findAll(QStringLiteral("comment_C-0500")).size() +
                        view->findAll(QStringLiteral("comment_C-0001")).size());
  EXPECT_EQ(built, 1) << "the newest is built at the bottom, the oldest is not";
  int delegates = 0;
  for (QQuickItem *item : allItems()) {
    if (item->objectName().startsWith(QStringLiteral("comment_C-")))
      ++delegates;
  }
  // A range is used because the exact number depends on row heights and on how far the list builds
  // ahead. Out of 500 comments, fewer than 40 rows shows that they are built on demand.
  EXPECT_GT(delegates, 3);
  EXPECT_LT(delegates, 40);
  shoot(QStringLiteral("long_thread"));
}

TEST_F(CommentSheetViewTest, EveryStateLooksRight) {
  // Must be set before the sheet opens, so that its first load stops at this call and the loading
  // state lasts.
  api.held << QStringLiteral("getTaskComments");
  openSheet(480, 640, false);
  EXPECT_TRUE(view->find(QStringLiteral("commentsLoading"))->isVisible());
  shoot(QStringLiteral("loading"));
  api.release();
  ASSERT_TRUE(waitUntil([&] { return thread->loaded() && thread->members().size() == 5; }));
  EXPECT_TRUE(view->find(QStringLiteral("commentsEmpty"))->isVisible());
  shoot(QStringLiteral("empty"));
  // The first sheet is closed in the order its pointers need. The comments seeded next are then
  // there when the second sheet loads.
  view.reset();
  thread.reset();

  // Together the four comments put context cards, a linked mention, checklists, bold text and code
  // into the looks below.
  seed().comment(QStringLiteral("C-card1"), kThreadTaskId, QStringLiteral("📌 Контекст\nстарая карточка"));
  seed().comment(
      QStringLiteral("C-ann"), kThreadTaskId,
      QStringLiteral("Посмотри, пожалуйста, [@Владелец](%1/user/M-owner):\n- [x] сборка\n- [ ] тесты")
          .arg(publicWebAddress()));
  seed().comment(
      QStringLiteral("C-card2"), kThreadTaskId,
      QStringLiteral("📌 Контекст\n\n**Цель:** экран комментариев.\n\n- ветка `s42`\n- сборка зелёная"),
      QStringLiteral("B-helper"));
  // This mention stays plain text, unlike the linked one above.
  seed().comment(QStringLiteral("C-own"), kThreadTaskId, QStringLiteral("- [ ] проверить @Лес"),
                 kSeedOwnerId);
  openSheet();
  shoot(QStringLiteral("card_collapsed"));
  // The card starts collapsed, and a click on its header opens it.
  click(view->find(QStringLiteral("contextCardHeader")));
  QQuickTest::qWaitForPolish(view->window());
  EXPECT_TRUE(view->find(QStringLiteral("contextCardBody"))->isVisible());
  shoot(QStringLiteral("card_expanded"));
  click(view->find(QStringLiteral("commentSheetExpand")));
  EXPECT_TRUE(view->find(QStringLiteral("commentThread"))->property("expanded").toBool());
  // 640 is the window height given by openSheet, so the expanded sheet fills the window.
  EXPECT_EQ(view->find(QStringLiteral("commentThread"))->height(), 640);
  shoot(QStringLiteral("full_height"));

  focusInput();
  typeText(view->window(), QStringLiteral("@"));
  shoot(QStringLiteral("picker"));
  key(Qt::Key_Escape);
  EXPECT_TRUE(view->find(QStringLiteral("mentionPicker"))->isVisible()) << "Escape is not the picker's";

  // Removes the @, which leaves the input empty for the check that files alone can be sent, and
  // closes the picker, which would otherwise take the later Return.
  key(Qt::Key_Backspace);
  // The fixture's attachment function uses only the file name from the path, so these files need
  // not exist.
  runTask(thread->addAttachment(QStringLiteral("/tmp/макет экрана комментариев.png")));
  runTask(thread->addAttachment(QStringLiteral("/tmp/журнал сборки.txt")));
  runTask(thread->addAttachment(QStringLiteral("/tmp/третий.pdf")));
  QQuickTest::qWaitForPolish(view->window());
  // Three drafts must still fit the limit, whatever the length of their names.
  EXPECT_LE(view->find(QStringLiteral("commentDrafts"))->height(), 96);
  EXPECT_TRUE(view->find(QStringLiteral("commentSend"))->isEnabled()) << "files alone can be sent";
  shoot(QStringLiteral("drafts"));

  // Holding the send keeps the new comment pending long enough to be photographed.
  api.held << QStringLiteral("comment");
  typeText(view->window(), QStringLiteral("отправляется"));
  key(Qt::Key_Return);
  // A pending comment has an empty id and stands first, as the list runs from newest to oldest.
  ASSERT_TRUE(waitUntil(
      [&] { return !thread->shownComments().isEmpty() && thread->shownComments().first().id.isEmpty(); }));
  EXPECT_TRUE(view->find(QStringLiteral("commentPending"))->isVisible());
  shoot(QStringLiteral("pending"));
  api.release();
  // Once the call is released, the comment in first place is listed with its id.
  ASSERT_TRUE(waitUntil([&] { return !thread->shownComments().first().id.isEmpty(); }));
}

} // namespace
} // namespace ostrel::test
