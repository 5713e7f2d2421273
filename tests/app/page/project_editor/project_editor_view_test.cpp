/*
 * Drives the project form and the read-only project info dialog in a real QML window with mouse
 * and keyboard input, then checks what they show. Each test opens a dialog through the inline
 * host, which takes a holder the fixture owns, a project id and a flag that picks the dialog. Some
 * steps go through the window and others call the holder directly, and the checks then look at the
 * QML items found by object name. The view points at the holder, so the view must be dropped first
 * whenever either is replaced. Most checks wait on a condition, since loading and layout finish
 * after the call that starts them.
 */
#include "app/page/project_editor/edit_project_fixture.h"
#include "app/support/qml_view.h"
#include "support/wait_until.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QQuickWindow>

namespace ostrel {
namespace {

using namespace ostrel::test;

// One of the projects page's dialogs over a holder of the test's own.
const QByteArray kDialogHost = R"(
import QtQuick
import QtQuick.Controls
import Ostrel.App

Item {
    property EditProjectHolder editHolder
    property bool info: false
    property string projectId
    anchors.fill: parent
    Component.onCompleted: (info ? infoDialog : editDialog)
        .createObject(Overlay.overlay, { projectId: projectId, holder: editHolder }).open()
    Component { id: editDialog; EditProjectDialog {} }
    Component { id: infoDialog; ProjectInfoDialog {} }
}
)";

class ProjectEditorViewTest : public EditProjectFixture {
protected:
  // The view goes first because its dialog still holds a raw pointer to the holder.
  void TearDown() override {
    view.reset();
    holder.reset();
  }
  // Waits for the load to end, so it suits only projects that can be loaded. A test of a failing
  // load calls show() instead, as this wait would run out.
  void open(const QString &projectId, bool info = false) {
    show(projectId, info);
    ASSERT_TRUE(waitUntil([&] { return holder->loaded(); }));
  }
  // The dialog, loaded or not.
  void show(const QString &projectId, bool info) {
    // Assigning the new holder below destroys the previous one, so a view left from an earlier
    // call must be gone by then.
    view.reset();
    holder = std::make_unique<EditProjectHolder>(parts());
    view = std::make_unique<QmlView>();
    // The keys must match the properties declared on the host's root item. The holder is passed as
    // a plain pointer and stays owned by the fixture.
    ASSERT_TRUE(
        view->loadInline(kDialogHost, {{QStringLiteral("editHolder"), QVariant::fromValue(holder.get())},
                                       {QStringLiteral("info"), info},
                                       {QStringLiteral("projectId"), projectId}}));
    view->resize(640, 660);
  }
  // Several items may carry one name, one per card for instance, and hidden ones are found too.
  // One shown item is enough, and a name that is not found counts as not visible.
  bool visible(const QString &name) const {
    for (QQuickItem *item : view->findAll(name)) {
      if (item->isVisible())
        return true;
    }
    return false;
  }
  int shownCount(const QString &name) const {
    int count = 0;
    for (QQuickItem *item : view->findAll(name))
      count += item->isVisible() ? 1 : 0;
    return count;
  }
  // The click lands on the item's centre, turned into window coordinates: an item 100 by 40 is hit
  // at its own point (50, 20). The item has to be inside the window at that moment.
  void click(const QString &name) {
    QQuickItem *item = view->find(name);
    ASSERT_NE(item, nullptr) << name.toStdString();
    QTest::mouseClick(view->window(), Qt::LeftButton, Qt::NoModifier,
                      item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
  }
  // Replaces the text of the form field of that name as the user would: click, select all, type.
  void retype(const QString &field, const QString &text) {
    // The named field is a wrapper; the item that takes the keys is handed out through its "input"
    // property.
    auto *input = view->find(field)->property("input").value<QQuickItem *>();
    ASSERT_NE(input, nullptr) << field.toStdString();
    QTest::mouseClick(view->window(), Qt::LeftButton, Qt::NoModifier,
                      input->mapToScene(QPointF(input->width() / 2, input->height() / 2)).toPoint());
    // With the old text selected, the first typed character replaces it instead of adding to it.
    QTest::keyClick(view->window(), Qt::Key_A, Qt::ControlModifier);
    typeText(view->window(), text);
  }
  // The text of a line (participantName, participantEmail) of the card of that e-mail.
  QString lineOf(const QString &email, const QString &line) const {
    const QQuickItem *card = view->find(QStringLiteral("participant-card-") + email);
    for (QQuickItem *item : view->findAll(line))
      if (card && card->isAncestorOf(item))
        return item->property("text").toString();
    return QStringLiteral("<none>");
  }
  // The canvases paint on the frame after they show.
  void shoot(const QString &name) {
    QTest::qWait(80);
    view->screenshot(name);
  }

  LookRestorer look;
  std::unique_ptr<EditProjectHolder> holder;
  std::unique_ptr<QmlView> view;
};

TEST_F(ProjectEditorViewTest, ScreenshotsOfEveryStateInBothLanguagesAndThemes) {
  fake.script("POST", QStringLiteral("/api/check-user"), ScriptedAnswer{.status = 404, .body = "{}"});
  for (const bool ru : {true, false}) {
    for (const bool dark : {false, true}) {
      setRu(ru);
      setDark(dark);
      // The suffix keeps the pictures of the four passes apart, for example
      // "project_editor_new_ru_dark".
      const QString look =
          QString::fromLatin1(ru ? "ru" : "en") + QString::fromLatin1(dark ? "_dark" : "_light");

      // An empty id opens the form for a project that does not exist yet.
      open(QString());
      EXPECT_EQ(fieldBelowLine(view->find(QStringLiteral("projectKeyField"))),
                (ru ? QStringLiteral("Нужен для красивых ссылок на задачи:")
                    : QStringLiteral("Needed for pretty task links:")) +
                    u'\n' + holder->exampleLink());
      EXPECT_TRUE(fieldBelowLine(view->find(QStringLiteral("addMemberField")))
                      .startsWith(ru ? QStringLiteral("Свой бот") : QStringLiteral("Your bot")));
      EXPECT_FALSE(visible(QStringLiteral("participantRemove"))) << "the viewer's own card, creating";
      // Nobody has been entered in the field yet, so there is no one to add.
      EXPECT_FALSE(view->find(QStringLiteral("add-participant-tile"))->isEnabled());
      shoot(QStringLiteral("project_editor_new_") + look);

      open(QStringLiteral("P1"));
      // Lower case alone breaks the key rule, which must show the error and block the save button.
      retype(QStringLiteral("projectKeyField"), QStringLiteral("abc"));
      QQuickItem *key = view->find(QStringLiteral("projectKeyField"));
      ASSERT_TRUE(waitUntil([&] { return key->property("hasError").toBool(); }));
      EXPECT_EQ(fieldBelowLine(key), ru ? QStringLiteral("Только цифры и заглавные латинские буквы")
                                        : QStringLiteral("Only digits and uppercase latin letters"));
      EXPECT_FALSE(view->find(QStringLiteral("loadingButton"))->isEnabled());
      shoot(QStringLiteral("project_editor_key_error_") + look);

      // A valid key again, so that the pictures that follow do not carry the error.
      retype(QStringLiteral("projectKeyField"), QStringLiteral("ABC"));
      holder->memberSelection()->edit(QStringLiteral("сбор"));
      runTask(holder->newUser());
      holder->updateEmailPrefix(QStringLiteral("friend@example.com"));
      runTask(holder->newUser());
      // P1 starts with two people, so index 2 is the first one added above, the bot, and index 3
      // is the friend. Only the bot's label may turn to admin.
      holder->changeParticipantRole(2, QStringLiteral("lead"));
      // Two people from the project and two added make four cards, each with its remove button.
      ASSERT_TRUE(waitUntil([&] { return shownCount(QStringLiteral("participantRemove")) == 4; }));
      const auto roleOf = [&](const QString &email) {
        return view->find(QStringLiteral("participant-card-") + email)->property("roleLabel").toString();
      };
      EXPECT_EQ(roleOf(kBuilderEmail), ru ? QStringLiteral("админ") : QStringLiteral("admin"))
          << "its role changed";
      EXPECT_EQ(roleOf(QStringLiteral("friend@example.com")),
                ru ? QStringLiteral("участник") : QStringLiteral("member"));
      EXPECT_EQ(lineOf(QStringLiteral("friend@example.com"), QStringLiteral("participantName")),
                QStringLiteral("• friend@example.com"))
          << "no account: invited by e-mail";
      shoot(QStringLiteral("project_editor_participants_") + look);

      click(QStringLiteral("userSelectionField"));
      typeText(view->window(), QStringLiteral("bots"));
      ASSERT_TRUE(waitUntil([&] { return shownCount(QStringLiteral("userSuggestion")) == 3; }));
      EXPECT_EQ(view->find(QStringLiteral("addMemberField"))->property("text").toString(),
                QStringLiteral("bots"))
          << "the typed text stays in the field";
      shoot(QStringLiteral("project_editor_suggestions_") + look);

      // This makes a new holder, and nothing was submitted, so the two people added above are gone
      // and the count below is back to two.
      open(QStringLiteral("P1"), true);
      // The button can become enabled later than the load ends, hence a wait of its own.
      ASSERT_TRUE(waitUntil([&] { return view->find(QStringLiteral("leave-project-button"))->isEnabled(); }));
      EXPECT_FALSE(visible(QStringLiteral("participantRoleChoice")));
      EXPECT_FALSE(visible(QStringLiteral("participantRemove")));
      EXPECT_EQ(shownCount(QStringLiteral("participantRole")), 2);
      shoot(QStringLiteral("project_info_") + look);
    }
  }
}

// Both dialogs get the id of a project that is not there. The load ends in an alert, and the
// progress stays where the cards would have been.
TEST_F(ProjectEditorViewTest, AFailedLoadLeavesTheProgressInTheDialog) {
  for (const bool info : {false, true}) {
    // The alerts pile up in the fixture, so the second pass would otherwise find the first one's
    // alert and not wait for its own.
    feedback.shown.clear();
    show(QStringLiteral("P-gone"), info);
    ASSERT_TRUE(waitUntil([&] { return !feedback.shown.isEmpty(); }));
    EXPECT_EQ(feedback.shown.at(0), QStringLiteral("alert Не удалось! | Ничего не найдено: Проект P-gone"));
    // Gives the dialog time to change after the alert; the progress must still be there
    // afterwards.
    QTest::qWait(50);
    EXPECT_TRUE(visible(info ? QStringLiteral("projectInfoLoading") : QStringLiteral("projectFormLoading")));
    EXPECT_FALSE(visible(QStringLiteral("participantCards")));
  }
}

// The name takes the keys as the form shows; at 400 px a card's role menu opens under its button,
// inside the form, not past the window's edge.
TEST_F(ProjectEditorViewTest, TheFormFocusesItsNameAndInANarrowWindowTheRoleMenuOpensInsideTheDialog) {
  open(QStringLiteral("P1"));
  auto *name = view->find(QStringLiteral("projectNameField"))->property("input").value<QQuickItem *>();
  ASSERT_NE(name, nullptr);
  EXPECT_TRUE(waitUntil([&] { return name->hasActiveFocus(); }));

  // Items have different parents, so their edges are compared in scene coordinates, where the
  // window's right edge is its width.
  const auto sceneRect = [](const QQuickItem *item) {
    return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
  };
  view->resize(400, 660);
  // The cards take the narrower dialog's width once it is laid out again.
  QQuickItem *choice = nullptr;
  // The search starts afresh on each try, as the layout may have hidden the button found before.
  // The limit of 400 rejects a button still placed for the 640 px window; if several are shown,
  // the last one found is taken.
  ASSERT_TRUE(waitUntil([&] {
    choice = nullptr;
    for (QQuickItem *item : view->findAll(QStringLiteral("participantRoleChoice")))
      if (item->isVisible())
        choice = item;
    return choice != nullptr && sceneRect(choice).right() <= 400;
  }));
  QTest::mouseClick(view->window(), Qt::LeftButton, Qt::NoModifier,
                    choice->mapToScene(QPointF(choice->width() / 2, choice->height() / 2)).toPoint());
  ASSERT_TRUE(waitUntil([&] { return visible(QStringLiteral("participantRole_lead")); }));
  const QRectF form = sceneRect(view->find(QStringLiteral("editProjectForm")));
  EXPECT_LE(form.right(), 400);
  // Both entries of the menu must lie between the form's left and right edges, not merely inside
  // the window.
  for (const QString &role : {QStringLiteral("lead"), QStringLiteral("employee")}) {
    const QRectF item = sceneRect(view->find(QStringLiteral("participantRole_") + role));
    EXPECT_GE(item.left(), form.left()) << role.toStdString();
    EXPECT_LE(item.right(), form.right()) << role.toStdString();
  }
  shoot(QStringLiteral("project_editor_narrow_role_menu"));
}

TEST_F(ProjectEditorViewTest, TheInfosNamesAndEMailsAreSelectableAndALongOneIsCutButCopiedWhole) {
  const QString email = QStringLiteral("konstantin.verkhnedneprovsky-zalesski@engineering.example.com");
  ProjectsSeed seed(*localMode.replica(), 1'800'000'000'000);
  MemberRow member;
  member.id = QStringLiteral("M-long");
  member.kind = QStringLiteral("human");
  member.name = QStringLiteral("Константин Верхнеднепровский-Залесский");
  member.email = email;
  // The person is stored before the membership that refers to it by id.
  seed.apply(member, OpType::setMember);
  ProjectMemberRow membership;
  membership.projectId = QStringLiteral("P1");
  membership.memberId = member.id;
  membership.role = QStringLiteral("employee");
  seed.apply(membership, OpType::setProjectMember);

  for (const bool ru : {true, false}) {
    setRu(ru);
    open(QStringLiteral("P1"), true);
    QQuickItem *card = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (card = view->find(QStringLiteral("participant-card-") + email)); }));
    QQuickItem *line = nullptr;
    // Every card has an e-mail line of this name, so only the one inside the long address's card
    // counts.
    for (QQuickItem *item : view->findAll(QStringLiteral("participantEmail")))
      if (card->isAncestorOf(item))
        line = item;
    ASSERT_NE(line, nullptr);
    EXPECT_TRUE(line->property("cut").toBool()) << "the e-mail is wider than its card";
    shoot(QStringLiteral("project_info_long_") + (ru ? QStringLiteral("ru") : QStringLiteral("en")));

    // "Выделить всё" and Copy from the e-mail's menu take the whole address.
    QGuiApplication::clipboard()->clear();
    // A point near the left edge, where the text begins, used for both right clicks.
    const QPoint onLine = line->mapToScene(QPointF(20, line->height() / 2)).toPoint();
    QTest::mouseClick(view->window(), Qt::RightButton, Qt::NoModifier, onLine);
    ASSERT_TRUE(waitUntil([&] { return visible(QStringLiteral("selectableTextSelectAll")); }));
    click(QStringLiteral("selectableTextSelectAll"));
    // Choosing "select all" uses up the first menu, so a second right click opens it again for
    // Copy.
    QTest::mouseClick(view->window(), Qt::RightButton, Qt::NoModifier, onLine);
    ASSERT_TRUE(waitUntil([&] {
      QQuickItem *copy = view->find(QStringLiteral("selectableTextCopy"));
      return copy && copy->isVisible() && copy->isEnabled();
    }));
    click(QStringLiteral("selectableTextCopy"));
    // The clipboard was emptied in this pass, so an address copied in the pass before cannot
    // satisfy the check. The full text is expected although the line on screen is cut.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), email);
  }
}

} // namespace
} // namespace ostrel
