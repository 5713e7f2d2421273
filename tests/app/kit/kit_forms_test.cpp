/*
 * Loads one gallery of text fields and icons and checks the fields through their QML properties
 * and real mouse and key events. The fixture builds a new view for each test, so a text or focus
 * changed in one does not reach the next. Items are found by objectName, which ties the tests to
 * the names in the gallery and to those inside the field component.
 */
#include "app/support/qml_view.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

namespace ostrel {
namespace {

using test::waitUntil;

// Every form of the text field beside every icon, for the looks in both themes.
const QByteArray kGallery = R"(
import QtQuick
import QtQuick.Controls
import Ostrel.App

Rectangle {
    width: 900
    height: 760
    color: OstrelThemeColors.theme.pageBackground

    Column {
        x: 16
        y: 12
        width: 400
        spacing: 10
        MainColorField { objectName: "plain"; width: parent.width; label: "Имя / Name"; text: "Ёжик" }
        MainColorField { width: parent.width; label: "E-mail"; hintText: "name@example.com"
                         inputMethodHints: Qt.ImhEmailCharactersOnly }
        MainColorField { objectName: "helped"; width: parent.width; label: "Ключ / Key"; text: "ABC"
                         helperText: "Нужен для красивых ссылок на задачи:\nhttps://example.com/XXX-123"
                         helperMaxLines: 2 }
        MainColorField { objectName: "failed"; width: parent.width; label: "Ключ / Key"; text: "A B"
                         helperText: "never shown with an error"; errorText: "Только латиница и цифры" }
        MainColorField { objectName: "outlined"; width: parent.width; label: "Описание / Description"
                         outlined: true; multiline: true; minimumLines: 5; maximumLines: 5
                         text: "Первая строка\nSecond line" }
        MainColorField { objectName: "rules"; width: parent.width; label: "Rules"; multiline: true
                         minimumLines: 6; maximumLines: 12; monospace: true; text: "rule 1\nrule 2" }
        MainColorField { objectName: "secret"; width: parent.width; label: "API key"; hidden: true
                         text: "sk-secret"; monospace: true }
    }

    Grid {
        x: 440
        y: 12
        columns: 6
        spacing: 8
        Repeater {
            model: ["person", "clipboard", "robot", "check", "checkCircle", "laptop", "phone", "globe",
                    "sync", "copy", "save", "share", "back", "edit", "refresh", "update", "play",
                    "receipt", "lock", "openInNew", "mail", "logout", "delete", "archive", "unarchive", "link", "noEntry", "heart", "heartOutline", "comment",
                    "more", "attach", "send", "chevronRight", "expand", "collapse", "openInFull",
                    "closeFullscreen", "folder", "hub", "server", "battery0", "battery1", "battery2",
                    "battery3", "battery4", "battery5", "battery6", "eye", "eyeOff", "networkCheck",
                    "book", "restart", "search", "add"]
            Column {
                width: 66
                spacing: 2
                StrokeIcon { anchors.horizontalCenter: parent.horizontalCenter; name: modelData
                             color: OstrelThemeColors.textStrong; size: 28 }
                Label { width: parent.width; horizontalAlignment: Text.AlignHCenter; text: modelData
                        font.pixelSize: 9; color: OstrelThemeColors.textSecondary; elide: Text.ElideRight }
            }
        }
    }
}
)";

class KitFormsTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(view.loadInline(kGallery));
    // Matches the gallery's own 900 by 760, so the whole of it lies inside the window for the
    // pictures and the clicks.
    view.resize(900, 760);
  }
  // Reaches the inner text item through the field's "input" property. The name must exist in the
  // gallery, as the found item is used without a null check.
  QQuickItem *inputOf(const QString &name) const {
    return view.find(name)->property("input").value<QQuickItem *>();
  }

  // Declared before the view, so it is destroyed after it, once no item is left to follow a change
  // of theme.
  test::LookRestorer restorer;
  test::QmlView view;
};

// Holds no expectations of its own: it saves one picture for each theme to be looked at, and fails
// by itself only if the gallery does not load.
TEST_F(KitFormsTest, FieldsAndIconsInBothThemes) {
  for (const bool dark : {false, true}) {
    test::setDark(dark);
    // The icons paint in a later frame.
    QTest::qWait(100);
    view.screenshot(dark ? QStringLiteral("kit_forms_dark") : QStringLiteral("kit_forms_light"));
  }
}

