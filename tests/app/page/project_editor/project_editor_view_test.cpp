#include "app/page/project_editor/edit_project_fixture.h"
#include "app/support/qml_view.h"
#include "support/wait_until.h"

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
  void TearDown() override {
    view.reset();
    holder.reset();
  }
  void open(const QString &projectId, bool info = false) {
    view.reset();
    holder = std::make_unique<EditProjectHolder>(parts());
    view = std::make_unique<QmlView>();
    ASSERT_TRUE(
        view->loadInline(kDialogHost, {{QStringLiteral("editHolder"), QVariant::fromValue(holder.get())},
                                       {QStringLiteral("info"), info},
                                       {QStringLiteral("projectId"), projectId}}));
    view->resize(640, 660);
    ASSERT_TRUE(waitUntil([&] { return holder->loaded(); }));
  }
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
  void click(const QString &name) {
    QQuickItem *item = view->find(name);
    ASSERT_NE(item, nullptr) << name.toStdString();
    QTest::mouseClick(view->window(), Qt::LeftButton, Qt::NoModifier,
                      item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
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
      const QString look =
          QString::fromLatin1(ru ? "ru" : "en") + QString::fromLatin1(dark ? "_dark" : "_light");

      open(QString());
      EXPECT_TRUE(visible(QStringLiteral("projectKeyHelper")));
      EXPECT_FALSE(visible(QStringLiteral("participantRemove"))) << "the viewer's own card, creating";
      EXPECT_FALSE(view->find(QStringLiteral("add-participant-tile"))->isEnabled());
      shoot(QStringLiteral("project_editor_new_") + look);

      open(QStringLiteral("P1"));
      holder->updateKey(QStringLiteral("abc"));
      ASSERT_TRUE(waitUntil([&] { return visible(QStringLiteral("projectKeyError")); }));
      EXPECT_FALSE(view->find(QStringLiteral("loadingButton"))->isEnabled());
      shoot(QStringLiteral("project_editor_key_error_") + look);

      holder->updateKey(QStringLiteral("ABC"));
      holder->memberSelection()->edit(QStringLiteral("сбор"));
      runTask(holder->newUser());
      holder->updateEmailPrefix(QStringLiteral("friend@example.com"));
      runTask(holder->newUser());
      holder->changeParticipantRole(2, QStringLiteral("lead"));
      ASSERT_TRUE(waitUntil([&] { return shownCount(QStringLiteral("participantRemove")) == 4; }));
      EXPECT_TRUE(visible(QStringLiteral("participant-card-friend@example.com")));
      shoot(QStringLiteral("project_editor_participants_") + look);

      click(QStringLiteral("userSelectionField"));
      typeText(view->window(), QStringLiteral("bots"));
      ASSERT_TRUE(waitUntil([&] { return shownCount(QStringLiteral("userSuggestion")) == 3; }));
      shoot(QStringLiteral("project_editor_suggestions_") + look);

      open(QStringLiteral("P1"), true);
      ASSERT_TRUE(waitUntil([&] { return view->find(QStringLiteral("leave-project-button"))->isEnabled(); }));
      EXPECT_FALSE(visible(QStringLiteral("participantRoleChoice")));
      EXPECT_FALSE(visible(QStringLiteral("participantRemove")));
      EXPECT_EQ(shownCount(QStringLiteral("participantRole")), 2);
      shoot(QStringLiteral("project_info_") + look);
    }
  }
}

} // namespace
} // namespace ostrel
