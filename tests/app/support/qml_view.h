#pragma once

// Loads a file of the app's QML module, or inline QML, into an AppWindow on
// the offscreen platform. Every warning of the engine is a test failure.

#include "app/l10n/app_localizations.h"
#include "app/local/theme_store.h"
#include "app/main_window.h"
#include "app/theme/ostrel_theme_colors.h"
#include "support/build_paths.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QKeyEvent>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQuickTest/QtQuickTest>
#include <QtTest/QTest>

#include <algorithm>
#include <memory>

namespace ostrel::test {

// The app's language and theme, switched live as a screen loops over them; the theme's
// transition ends at once.
inline void setRu(bool ru) {
  ActiveLocalizations::instance().setRu(ru);
}
inline void setDark(bool dark) {
  ThemeStore::instance().set(dark ? ThemeMode::dark : ThemeMode::light);
  OstrelThemeColors::instance().finishTransition();
}

// Gives the app's language and theme back as they were when it was made.
class LookRestorer {
public:
  LookRestorer() = default;
  ~LookRestorer() {
    ActiveLocalizations::instance().setRu(m_ru);
    ThemeStore::instance().set(m_mode);
    OstrelThemeColors::instance().finishTransition();
  }
  LookRestorer(const LookRestorer &) = delete;
  LookRestorer &operator=(const LookRestorer &) = delete;

private:
  bool m_ru = ActiveLocalizations::instance().ru();
  ThemeMode m_mode = ThemeStore::instance().mode();
};

// The line a form field (MainColorField) shows under its input: its error, else its helper;
// empty when it shows none.
inline QString fieldBelowLine(const QQuickItem *field) {
  const auto *below = field ? field->findChild<QQuickItem *>(QStringLiteral("fieldBelow")) : nullptr;
  return below && below->isVisible() ? below->property("text").toString() : QString();
}

class QmlView {
public:
  QmlView() {
    prepareQmlEngine(m_engine);
    QObject::connect(&m_engine, &QQmlEngine::warnings, [](const QList<QQmlError> &warnings) {
      for (const QQmlError &warning : warnings)
        ADD_FAILURE() << "QML warning: " << warning.toString().toStdString();
    });
  }
  ~QmlView() {
    m_item.reset();
    m_window.reset();
  }
  QmlView(const QmlView &) = delete;
  QmlView &operator=(const QmlView &) = delete;

  // A file of the module by its folder, e.g. "qml/Main.qml".
  bool loadFile(const QString &modulePath, const QVariantMap &properties = {}) {
    QQmlComponent component(&m_engine, QUrl(QStringLiteral("qrc:/Ostrel/App/") + modulePath));
    return load(component, properties);
  }
  // QML text that imports what it uses (QtQuick, QtQuick.Controls, Ostrel.App).
  bool loadInline(const QByteArray &qml, const QVariantMap &properties = {}) {
    QQmlComponent component(&m_engine);
    component.setData(qml, QUrl(QStringLiteral("qrc:/Ostrel/App/test/Inline.qml")));
    return load(component, properties);
  }

  QQmlEngine &engine() { return m_engine; }
  QQuickWindow *window() const { return m_window.get(); }
  // The loaded item, or the loaded window's content item.
  QQuickItem *item() const {
    if (auto *loaded = qobject_cast<QQuickItem *>(m_item.get()))
      return loaded;
    return m_window ? m_window->contentItem() : nullptr;
  }
  // The first item of that name, searched through the visual tree.
  template <typename T = QQuickItem> T *find(const QString &objectName) const {
    const QList<QQuickItem *> found = findAll(objectName);
    return found.isEmpty() ? nullptr : qobject_cast<T *>(found.first());
  }
  // Every item of that name, in the order the visual tree holds them.
  QList<QQuickItem *> findAll(const QString &objectName) const {
    QList<QQuickItem *> found;
    if (m_window)
      collect(m_window->contentItem(), objectName, found);
    return found;
  }
  // The window's size; the loaded item keeps its own unless it binds to its parent.
  void resize(int width, int height) {
    m_window->resize(width, height);
    QQuickTest::qWaitForPolish(m_window.get());
  }

