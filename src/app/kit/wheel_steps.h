#pragma once

#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQml/qqmlregistration.h>

namespace ostrel {

// Turns a wheel of numbers (a Tumbler, or any item with `currentIndex`, `count` and `wrap`) one
// number per notch of the mouse wheel over it, a touchpad's fractions of a notch added up, around
// the end when it wraps. It listens on the item's window ahead of the popups' overlay: on Qt 6.4
// the overlay takes every wheel event over a popup opened above a modal dialog, so the item, and
// any handler inside it, never sees one.
class WheelSteps : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QQuickItem *target READ target WRITE setTarget NOTIFY targetChanged)

public:
  // The angle of one notch of a mouse wheel, in eighths of a degree.
  static constexpr int kNotch = 120;

  explicit WheelSteps(QObject *parent = nullptr);
  ~WheelSteps() override;

  QQuickItem *target() const { return m_target; }
  void setTarget(QQuickItem *target);

signals:
  void targetChanged();

protected:
  bool eventFilter(QObject *watched, QEvent *event) override;

private:
  // Listens on the target's window, as the last filter installed, which runs first.
  void listen();
  bool isUnder(QPointF scenePosition) const;
  // Moves the target by that many numbers, forward for a positive count.
  void step(int numbers);

  QPointer<QQuickItem> m_target;
  QPointer<QQuickWindow> m_window;
  QMetaObject::Connection m_windowChange;
  QMetaObject::Connection m_visibleChange;
  // The part of a notch turned so far, in the direction last turned.
  int m_turned = 0;
};

} // namespace ostrel
