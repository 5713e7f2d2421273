#include "app/kit/wheel_steps.h"

#include <QWheelEvent>

#include <algorithm>

namespace ostrel {

WheelSteps::WheelSteps(QObject *parent) : QObject(parent) {}

WheelSteps::~WheelSteps() {
  if (m_window)
    m_window->removeEventFilter(this);
}

void WheelSteps::setTarget(QQuickItem *target) {
  if (target == m_target)
    return;
  disconnect(m_windowChange);
  disconnect(m_visibleChange);
  m_target = target;
  m_turned = 0;
  if (m_target) {
    m_windowChange = connect(m_target, &QQuickItem::windowChanged, this, &WheelSteps::listen);
    // The overlay is made with the first popup of its window, which may come after the target:
    // each showing puts this filter ahead of it again.
    m_visibleChange = connect(m_target, &QQuickItem::visibleChanged, this, [this] {
      m_turned = 0;
      if (m_target && m_target->isVisible())
        listen();
    });
  }
  listen();
  emit targetChanged();
}

void WheelSteps::listen() {
  QQuickWindow *window = m_target ? m_target->window() : nullptr;
  if (m_window && m_window != window)
    m_window->removeEventFilter(this);
  m_window = window;
  // Installed again, a filter moves to the front.
  if (m_window)
    m_window->installEventFilter(this);
}

bool WheelSteps::eventFilter(QObject *watched, QEvent *event) {
  if (event->type() != QEvent::Wheel || watched != m_window)
    return false;
  const auto *wheel = static_cast<QWheelEvent *>(event);
  const int angle = wheel->angleDelta().y();
  if (angle == 0 || !isUnder(wheel->position()))
    return false;
  if ((angle > 0) != (m_turned > 0))
    m_turned = 0;
  m_turned += angle;
  const int notches = m_turned / kNotch;
  m_turned -= notches * kNotch;
  // Turned down, the wheel shows the numbers after the current one.
  if (notches != 0)
    step(-notches);
  event->accept();
  return true;
}

bool WheelSteps::isUnder(QPointF scenePosition) const {
  if (!m_target || !m_target->isVisible() || !m_target->isEnabled())
    return false;
  return m_target->contains(m_target->mapFromScene(scenePosition));
}

void WheelSteps::step(int numbers) {
  const int count = m_target->property("count").toInt();
  if (count <= 0)
    return;
  const int next = m_target->property("currentIndex").toInt() + numbers;
  const int index =
      m_target->property("wrap").toBool() ? ((next % count) + count) % count : std::clamp(next, 0, count - 1);
  m_target->setProperty("currentIndex", index);
}

} // namespace ostrel
