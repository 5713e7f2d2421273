/*
 * Drives a QuickDialogSeam against a live QML window, with the dialog component written to a
 * temporary file and the holder object taken from the loaded page. A test opens a request, starts
 * a coroutine that awaits result(id), and only then acts: a click, a key, a close, or the end of
 * the page or the seam. The outcome lands in Waiting, where a valid QVariant is an answer and an
 * invalid one means the dialog ended without one. AppOverlay is one shared instance, so it is
 * reset on both sides of each test.
 */
#include "app/kit/app_overlay.h"
#include "app/kit/dialog_seam.h"

#include "app/support/qml_view.h"
#include "support/run_task.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <optional>

namespace ostrel {
namespace {

using test::runTask;
using test::waitUntil;

// A small dialog that answers with what its holder and its page tell it.
const QByteArray kPickDialog = R"(
import QtQuick
import QtQuick.Controls
import Ostrel.App

OstrelAlertDialog {
    id: dialog
    objectName: "pickDialog"
    property QtObject holder
    property Item openerPage
    signal answered(var value)
    titleText: "Pick"
    actions: [
        AccentTextButton {
            objectName: "pickButton"
            text: "Seven"
            onClicked: dialog.answered({ number: 7, holder: dialog.holder.objectName,
                                         page: dialog.openerPage.objectName })
        }
    ]
}
)";

// The page holds its holder as a property, as a screen does; the loader plays the route.
const QByteArray kPage = R"(
import QtQuick
import QtQuick.Controls
import Ostrel.App

Item {
    width: 640
    height: 400
    property alias route: route
    Loader {
        id: route
        anchors.fill: parent
        sourceComponent: Rectangle {
            objectName: "openerPage"
            property QtObject holder: QtObject { objectName: "pageHolder" }
        }
    }
}
)";

