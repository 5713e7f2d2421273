/*
 * Feeds the bots list to a view and compares each new list with the shown one to choose between a
 * reset and single row updates.
 */
#include "app/page/bots/agent_entries_model.h"

#include <algorithm>

namespace ostrel {

namespace {

// Whether two rows stand for the same header or the same bot's tile.
bool sameLine(const AgentEntry &a, const AgentEntry &b) {
  // Texts, presence and battery are left out on purpose: a change in them alone must not cause a
  // reset.
  return a.header == b.header && a.noDevice == b.noDevice && a.deviceId == b.deviceId &&
         a.agentId == b.agentId;
}

} // namespace

int AgentEntriesModel::rowCount(const QModelIndex &parent) const {
  return parent.isValid() ? 0 : int(m_entries.size());
}

QVariant AgentEntriesModel::data(const QModelIndex &index, int role) const {
  if (!index.isValid() || index.row() >= m_entries.size())
    return {};
  const AgentEntry &entry = m_entries.at(index.row());
  switch (role) {
  case EntryRole:
    return QVariant::fromValue(entry);
  case HeaderRole:
    return entry.header;
  default:
    return {};
  }
}

QHash<int, QByteArray> AgentEntriesModel::roleNames() const {
  return {{EntryRole, "entry"}, {HeaderRole, "header"}};
}

void AgentEntriesModel::setEntries(QList<AgentEntry> entries) {
  // Lists of different lengths are unequal too, so the loop below can use one row number for both.
  if (!std::ranges::equal(entries, m_entries, sameLine)) {
    beginResetModel();
    m_entries = std::move(entries);
    endResetModel();
    return;
  }
  for (qsizetype row = 0; row < entries.size(); ++row) {
    if (entries[row] == m_entries[row])
      continue;
    m_entries[row] = std::move(entries[row]);
    // HeaderRole is not named, as sameLine has already found the header flags equal.
    emit dataChanged(index(int(row)), index(int(row)), {EntryRole});
  }
}

} // namespace ostrel
