#pragma once

#include "shared/replica/ops.h"

#include <QMetaType>
#include <QSet>
#include <QString>
#include <QtGlobal>

#include <memory>
#include <string_view>
#include <vector>

namespace ostrel {

// The projects whose contents one write changed: their tasks, or the comments, likes,
// attachments and read marks of their tasks. Every project when the write changed what any of
// them may show: a project itself, a member, a role or the account's unread epoch, or when it
// could not be told.
class ChangedProjects {
public:
  static ChangedProjects every();

  void add(const QString &projectId);
  void addEvery();
  void merge(const ChangedProjects &other);

  bool isEvery() const { return m_every; }
  bool isEmpty() const { return !m_every && m_ids.isEmpty(); }
  // The named projects; empty when every project changed.
  const QSet<QString> &ids() const { return m_ids; }
  bool contains(const QString &projectId) const { return m_every || m_ids.contains(projectId); }

private:
  bool m_every = false;
  QSet<QString> m_ids;
};

// What one write of the replica changed, announced once after its commit: a local operation, a
// pulled page or the task numbers the service assigned. Copies share the operations, so a page
// costs one copy whatever the number of listeners.
class ReplicaChanges {
public:
  ReplicaChanges() = default;
  // Without `projects`, the operations may have changed every project.
  explicit ReplicaChanges(std::vector<Op> ops, ChangedProjects projects = ChangedProjects::every());

  // The operations that changed their rows, in the order they were applied.
  const std::vector<Op> &ops() const;
  qsizetype size() const { return qsizetype(ops().size()); }
  bool isEmpty() const { return ops().empty(); }
  // Whether one of the operations has this op type.
  bool contains(std::string_view opType) const;
  // The projects the operations changed.
  const ChangedProjects &projects() const;

private:
  struct Shared {
    std::vector<Op> ops;
    ChangedProjects projects;
  };
  std::shared_ptr<const Shared> m_shared;
};

} // namespace ostrel

Q_DECLARE_METATYPE(ostrel::ReplicaChanges)
