/*
 * Animates the dots after a text with a timer that runs only while the holder is started, running
 * and not closed. start() and setRunning() may come in either order, since both let updateTimer()
 * weigh all three flags.
 */
#include "app/kit/dots_holder.h"

namespace ostrel {
namespace {

std::chrono::milliseconds g_defaultStep = DotsHolder::kDotStep;

} // namespace

void DotsHolder::setDefaultStep(std::chrono::milliseconds step) {
  g_defaultStep = step;
}

std::chrono::milliseconds DotsHolder::defaultStep() {
  return g_defaultStep;
}

DotsHolder::DotsHolder(std::chrono::milliseconds step, QObject *parent) : QObject(parent) {
  m_timer.setInterval(step);
  connect(&m_timer, &QTimer::timeout, this, &DotsHolder::step);
}

void DotsHolder::start() {
  if (m_closed)
    return;
  m_started = true;
  updateTimer();
}

void DotsHolder::close() {
  m_closed = true;
  m_timer.stop();
}

void DotsHolder::setText(const QString &text) {
  if (m_closed || text == m_text)
    return;
  m_text = text;
  emit changed();
}

void DotsHolder::setRunning(bool running) {
  if (m_closed || running == m_running)
    return;
  m_running = running;
  // Reset both ways: stopping removes the dots, and running again begins with none.
  m_dotCount = 0;
  updateTimer();
  emit changed();
}

void DotsHolder::step() {
  if (m_closed)
    return;
  // Goes 0, 1, 2, 3 and then (3 + 1) % 4 = 0.
  m_dotCount = (m_dotCount + 1) % 4;
  emit changed();
}

void DotsHolder::updateTimer() {
  if (m_started && m_running && !m_closed)
    m_timer.start();
  else
    m_timer.stop();
}

} // namespace ostrel
