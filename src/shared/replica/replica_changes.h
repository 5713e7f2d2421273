#pragma once

#include "shared/replica/ops.h"

#include <QMetaType>
#include <QString>
#include <QtGlobal>

#include <memory>
#include <string_view>
#include <vector>

namespace ostrel {

// What one write of the replica changed, announced once after its commit: a local operation, a
// pulled page or the task numbers the service assigned. Copies share the operations, so a page
// costs one copy whatever the number of listeners.
class ReplicaChanges {
public:
  ReplicaChanges() = default;
  explicit ReplicaChanges(std::vector<Op> ops);

  // The operations that changed their rows, in the order they were applied.
  const std::vector<Op> &ops() const;
  qsizetype size() const { return qsizetype(ops().size()); }
  bool isEmpty() const { return ops().empty(); }
  // Whether one of the operations has this op type.
  bool contains(std::string_view opType) const;

private:
  std::shared_ptr<const std::vector<Op>> m_ops;
};

} // namespace ostrel

Q_DECLARE_METATYPE(ostrel::ReplicaChanges)
