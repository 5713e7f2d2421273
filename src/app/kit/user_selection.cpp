/*
 * Keeps the text of a search field over users and, as list rows, the candidates that match it. A
 * change of text or candidates goes through `suggestFor`, which rebuilds the rows; `edit` and
 * `choose` then report by callback, while `setCandidates` and `reset` call none. The selection is
 * held apart as an id that only `setSelected` changes, so the callbacks' owner has to pass a
 * choice back for `selectedText` to follow.
 */
#include "app/kit/user_selection.h"

#include <algorithm>

namespace ostrel {

QString userSuggestionLabel(const OstrelUser &user, const OwnerNameLookup &ownerName) {
  if (!user.owner_id)
    return user.toNameWithEmailString();
  return displayName(user, user.email, ownerName);
}

QList<OstrelUser> userSuggestions(const QList<OstrelUser> &candidates, const QString &text) {
  QList<OstrelUser> found;
  std::ranges::copy_if(candidates, std::back_inserter(found),
                       [&](const OstrelUser &user) { return user.matches(text); });
  return found;
}

UserSelection::UserSelection(UserSelectionCallbacks callbacks, QObject *parent)
    : QAbstractListModel(parent), m_callbacks(std::move(callbacks)) {}

// The old name is read before the move: the selected id may gain, lose or change its name with the
// new list.
void UserSelection::setCandidates(QList<OstrelUser> candidates) {
  const QString shown = selectedText();
  m_candidates = std::move(candidates);
  suggestFor(m_text);
  if (selectedText() != shown)
    emit selectedChanged();
}

void UserSelection::setSelected(const std::optional<QString> &userId) {
  if (m_selectedId == userId)
    return;
  m_selectedId = userId;
  emit selectedChanged();
}

QString UserSelection::selectedText() const {
  if (!m_selectedId)
    return {};
  const auto found = std::ranges::find(m_candidates, *m_selectedId, &OstrelUser::id);
  return found == m_candidates.cend() ? QString() : shownName(*found);
}

// Blank text is tested before the single match, so clearing the field reports none even if one
// suggestion is left.
void UserSelection::edit(const QString &text) {
  suggestFor(text);
  if (text.trimmed().isEmpty()) {
    m_callbacks.selected(std::nullopt);
    return;
  }
  if (m_suggestions.size() == 1) {
    m_callbacks.selected(m_suggestions.constFirst());
    return;
  }
  m_callbacks.typed(text);
}

QString UserSelection::choose(int row) {
  if (row < 0 || row >= m_suggestions.size())
    return m_text;
  // Copied: the callback may replace the candidates and so the suggestions.
  const OstrelUser user = m_suggestions.at(row);
  // Set before the callback, so that candidates replaced during it are matched against the chosen
  // name.
  suggestFor(shownName(user));
  m_callbacks.selected(user);
  return m_text;
}

QString UserSelection::reset() {
  suggestFor(selectedText());
  return m_text;
}

// `countChanged` waits until the reset has ended, when rows and count agree again.
void UserSelection::suggestFor(const QString &text) {
  m_text = text;
  const int before = count();
  beginResetModel();
  m_suggestions = userSuggestions(m_candidates, text);
  endResetModel();
  if (count() != before)
    emit countChanged();
}

// The empty extra part leaves out the e-mail that the suggestion's label carries.
QString UserSelection::shownName(const OstrelUser &user) const {
  return displayName(user, {}, m_callbacks.ownerName);
}

int UserSelection::rowCount(const QModelIndex &parent) const {
  return parent.isValid() ? 0 : count();
}

QVariant UserSelection::data(const QModelIndex &index, int role) const {
  if (!index.isValid() || index.row() >= m_suggestions.size())
    return {};
  const OstrelUser &user = m_suggestions.at(index.row());
  switch (role) {
  case UserIdRole:
    return user.id;
  case EmailRole:
    return user.email;
  case LabelRole:
    return userSuggestionLabel(user, m_callbacks.ownerName);
  default:
    return {};
  }
}

QHash<int, QByteArray> UserSelection::roleNames() const {
  return {{UserIdRole, "userId"}, {EmailRole, "email"}, {LabelRole, "label"}};
}

} // namespace ostrel