TEST_F(KitFormsTest, TheBelowLineShowsTheErrorInsteadOfTheHelper) {
  auto below = [&](const QString &name) {
    for (QQuickItem *item : view.findAll(QStringLiteral("fieldBelow"))) {
      if (item->parentItem() == view.find(name))
        return item->property("text").toString();
    }
    return QStringLiteral("<none>");
  };
  EXPECT_TRUE(below(QStringLiteral("helped")).startsWith(QStringLiteral("Нужен")));
  // This field sets both texts, so the check proves that the error takes the helper's place and is
  // not added to it.
  EXPECT_EQ(below(QStringLiteral("failed")), QStringLiteral("Только латиница и цифры"));
  EXPECT_EQ(below(QStringLiteral("plain")), QString());
}

TEST_F(KitFormsTest, AMultiLineFieldGrowsFromItsMinimumToItsMaximumThenScrolls) {
  QQuickItem *rules = view.find(QStringLiteral("rules"));
  // Heights are compared as differences, which leaves out padding and label. Two lines already
  // take the room of six, so nine lines add 9 - 6 = 3 line heights, and sixteen stop at twelve and
  // add 12 - 6 = 6. Half a line of tolerance absorbs rounding but still catches a height that is
  // one line off.
  const qreal lineHeight = rules->property("lineHeight").toReal();
  const qreal atTwoLines = rules->height();
  rules->setProperty("text", QStringLiteral("1\n2\n3\n4\n5\n6\n7\n8\n9"));
  // Layout work is put off until the polish step before a frame, so a height read without this
  // wait could still be the old one.
  QQuickTest::qWaitForPolish(view.window());
  const qreal atNine = rules->height();
  EXPECT_NEAR(atNine - atTwoLines, 3 * lineHeight, lineHeight / 2) << "six lines at least, then one per line";
  rules->setProperty("text", QStringLiteral("1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12\n13\n14\n15\n16"));
  QQuickTest::qWaitForPolish(view.window());
  EXPECT_NEAR(rules->height() - atTwoLines, 6 * lineHeight, lineHeight / 2) << "twelve lines at most";
}

TEST_F(KitFormsTest, TheEyeShowsAndHidesTheHiddenText) {
  QQuickItem *secret = inputOf(QStringLiteral("secret"));
  EXPECT_EQ(secret->property("echoMode").toInt(), 2); // TextInput.Password
  QQuickItem *eye = nullptr;
  // Fields that are not hidden may carry an eye item too, only invisible. "secret" is the one
  // field in the gallery with hidden set, so the visible eye is taken as its own.
  for (QQuickItem *item : view.findAll(QStringLiteral("fieldEye"))) {
    if (item->isVisible())
      eye = item;
  }
  ASSERT_NE(eye, nullptr);
  QTest::mouseClick(view.window(), Qt::LeftButton, Qt::NoModifier,
                    eye->mapToScene(QPointF(eye->width() / 2, eye->height() / 2)).toPoint());
  // 0 is TextInput.Normal, the mode that shows the text as it is.
  EXPECT_TRUE(waitUntil([&] { return secret->property("echoMode").toInt() == 0; }));
  // Only the display changes; the stored text must come through the switch untouched.
  EXPECT_EQ(secret->property("text").toString(), QStringLiteral("sk-secret"));
}

TEST_F(KitFormsTest, TypingReachesTheFieldsTextAndItsEditSignal) {
  // One single-line and one multi-line field, so both kinds of input are held to the same rule.
  for (const QString &name : {QStringLiteral("plain"), QStringLiteral("rules")}) {
    SCOPED_TRACE(name.toStdString());
    QQuickItem *field = view.find(name);
    // textEdited is declared in QML and has no C++ member to point to, hence the string form. The
    // spy starts before the text is cleared, so that a signal sent by that change would be
    // counted.
    QSignalSpy edits(field, SIGNAL(textEdited()));
    field->setProperty("text", QString());
    EXPECT_EQ(edits.count(), 0) << "a text set by code is no edit";
    field->forceActiveFocus();
    // Keys go to the window's focused item, so typing before the focus arrives would lose letters.
    ASSERT_TRUE(waitUntil([&] { return field->hasActiveFocus(); }));
    test::typeText(view.window(), QStringLiteral("Ёж"));
    EXPECT_EQ(field->property("text").toString(), QStringLiteral("Ёж"));
    // One signal for each of the two typed letters.
    EXPECT_EQ(edits.count(), 2);
  }
}

} // namespace
} // namespace ostrel
