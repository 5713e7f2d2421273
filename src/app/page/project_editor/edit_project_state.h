#pragma once

#include "shared/model/views.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace ostrel {

// One participant row of the project form.
struct ParticipantView {
  Q_GADGET
  Q_PROPERTY(QString memberId READ memberId)
  Q_PROPERTY(QString email MEMBER email)
  Q_PROPERTY(QString shownName READ shownName)
  Q_PROPERTY(bool hasName READ hasName)
  Q_PROPERTY(QString avatarLetter READ avatarLetter)
  Q_PROPERTY(QString role READ roleName)
  Q_PROPERTY(bool registered MEMBER registered)
  Q_PROPERTY(bool bot MEMBER bot)

public:
  // None for a person who has no account yet.
  std::optional<QString> id;
  // Identifies the row within the form.
  QString email;
  std::optional<QString> name;
  ProjectRoleType role = ProjectRoleType::employee;
  // A member who came with the project: the account's flag; a row entered in the form: whether
  // an account was found.
  bool registered = false;
  bool bot = false;
  // Entered by e-mail in this form and to be invited.
  bool human = false;

  ParticipantView updateRole(ProjectRoleType newRole) const;
  // The trimmed name when there is one, else the e-mail.
  QString shownName() const;
  bool hasName() const;
  // The shown name's first character in upper case, "?" for none.
  QString avatarLetter() const;
  QString roleName() const { return projectRoleTypeName(role); }
  QString memberId() const { return id.value_or(QString()); }

  bool operator==(const ParticipantView &) const = default;
};

// The form's data; every change makes a new value.
struct EditProjectData {
  QString key;
  QString name;
  // The rows shown, in order.
  QList<ParticipantView> participants;
  // Added in the form or with a changed role; at most one per e-mail.
  QList<ParticipantView> changedParticipants;
  // Ids of participants removed in the form.
  QStringList deletedIds;
  // What the add-member field holds.
  QString emailPrefix;
  // Changes whenever a participant is added, so that the add-member field starts empty again.
  int fieldKey = 0;

  bool isValidName() const;
  // The add-member text is not blank and is no shown participant's e-mail.
  bool isValidNewParticipant() const;
  // Appends the row to the shown and the changed ones, takes its id off the deleted ones and
  // empties the add-member field.
  EditProjectData withParticipant(const ParticipantView &participant) const;
  EditProjectData withoutParticipant(int index) const;
  EditProjectData withRole(int index, ProjectRoleType role) const;
};

// The form's state: the data (none until loaded), the users offered in the add-member field,
// the account's project keys, the key and the members the project had when the form opened
// and the viewer.
struct EditProjectState {
  std::optional<EditProjectData> data;
  QList<OstrelUser> candidates;
  QSet<QString> existingKeys;
  std::optional<QString> originalKey;
  QList<ParticipantView> originalParticipants;
  QString selfId;

  // The member the project had when the form opened whose e-mail is the trimmed text and who
  // is no longer shown: adding that e-mail again brings the member back as it was, with its id,
  // so that the id leaves the deleted ones and nobody is invited.
  std::optional<ParticipantView> removedMember(const QString &text) const;

  // The key field's error text, none for a blank key or the original one.
  std::optional<QString> keyError(const QString &key) const;
  // Another project of the account has the key.
  bool isKeyTaken(const QString &key) const;
  bool isKeyInvalidForSave(const QString &key) const;
  // Loaded, a name, an empty add-member field and a key fit to save.
  bool canSave() const;
};

// The candidate the add-member text names: one whose e-mail is the trimmed text, else the one
// candidate whose trimmed name is the text without a leading "🤖" and its white space.
std::optional<OstrelUser> resolveNativeParticipant(const QString &text, const QList<OstrelUser> &candidates);
// The candidates whose id is not among the rows nor the deleted ids.
QList<OstrelUser> clearParticipants(const QList<OstrelUser> &candidates, const EditProjectData &data);

// The changed participants as a save sends them: the people to invite and the others.
struct SubmitParticipants {
  QList<ParticipantEdit> invited;
  QList<ParticipantEdit> edited;
};
SubmitParticipants splitParticipantsForSubmit(const QList<ParticipantView> &changed);

} // namespace ostrel