class DialogSeamTest : public ::testing::Test {
protected:
  // A failed ASSERT here ends the setup and gtest then skips the test body, so the tests may use
  // holder and seam without checking them.
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    QFile file(dir.filePath(QStringLiteral("PickDialog.qml")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(kPickDialog);
    // Closing flushes the buffered text, so the QML engine finds a complete component when the
    // dialog is opened.
    file.close();
    request.component = QUrl::fromLocalFile(file.fileName());
    AppOverlay::instance().reset();
    ASSERT_TRUE(view.loadInline(kPage));
    route = view.item()->property("route").value<QObject *>();
    ASSERT_NE(route, nullptr);
    // The Loader's item is the Rectangle named "openerPage", and the holder is a QtObject inside
    // it, so both live only as long as the Loader stays active.
    holder = route->property("item").value<QObject *>()->property("holder").value<QObject *>();
    ASSERT_NE(holder, nullptr);
    // Only the holder is handed over. The dialog's openerPage is left out, yet the first test
    // expects it to be filled in.
    request.properties = {{QStringLiteral("holder"), QVariant::fromValue(holder)}};
    seam.emplace(holder);
  }
  void TearDown() override { AppOverlay::instance().reset(); }

  // Waits on the seam's result while the test acts on the open dialog.
  struct Waiting {
    // Two levels of empty: no value means the wait is still running, while a value holding an
    // invalid QVariant means it ended with no answer.
    std::optional<QVariant> value;
  };
  // A QCoro task starts at once, so result(id) is called before this returns and a test may then
  // destroy the seam. The coroutine writes through the reference when it resumes, so the Waiting
  // has to be alive until then.
  QCoro::Task<> await(int id, Waiting &waiting) { waiting.value = co_await seam->result(id); }

  // Null until the dialog's content exists, which is why the waits test the pointer before its
  // visibility.
  QQuickItem *button() const { return view.find(QStringLiteral("pickButton")); }

  // Members go in reverse order: the seam first, then the view that owns route and holder, and the
  // directory with the QML file last.
  QTemporaryDir dir;
  test::QmlView view;
  QObject *route = nullptr;
  QObject *holder = nullptr;
  DialogRequest request;
  std::optional<QuickDialogSeam> seam;
};

TEST_F(DialogSeamTest, AnAnsweredDialogGivesItsValueWithTheHolderAndPageItWasOpenedWith) {
  const int id = seam->open(request);
  Waiting waiting;
  auto task = await(id, waiting);
  ASSERT_TRUE(waitUntil([&] { return button() && button()->isVisible(); }));
  const QPointF centre = button()->mapToScene(QPointF(button()->width() / 2, button()->height() / 2));
  QTest::mouseClick(view.window(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
  ASSERT_TRUE(waitUntil([&] { return waiting.value.has_value(); }));

  const QVariantMap answer = waiting.value->toMap();
  EXPECT_EQ(answer.value(QStringLiteral("number")).toInt(), 7);
  EXPECT_EQ(answer.value(QStringLiteral("holder")).toString(), QStringLiteral("pageHolder"));
  EXPECT_EQ(answer.value(QStringLiteral("page")).toString(), QStringLiteral("openerPage"));
  // The answer may arrive before the dialog's items are destroyed, so their removal is waited for
  // separately.
  EXPECT_TRUE(waitUntil([&] { return view.findAll(QStringLiteral("pickButton")).isEmpty(); }))
      << "the answered dialog is gone";
  // The coroutine has already taken the 7, so asking again with the same id gives an invalid
  // QVariant.
  EXPECT_FALSE(runTask(seam->result(id)).isValid()) << "an outcome is read once";
}

TEST_F(DialogSeamTest, EveryCloseWithoutAnAnswerGivesNone) {
  struct Case {
    const char *name;
    std::function<void(int id)> close;
  };
  const Case cases[] = {
      {"Escape", [this](int) { QTest::keyClick(view.window(), Qt::Key_Escape); }},
      {"the holder closes it", [this](int id) { seam->close(id); }},
      {"the app closes every dialog", [](int) { AppOverlay::instance().closeDialogs(); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const int id = seam->open(request);
    Waiting waiting;
    auto task = await(id, waiting);
    ASSERT_TRUE(waitUntil([&] { return button() && button()->isVisible(); }));
    c.close(id);
    ASSERT_TRUE(waitUntil([&] { return waiting.value.has_value(); }));
    EXPECT_FALSE(waiting.value->isValid());
    // The cases share one window. Without this wait the next round could find the button of the
    // dialog that is still going away and act too early.
    ASSERT_TRUE(waitUntil([&] { return view.findAll(QStringLiteral("pickButton")).isEmpty(); }));
  }
}

TEST_F(DialogSeamTest, AnUndismissableDialogStaysThroughEscapeUntilTheHolderClosesIt) {
  request.dismissable = false;
  const int id = seam->open(request);
  Waiting waiting;
  auto task = await(id, waiting);
  ASSERT_TRUE(waitUntil([&] { return button() && button()->isVisible(); }));
  QTest::keyClick(view.window(), Qt::Key_Escape);
  QTest::mouseClick(view.window(), Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
  // Something that must not happen can't be waited for, so the pending events are run once to let
  // a wrongly accepted Escape or click show itself before the checks.
  QCoreApplication::processEvents();
  EXPECT_FALSE(waiting.value.has_value());
  EXPECT_NE(seam->dialog(id), nullptr);

  seam->close(id);
  ASSERT_TRUE(waitUntil([&] { return waiting.value.has_value(); }));
  EXPECT_FALSE(waiting.value->isValid());
}

TEST_F(DialogSeamTest, ADialogWhosePageGoesAwayEndsItsWaitWithNone) {
  const int id = seam->open(request);
  Waiting waiting;
  auto task = await(id, waiting);
  ASSERT_TRUE(waitUntil([&] { return button() && button()->isVisible(); }));
  // An inactive Loader destroys its item, which takes the opener page and the holder with it while
  // the dialog is still open.
  route->setProperty("active", false);
  ASSERT_TRUE(waitUntil([&] { return waiting.value.has_value(); }));
  EXPECT_FALSE(waiting.value->isValid());
  EXPECT_EQ(seam->dialog(id), nullptr);
  EXPECT_FALSE(runTask(seam->show(request)).isValid()) << "without a page nothing opens";
}

TEST_F(DialogSeamTest, TheSeamGoingAwayEndsItsWaits) {
  const int id = seam->open(request);
  Waiting waiting;
  auto task = await(id, waiting);
  // The coroutine is suspended inside the seam's result at this point. The seam's end has to
  // resume it, or the wait below would run out.
  seam.reset();
  ASSERT_TRUE(waitUntil([&] { return waiting.value.has_value(); }));
  EXPECT_FALSE(waiting.value->isValid());
}

} // namespace
} // namespace ostrel