  // Writes the window to <build>/screenshots/<name>.png once the theme's transition, the
  // running animations that end and the popups' enter and exit transitions have ended, and
  // returns that path, or an empty text (and a failure) when it cannot.
  QString screenshot(const QString &name) const {
    if (!m_window) {
      ADD_FAILURE() << "no window to take " << name.toStdString();
      return {};
    }
    if (!waitUntil(
            [this] {
              return !OstrelThemeColors::instance().transitioning() && !animating(m_window->contentItem()) &&
                     !popupMoving();
            },
            std::chrono::seconds(1)))
      ADD_FAILURE() << "still animating when " << name.toStdString() << " was taken";
    QQuickTest::qWaitForPolish(m_window.get());
    // A canvas that has just appeared paints from the event loop after its first frame (in the
    // app, a frame later): draw one frame and let it paint first, so the picture holds its icons.
    m_window->grabWindow();
    QCoreApplication::processEvents();
    QQuickTest::qWaitForPolish(m_window.get());
    const QImage image = m_window->grabWindow();
    const QDir dir(build_paths::screenshotDir());
    const QString path = dir.filePath(name + QStringLiteral(".png"));
    if (image.isNull() || !QDir().mkpath(dir.path()) || !image.save(path)) {
      ADD_FAILURE() << "screenshot " << path.toStdString() << " could not be written";
      return {};
    }
    return path;
  }

private:
  // Whether a shown popup is still fading in or out: it counts as opened only once its enter
  // transition has ended, and stays visible until its exit transition has. A transition's
  // animations do not report themselves running, so the popup is asked. A shown popup's item
  // stands in the window's overlay whoever owns the popup (a dialog seam, a holder), so the
  // popups are found through their items as well as among the window's and the item's objects.
  bool popupMoving() const {
    QList<QObject *> objects = m_window->findChildren<QObject *>();
    if (m_item)
      objects += m_item->findChildren<QObject *>();
    QList<QQuickItem *> items{m_window->contentItem()};
    while (!items.isEmpty()) {
      QQuickItem *item = items.takeLast();
      if (item->parent())
        objects.append(item->parent());
      items += item->childItems();
    }
    return std::any_of(objects.cbegin(), objects.cend(), [](const QObject *object) {
      return object->inherits("QQuickPopup") && object->property("visible").toBool() &&
             !object->property("opened").toBool();
    });
  }
  // Whether an animation that ends (not a spinner's endless one) runs in the item, its
  // non-visual objects or the items below it.
  static bool animating(QObject *object) {
    if (object->inherits("QQuickAbstractAnimation") && object->property("running").toBool() &&
        object->property("loops").toInt() > 0) // Animation.Infinite is below 0
      return true;
    for (QObject *child : object->children())
      if (!qobject_cast<QQuickItem *>(child) && animating(child))
        return true;
    if (auto *item = qobject_cast<QQuickItem *>(object))
      for (QQuickItem *child : item->childItems())
        if (animating(child))
          return true;
    return false;
  }

  static void collect(QQuickItem *item, const QString &objectName, QList<QQuickItem *> &found) {
    if (item->objectName() == objectName)
      found.append(item);
    for (QQuickItem *child : item->childItems())
      collect(child, objectName, found);
  }

  bool load(QQmlComponent &component, const QVariantMap &properties) {
    // A failed component crashes createWithInitialProperties: check it first.
    if (!component.isReady()) {
      ADD_FAILURE() << "QML did not load: " << component.errorString().toStdString();
      return false;
    }
    if (!ensureWindow())
      return false;
    std::unique_ptr<QObject> object(component.beginCreate(m_engine.rootContext()));
    if (!object) {
      ADD_FAILURE() << "QML was not created: " << component.errorString().toStdString();
      return false;
    }
    component.setInitialProperties(object.get(), properties);
    if (auto *window = qobject_cast<QQuickWindow *>(object.get())) {
      component.completeCreate();
      object.release();
      m_window.reset(window);
    } else if (auto *item = qobject_cast<QQuickItem *>(object.get())) {
      item->setParentItem(m_window->contentItem());
      component.completeCreate();
      m_item = std::move(object);
    } else {
      component.completeCreate();
      ADD_FAILURE() << "QML root is neither an item nor a window";
      return false;
    }
    m_window->show();
    if (!QTest::qWaitForWindowExposed(m_window.get())) {
      ADD_FAILURE() << "the window was not exposed";
      return false;
    }
    return true;
  }

  bool ensureWindow() {
    if (m_window)
      return true;
    QQmlComponent component(&m_engine, QUrl(QStringLiteral("qrc:/Ostrel/App/kit/qml/AppWindow.qml")));
    m_window.reset(qobject_cast<QQuickWindow *>(component.create()));
    if (!m_window) {
      ADD_FAILURE() << "AppWindow did not load: " << component.errorString().toStdString();
      return false;
    }
    m_window->resize(640, 400);
    return true;
  }

  QQmlEngine m_engine;
  std::unique_ptr<QQuickWindow> m_window;
  std::unique_ptr<QObject> m_item;
};

// Types the text into the window's focused item, one key press and release per character.
inline void typeText(QQuickWindow *window, const QString &text) {
  for (const QChar c : text) {
    const int key = c.toUpper().unicode();
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(c));
    QCoreApplication::sendEvent(window, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, QString(c));
    QCoreApplication::sendEvent(window, &release);
  }
}

// Presses the mouse at the item's left edge, drags it across to its right edge at mid-height and
// lets go: a selection of the whole line of a text.
inline void dragAcross(QQuickWindow *window, const QQuickItem *item) {
  const QPoint from = item->mapToScene(QPointF(1, item->height() / 2)).toPoint();
  const QPoint to = item->mapToScene(QPointF(item->width() - 1, item->height() / 2)).toPoint();
  QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, from);
  for (int step = 1; step <= 8; ++step)
    QTest::mouseMove(window, from + (to - from) * step / 8);
  QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, to);
}

} // namespace ostrel::test
