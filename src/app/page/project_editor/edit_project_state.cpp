/*
 * Holds the rules of the project form as functions without side effects: each change copies the
 * data and returns the new value. The shown rows, the changed rows and the deleted ids move
 * together, so that a save can send just the differences. Rows are matched by e-mail and accounts
 * by id. The checks for the key and for saving read the same state, and the free functions match,
 * filter and split people for the holder.
 */
#include "app/page/project_editor/edit_project_state.h"

#include "app/l10n/app_localizations.h"
#include "shared/utils/task_key.h"

#include <algorithm>

namespace ostrel {

namespace {

bool isBlank(const QString &text) {
  return text.trimmed().isEmpty();
}

} // namespace

ParticipantView ParticipantView::updateRole(ProjectRoleType newRole) const {
  ParticipantView copy = *this;
  copy.role = newRole;
  return copy;
}

bool ParticipantView::hasName() const {
  return name && !isBlank(*name);
}

QString ParticipantView::shownName() const {
  return hasName() ? name->trimmed() : email;
}

QString ParticipantView::avatarLetter() const {
  const QString shown = shownName();
  if (shown.isEmpty())
    return QStringLiteral("?");
  // A whole code point, so that a letter outside the basic plane stays whole.
  const int length = shown.at(0).isHighSurrogate() && shown.size() > 1 ? 2 : 1;
  return shown.left(length).toUpper();
}

bool EditProjectData::isValidName() const {
  return !isBlank(name);
}

bool EditProjectData::isValidNewParticipant() const {
  const QString trimmed = emailPrefix.trimmed();
  return !trimmed.isEmpty() && std::ranges::none_of(participants, [&](const ParticipantView &participant) {
    return participant.email == trimmed;
  });
}

EditProjectData EditProjectData::withParticipant(const ParticipantView &participant) const {
  EditProjectData next = *this;
  next.participants.append(participant);
  // An older changed row with this e-mail gives way to the new one, so a save sends one entry per
  // person.
  next.changedParticipants.removeIf(
      [&](const ParticipantView &row) { return row.email == participant.email; });
  next.changedParticipants.append(participant);
  // Otherwise a save would name the same person both as edited and as deleted.
  if (participant.id)
    next.deletedIds.removeAll(*participant.id);
  next.emailPrefix.clear();
  ++next.fieldKey;
  return next;
}

EditProjectData EditProjectData::withoutParticipant(int index) const {
  EditProjectData next = *this;
  if (index < 0 || index >= participants.size())
    return next;
  const ParticipantView removed = next.participants.takeAt(index);
  // Someone added or given a role in this form must not be sent as changed after the removal.
  next.changedParticipants.removeIf([&](const ParticipantView &row) { return row.email == removed.email; });
  // A row without an id has no account to delete and leaves no trace.
  if (removed.id)
    next.deletedIds.append(*removed.id);
  return next;
}

EditProjectData EditProjectData::withRole(int index, ProjectRoleType role) const {
  EditProjectData next = *this;
  if (index < 0 || index >= participants.size())
    return next;
  const ParticipantView changed = participants.at(index).updateRole(role);
  next.participants[index] = changed;
  // The first role change adds the row, later ones replace it: employee to lead and back leaves
  // one entry, with employee. human is copied along, so a person to invite stays one.
  const auto found = std::ranges::find(next.changedParticipants, changed.email, &ParticipantView::email);
  if (found == next.changedParticipants.end())
    next.changedParticipants.append(changed);
  else
    *found = changed;
  return next;
}

std::optional<QString> EditProjectState::keyError(const QString &key) const {
  // The original key skips every check below, so a project can be saved without touching its key.
  // A blank key has no message here but is stopped by isKeyInvalidForSave.
  if (isBlank(key) || key == originalKey)
    return std::nullopt;
  // Tested before the full check, so that a wrong character is not reported as a wrong length.
  if (!hasProjectKeyAlphabet(key))
    return pick(QStringLiteral("Только цифры и заглавные латинские буквы"),
                QStringLiteral("Only digits and uppercase latin letters"));
  if (!isValidProjectKey(key))
    return pick(QStringLiteral("От 2 до 15 символов"), QStringLiteral("2 to 15 characters"));
  if (isKeyTaken(key))
    return pick(QStringLiteral("Проект с таким ключом уже есть"),
                QStringLiteral("A project with this key already exists"));
  return std::nullopt;
}

// Returns the row as loaded, with its original role, even if the role was changed before the
// removal.
std::optional<ParticipantView> EditProjectState::removedMember(const QString &text) const {
  if (!data)
    return std::nullopt;
  const QString trimmed = text.trimmed();
  const auto found = std::ranges::find(originalParticipants, trimmed, &ParticipantView::email);
  if (trimmed.isEmpty() || found == originalParticipants.cend() ||
      std::ranges::find(data->participants, trimmed, &ParticipantView::email) != data->participants.cend())
    return std::nullopt;
  return *found;
}

bool EditProjectState::isKeyTaken(const QString &key) const {
  return key != originalKey && existingKeys.contains(key);
}

bool EditProjectState::isKeyInvalidForSave(const QString &key) const {
  return isBlank(key) || keyError(key).has_value();
}

bool EditProjectState::canSave() const {
  // The add-member text is not trimmed here: even a single space blocks saving until the field is
  // cleared or the person added.
  return data && data->isValidName() && data->emailPrefix.isEmpty() && !isKeyInvalidForSave(data->key);
}

std::optional<OstrelUser> resolveNativeParticipant(const QString &text, const QList<OstrelUser> &candidates) {
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty())
    return std::nullopt;
  // An e-mail match wins over names, so a user who shares a name can still be chosen by e-mail.
  if (const auto byEmail = std::ranges::find(candidates, trimmed, &OstrelUser::email);
      byEmail != candidates.cend())
    return *byEmail;
  QString name = trimmed;
  // The emoji takes two UTF-16 units, hence its size and not 1: "🤖 Helper" becomes " Helper", then
  // "Helper" after the trim.
  if (name.startsWith(QStringLiteral("🤖")))
    name = name.mid(QStringLiteral("🤖").size());
  name = name.trimmed();
  std::optional<OstrelUser> found;
  for (const OstrelUser &candidate : candidates) {
    if (candidate.name.value_or(QString()).trimmed() != name)
      continue;
    // Two candidates with the same name are ambiguous, so neither is chosen.
    if (found)
      return std::nullopt;
    found = candidate;
  }
  return found;
}

// With candidates u1, u2 and u3, u1 deleted and u2 in a row, only u3 is left. Rows without an id
// exclude nobody, and the order is kept.
QList<OstrelUser> clearParticipants(const QList<OstrelUser> &candidates, const EditProjectData &data) {
  QSet<QString> taken(data.deletedIds.cbegin(), data.deletedIds.cend());
  for (const QList<ParticipantView> *rows : {&data.participants, &data.changedParticipants}) {
    for (const ParticipantView &row : *rows) {
      if (row.id)
        taken.insert(*row.id);
    }
  }
  QList<OstrelUser> left;
  std::ranges::copy_if(candidates, std::back_inserter(left),
                       [&](const OstrelUser &user) { return !taken.contains(user.id); });
  return left;
}

SubmitParticipants splitParticipantsForSubmit(const QList<ParticipantView> &changed) {
  SubmitParticipants split;
  for (const ParticipantView &row : changed)
    (row.human ? split.invited : split.edited).append(ParticipantEdit{row.email, row.role});
  return split;
}

} // namespace ostrel
