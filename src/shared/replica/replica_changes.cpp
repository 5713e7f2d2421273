#include "shared/replica/replica_changes.h"

#include <QLatin1StringView>

#include <algorithm>

namespace ostrel {

ReplicaChanges::ReplicaChanges(std::vector<Op> ops)
    : m_ops(std::make_shared<const std::vector<Op>>(std::move(ops))) {}

const std::vector<Op> &ReplicaChanges::ops() const {
  static const std::vector<Op> none;
  return m_ops ? *m_ops : none;
}

bool ReplicaChanges::contains(std::string_view opType) const {
  const QLatin1StringView type(opType.data(), qsizetype(opType.size()));
  return std::ranges::any_of(ops(), [&](const Op &op) { return op.opType == type; });
}

} // namespace ostrel
