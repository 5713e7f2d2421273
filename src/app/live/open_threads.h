#pragma once

#include <QSet>
#include <QString>

namespace ostrel {

// The task ids whose comment thread is on screen: the comment thread adds its task while it is
// shown and removes it after; the comment banners stay quiet for those tasks.
class OpenThreads {
public:
  static OpenThreads &instance();

  void add(const QString &taskId) { m_taskIds.insert(taskId); }
  void remove(const QString &taskId) { m_taskIds.remove(taskId); }
  bool contains(const QString &taskId) const { return m_taskIds.contains(taskId); }

private:
  QSet<QString> m_taskIds;
};

} // namespace ostrel
