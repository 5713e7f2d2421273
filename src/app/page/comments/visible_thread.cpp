/*
 * Router changes, a new task id and a new page index all end in one yes-or-no answer, and only a
 * change of that answer adds the task to the shared open threads or removes it, so adds and
 * removes stay paired.
 */
#include "app/page/comments/visible_thread.h"

#include "app/live/open_threads.h"
#include "app/nav/router.h"

namespace ostrel {

VisibleThread::VisibleThread(QObject *parent)
    : VisibleThread(Router::instance(), OpenThreads::instance(), parent) {}

VisibleThread::VisibleThread(Router &router, OpenThreads &threads, QObject *parent)
    : QObject(parent), m_router(router), m_threads(threads) {
  connect(&m_router, &Router::pushed, this, &VisibleThread::update);
  connect(&m_router, &Router::popped, this, &VisibleThread::update);
  connect(&m_router, &Router::rebuilt, this, &VisibleThread::update);
}

VisibleThread::~VisibleThread() {
  if (m_open)
    m_threads.remove(m_taskId);
}

void VisibleThread::setTaskId(const QString &taskId) {
  if (taskId == m_taskId)
    return;
  // Closing comes before the new id is stored because the removal uses m_taskId; in the other
  // order the new id would be removed and the old one left behind.
  setOpen(false);
  m_taskId = taskId;
  update();
  emit taskIdChanged();
}

void VisibleThread::setRouteIndex(int index) {
  if (index == m_routeIndex)
    return;
  setOpen(false);
  m_routeIndex = index;
  update();
  emit routeIndexChanged();
}

void VisibleThread::update() {
  setOpen(!m_taskId.isEmpty() && m_routeIndex >= 0 && m_routeIndex == m_router.pages().size() - 1);
}

void VisibleThread::setOpen(bool open) {
  if (open == m_open)
    return;
  m_open = open;
  if (m_open)
    m_threads.add(m_taskId);
  else
    m_threads.remove(m_taskId);
  emit openChanged();
}

} // namespace ostrel
