#pragma once

#include "app/kit/feedback.h"
#include "app/kit/screen_holder.h"
#include "app/kit/user_selection.h"
#include "app/page/project_editor/edit_project_state.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>

namespace ostrel {

class LocalMode;
class Ostrel;
class OstrelApi;
class SaveButtonHolder;
class SyncService;

// What the project editor and the project info read and drive; every reference outlives the
// holder.
struct EditProjectParts {
  // Its open replica holds the account's project keys.
  LocalMode &localMode;
  // The data API object of each call.
  std::function<OstrelApi &()> api;
  // The REST client: looking a person up and inviting go to the service even in local mode.
  std::function<Ostrel &()> cloud;
  // Pushed to before invitations, so that the service knows the project change first.
  std::function<SyncService &()> sync;
  Feedback &feedback;
};

// The state of the project form, for a new project (no id) or an existing one, and of the
// project info over the same data: loading, the name, key and participants edited, adding a
// member, Save and Leave. QML draws it; `someEdit` marks the host's unsaved changes.
class EditProjectHolder : public ScreenHolder {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString projectId READ projectId WRITE setProjectId NOTIFY projectIdChanged)
  Q_PROPERTY(bool isNew READ isNew NOTIFY projectIdChanged)
  Q_PROPERTY(bool loaded READ loaded NOTIFY stateChanged)
  Q_PROPERTY(QString name READ name NOTIFY stateChanged)
  Q_PROPERTY(QString key READ key NOTIFY stateChanged)
  Q_PROPERTY(QString keyError READ keyError NOTIFY stateChanged)
  Q_PROPERTY(QVariantList participants READ participantItems NOTIFY stateChanged)
  Q_PROPERTY(QString emailPrefix READ emailPrefix NOTIFY stateChanged)
  Q_PROPERTY(int fieldKey READ fieldKey NOTIFY stateChanged)
  Q_PROPERTY(bool canAddParticipant READ canAddParticipant NOTIFY stateChanged)
  Q_PROPERTY(bool canSave READ canSave NOTIFY stateChanged)
  Q_PROPERTY(bool canLeave READ canLeave NOTIFY stateChanged)
  Q_PROPERTY(QString selfId READ selfId NOTIFY stateChanged)
  Q_PROPERTY(QString exampleLink READ exampleLink CONSTANT)
  Q_PROPERTY(ostrel::UserSelection *memberSelection READ memberSelection CONSTANT)

public:
  // QML's: over the app's local mode, data API, REST client, sync and overlay.
  explicit EditProjectHolder(QObject *parent = nullptr);
  explicit EditProjectHolder(EditProjectParts parts, QObject *parent = nullptr);
  ~EditProjectHolder() override { close(); }

  const QString &projectId() const { return m_projectId; }
  // Set once, before the start.
  void setProjectId(const QString &projectId);
  bool isNew() const { return m_projectId.isEmpty(); }
  const EditProjectState &state() const { return m_state; }
  bool loaded() const { return m_state.data.has_value(); }
  QString name() const;
  QString key() const;
  QString keyError() const;
  QVariantList participantItems() const;
  QString emailPrefix() const;
  int fieldKey() const;
  bool canAddParticipant() const;
  bool canSave() const { return m_state.canSave(); }
  bool canLeave() const { return loaded() && !m_state.selfId.isEmpty(); }
  const QString &selfId() const { return m_state.selfId; }
  // The service's public web address with "/XXX-123": what a task link will look like.
  QString exampleLink() const;
  UserSelection *memberSelection() { return &m_memberSelection; }

  // The editor opens: the form, then the candidate members, through the failure alert.
  Q_INVOKABLE void startEditor();
  // The info opens: the form only.
  Q_INVOKABLE void startInfo();

  Q_INVOKABLE void updateName(const QString &text);
  Q_INVOKABLE void updateKey(const QString &text);
  Q_INVOKABLE void updateEmailPrefix(const QString &text);
  Q_INVOKABLE void removeParticipant(int index);
  // role: "lead" or "employee".
  Q_INVOKABLE void changeParticipantRole(int index, const QString &role);
  // The add tile: newUser through the failure alert.
  Q_INVOKABLE void addMember();
  // Save: the button's spinner runs while save runs.
  Q_INVOKABLE void submit(ostrel::SaveButtonHolder *button);
  // "Выйти из проекта": asks, then leaves.
  Q_INVOKABLE void leave();

  QCoro::Task<> fetchProject();
  QCoro::Task<> fetchPossibleParticipants();
  // Adds the member the add-member text names: a candidate, else a person looked up by e-mail.
  QCoro::Task<> newUser();
  // Creates or edits the project, then invites the people entered by e-mail, one at a time
  // after the sync has pushed the project change; `saved` follows.
  QCoro::Task<> save();
  // Removes the viewer from the project as it stands now; `left` follows.
  QCoro::Task<> leaveProject();

signals:
  void projectIdChanged();
  void stateChanged();
  // Every change the user makes, even one that changes nothing.
  void someEdit();
  void saved();
  void left();

private:
  // The state with `data`, its candidates narrowed to those not in the form: they only narrow
  // while the form is open.
  static EditProjectState withData(EditProjectState state, EditProjectData data);
  void updateState(EditProjectData data);
  void emitIfAlive(EditProjectState next);
  // The change of a loaded form: someEdit first, then the new data; nothing before the load.
  void edit(const std::function<EditProjectData(const EditProjectData &)> &change);
  void start(bool withCandidates);

  EditProjectParts m_parts;
  QString m_projectId;
  EditProjectState m_state;
  UserSelection m_memberSelection;
};

} // namespace ostrel
