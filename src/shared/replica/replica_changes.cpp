/*
 * Builds what a write reports to its listeners: a project set that can widen to every project but
 * not narrow again, and an immutable operation list kept with that set behind one shared pointer.
 */
#include "shared/replica/replica_changes.h"

#include <QLatin1StringView>

#include <algorithm>

namespace ostrel {

ChangedProjects ChangedProjects::every() {
  ChangedProjects all;
  all.addEvery();
  return all;
}

void ChangedProjects::add(const QString &projectId) {
  if (!m_every)
    m_ids.insert(projectId);
}

void ChangedProjects::addEvery() {
  // From here on add() ignores ids, so ids() stays empty.
  m_every = true;
  m_ids.clear();
}

void ChangedProjects::merge(const ChangedProjects &other) {
  if (other.m_every)
    addEvery();
  else if (!m_every)
    m_ids.unite(other.m_ids);
}

ReplicaChanges::ReplicaChanges(std::vector<Op> ops, ChangedProjects projects)
    : m_shared(std::make_shared<const Shared>(Shared{std::move(ops), std::move(projects)})) {}

const std::vector<Op> &ReplicaChanges::ops() const {
  // A default-constructed object has no shared block; the static list keeps the returned reference
  // valid.
  static const std::vector<Op> none;
  return m_shared ? m_shared->ops : none;
}

const ChangedProjects &ReplicaChanges::projects() const {
  // An empty stream names nothing.
  static const ChangedProjects none;
  return m_shared ? m_shared->projects : none;
}

bool ReplicaChanges::contains(std::string_view opType) const {
  const QLatin1StringView type(opType.data(), qsizetype(opType.size()));
  return std::ranges::any_of(ops(), [&](const Op &op) { return op.opType == type; });
}

} // namespace ostrel
