/*
 * Runs the project form from loading to saving or leaving. The coroutines hold a QPointer to the
 * holder and check it, with isClosed, before touching the holder again after a wait. Field changes
 * go through edit, which derives a new data value from the current one; newUser does the same once
 * it knows whom the text names. Every new state reaches m_state through emitIfAlive, which also
 * passes the candidates to the selection and signals QML. The project id has to be set before a
 * start, since it decides between a new and an existing project.
 */
#include "app/page/project_editor/edit_project_holder.h"

#include "app/cloud_ostrel.h"
#include "app/current_ostrel.h"
#include "app/kit/alert_if_fail.h"
#include "app/kit/app_overlay.h"
#include "app/kit/save_button_holder.h"
#include "app/l10n/app_localizations.h"
#include "app/local/local_mode.h"
#include "app/local/sync_service.h"
#include "shared/ostrel.h"
#include "shared/utils/public_web.h"

#include <QPointer>

namespace ostrel {

namespace {

// human stays false, so a role change of an existing member is sent as an edit and not as an
// invitation.
ParticipantView participantOf(const UserRole &role) {
  return ParticipantView{.id = role.user.id,
                         .email = role.user.email,
                         .name = role.user.name,
                         .role = role.role_type,
                         .registered = role.user.registered,
                         .bot = role.user.owner_id.has_value()};
}

// A row entered in the form: the found user, else the bare e-mail typed.
ParticipantView enterParticipant(const std::optional<OstrelUser> &user, const QString &typedEmail,
                                 bool human) {
  // No id and registered false: nobody was found for the e-mail. The role stays the default,
  // employee, here and below.
  if (!user)
    return ParticipantView{.email = typedEmail, .human = human};
  return ParticipantView{.id = user->id,
                         .email = user->email,
                         .name = user->name,
                         .registered = true,
                         .bot = user->owner_id.has_value(),
                         .human = human};
}

} // namespace

// The API, the REST client and the sync are wrapped in functions, so they are resolved at each
// use; the local mode and the overlay are bound once, here.
EditProjectHolder::EditProjectHolder(QObject *parent)
    : EditProjectHolder(EditProjectParts{
                            .localMode = LocalMode::instance(),
                            .api = []() -> OstrelApi & { return ostrel(); },
                            .cloud = []() -> Ostrel & { return cloudOstrel(); },
                            .sync = []() -> SyncService & { return SyncService::instance(); },
                            .feedback = AppOverlay::instance(),
                        },
                        parent) {}

EditProjectHolder::EditProjectHolder(EditProjectParts parts, QObject *parent)
    : ScreenHolder(parent), m_parts(std::move(parts)),
      m_memberSelection(UserSelectionCallbacks{
          .selected =
              [this](const std::optional<OstrelUser> &user) {
                // Picking a user writes the e-mail into the add-member text, which newUser later
                // resolves back to that candidate; clearing the pick empties the text. Before the
                // load edit drops both callbacks.
                updateEmailPrefix(user ? user->email : QString());
              },
          .typed = [this](const QString &text) { updateEmailPrefix(text); },
      }) {}

void EditProjectHolder::setProjectId(const QString &projectId) {
  if (m_projectId == projectId)
    return;
  m_projectId = projectId;
  emit projectIdChanged();
}

QString EditProjectHolder::name() const {
  return m_state.data ? m_state.data->name : QString();
}

QString EditProjectHolder::key() const {
  return m_state.data ? m_state.data->key : QString();
}

// An empty string stands both for a form not loaded yet and for a key without an error.
QString EditProjectHolder::keyError() const {
  return m_state.data ? m_state.keyError(m_state.data->key).value_or(QString()) : QString();
}

// The order is that of the data's participants: an item's position is the index that
// removeParticipant and changeParticipantRole expect.
QVariantList EditProjectHolder::participantItems() const {
  QVariantList items;
  if (m_state.data) {
    for (const ParticipantView &participant : m_state.data->participants)
      items.append(QVariant::fromValue(participant));
  }
  return items;
}

QString EditProjectHolder::emailPrefix() const {
  return m_state.data ? m_state.data->emailPrefix : QString();
}

// 0 before the load, 1 after the first one, then one more for each participant added.
int EditProjectHolder::fieldKey() const {
  return m_state.data ? m_state.data->fieldKey : 0;
}

bool EditProjectHolder::canAddParticipant() const {
  return m_state.data && m_state.data->isValidNewParticipant();
}

QString EditProjectHolder::exampleLink() const {
  return publicWebAddress() + QStringLiteral("/XXX-123");
}

void EditProjectHolder::startEditor() {
  start(true);
}

void EditProjectHolder::startInfo() {
  start(false);
}

// The form comes before the candidates, because those are narrowed by the rows already in it.
void EditProjectHolder::start(bool withCandidates) {
  if (isClosed())
    return;
  const QPointer<EditProjectHolder> self(this);
  alertIfFail(m_parts.feedback, this, [self, withCandidates]() -> QCoro::Task<> {
    if (!self)
      co_return;
    co_await self->fetchProject();
    if (withCandidates && self && !self->isClosed())
      co_await self->fetchPossibleParticipants();
  })();
}

QCoro::Task<> EditProjectHolder::fetchProject() {
  const QPointer<EditProjectHolder> self(this);
  QSet<QString> keys;
  // An open replica gives the keys without waiting; otherwise they come from the API's project
  // list.
  if (const Replica *replica = m_parts.localMode.replica()) {
    for (const ProjectRow &project : replica->projects())
      keys.insert(project.key);
  } else {
    const QList<ProjectView> projects = co_await m_parts.api().getProjects();
    if (!self || self->isClosed())
      co_return;
    for (const ProjectView &project : projects)
      keys.insert(project.data.key);
  }

  EditProjectData data;
  // Stays none for a new project, so no key is exempt from the checks in keyError.
  std::optional<QString> originalKey;
  if (!m_projectId.isEmpty()) {
    // The local copy lives in the coroutine for the whole wait, whatever happens to m_projectId.
    const QString projectId = m_projectId;
    const Project project = co_await m_parts.api().getProject(projectId);
    if (!self || self->isClosed())
      co_return;
    data.key = project.view.data.key;
    data.name = project.view.data.name;
    for (const UserRole &role : project.roles)
      data.participants.append(participantOf(role));
    originalKey = data.key;
  }
  const OstrelUser viewer = co_await m_parts.api().whoami();
  if (!self || self->isClosed())
    co_return;
  // A new project starts with the viewer as its lead. The row is shown but not put among the
  // changed participants, so a save does not send it unless its role is changed or it is removed
  // and added again.
  if (m_projectId.isEmpty()) {
    data.participants.append(ParticipantView{.id = viewer.id,
                                             .email = viewer.email,
                                             .name = viewer.name,
                                             .role = ProjectRoleType::lead,
                                             .registered = true});
  }
  // One above the previous value, so a repeated load also gives the add-member field a new key.
  data.fieldKey = (m_state.data ? m_state.data->fieldKey : 0) + 1;
  // Copied only after the last wait, so that candidates stored in the meantime are kept.
  EditProjectState next = m_state;
  next.existingKeys = std::move(keys);
  next.originalKey = originalKey;
  next.originalParticipants = data.participants;
  next.selfId = viewer.id;
  emitIfAlive(withData(std::move(next), std::move(data)));
}

// If the form has no data yet, the whole list is stored and withData narrows it when the data
// arrives.
QCoro::Task<> EditProjectHolder::fetchPossibleParticipants() {
  const QPointer<EditProjectHolder> self(this);
  QList<OstrelUser> bots = co_await m_parts.api().getPossibleParticipants();
  if (!self || self->isClosed())
    co_return;
  EditProjectState next = m_state;
  next.candidates = next.data ? clearParticipants(bots, *next.data) : std::move(bots);
  emitIfAlive(std::move(next));
}

EditProjectState EditProjectHolder::withData(EditProjectState state, EditProjectData data) {
  // Must run before the move below, which empties data. It filters the list already narrowed, so a
  // candidate dropped once does not return when its row is removed.
  state.candidates = clearParticipants(state.candidates, data);
  state.data = std::move(data);
  return state;
}

void EditProjectHolder::updateState(EditProjectData data) {
  emitIfAlive(withData(m_state, std::move(data)));
}

// The only place that assigns m_state. The selection gets its candidates before stateChanged, so
// that handlers of the signal find both up to date.
void EditProjectHolder::emitIfAlive(EditProjectState next) {
  if (isClosed())
    return;
  m_state = std::move(next);
  m_memberSelection.setCandidates(m_state.candidates);
  emit stateChanged();
}

// change gets the current data by const reference and returns the new value; m_state stays as it
// was until updateState replaces it.
void EditProjectHolder::edit(const std::function<EditProjectData(const EditProjectData &)> &change) {
  if (isClosed() || !m_state.data)
    return;
  emit someEdit();
  updateState(change(*m_state.data));
}

void EditProjectHolder::updateName(const QString &text) {
  // The lambda takes the data by value, so it alters a copy.
  edit([&](EditProjectData data) {
    data.name = text;
    return data;
  });
}

void EditProjectHolder::updateKey(const QString &text) {
  edit([&](EditProjectData data) {
    data.key = text;
    return data;
  });
}

void EditProjectHolder::updateEmailPrefix(const QString &text) {
  edit([&](EditProjectData data) {
    data.emailPrefix = text;
    return data;
  });
}

// An index out of range leaves the data equal, yet someEdit and stateChanged are still emitted.
void EditProjectHolder::removeParticipant(int index) {
  edit([&](const EditProjectData &data) { return data.withoutParticipant(index); });
}

void EditProjectHolder::changeParticipantRole(int index, const QString &role) {
  const std::optional<ProjectRoleType> type = projectRoleTypeFromName(role);
  // An unknown role name stops here, before edit, so the form is not marked as changed.
  if (!type)
    return;
  edit([&](const EditProjectData &data) { return data.withRole(index, *type); });
}

void EditProjectHolder::addMember() {
  if (isClosed())
    return;
  const QPointer<EditProjectHolder> self(this);
  alertIfFail(m_parts.feedback, this, [self]() -> QCoro::Task<> {
    if (self)
      co_await self->newUser();
  })();
}

// Tries three sources in order: a member removed in this form, a candidate, then the service by
// e-mail. The first two need no request. Exceptions leave through the task to the caller, which in
// addMember is the failure alert.
QCoro::Task<> EditProjectHolder::newUser() {
  if (isClosed() || !m_state.data)
    co_return;
  emit someEdit();
  const QString text = m_state.data->emailPrefix.trimmed();
  // Has to come first: a removed member typed again would otherwise reach the lookup and be
  // entered as a person to invite.
  if (const std::optional<ParticipantView> member = m_state.removedMember(text)) {
    updateState(m_state.data->withParticipant(*member));
    co_return;
  }
  if (const std::optional<OstrelUser> candidate = resolveNativeParticipant(text, m_state.candidates)) {
    // human is false, so a save sends the candidate among the edited participants; the row takes
    // the candidate's own e-mail, not the typed text.
    updateState(m_state.data->withParticipant(enterParticipant(candidate, text, false)));
    co_return;
  }
  // Only text with an @ can be looked up. Blank text also ends here, as neither step above matches
  // it.
  if (!text.contains(u'@')) {
    throw NotFoundException(QStringLiteral("Участник ") + text +
                            QStringLiteral(": на нативе доступны ваши боты и email людей — выберите из "
                                           "списка или введите email"));
  }
  const QPointer<EditProjectHolder> self(this);
  const std::optional<OstrelUser> found = co_await m_parts.cloud().checkUser(text);
  if (!self || self->isClosed() || !m_state.data)
    co_return;
  // Applied to the data as it is after the wait, so rows changed during the lookup are kept. The
  // person is marked for invitation whether or not an account was found.
  updateState(m_state.data->withParticipant(enterParticipant(found, text, true)));
}

void EditProjectHolder::submit(SaveButtonHolder *button) {
  if (isClosed() || !button || !canSave())
    return;
  const QPointer<EditProjectHolder> self(this);
  button->press(m_parts.feedback, this, [self]() -> QCoro::Task<> {
    if (self)
      co_await self->save();
  });
}

QCoro::Task<> EditProjectHolder::save() {
  if (isClosed() || !m_state.data)
    co_return;
  // The reference points into m_state, which an edit can replace during a wait, so everything
  // needed from it is copied out before the first co_await.
  const EditProjectData &data = *m_state.data;
  SubmitParticipants participants = splitParticipantsForSubmit(data.changedParticipants);
  // Checked before any request: a new project with people to invite is refused whole and nothing
  // is created.
  if (!participants.invited.isEmpty() && isNew())
    throw BadRequestException(
        QStringLiteral("Добавляйте людей после создания проекта — приглашение требует сети"));
  ProjectData project{.data = ProjectViewData{data.key, data.name},
                      .edited_participants = std::move(participants.edited),
                      .deleted_participants = data.deletedIds};

  const QPointer<EditProjectHolder> self(this);
  // Kept here: the invitations go on even when the editor is closed meanwhile.
  const std::function<Ostrel &()> cloud = m_parts.cloud;
  const std::function<SyncService &()> sync = m_parts.sync;
  QString projectId = m_projectId;
  // A new project has no id until createProject returns one; an existing one keeps the id copied
  // above.
  if (isNew())
    projectId = co_await m_parts.api().createProject(std::move(project));
  else
    co_await m_parts.api().editProject(projectId, std::move(project));

  if (!participants.invited.isEmpty()) {
    SyncService &service = sync();
    service.poke();
    // Waits for the engine to become idle before inviting; without an engine the invitations
    // follow at once.
    if (SyncEngine *engine = service.engine())
      co_await engine->idle();
    // An exception from one invitation ends the save: the later people are not invited and saved
    // is not emitted, although the project change has already been made.
    for (const ParticipantEdit &person : participants.invited) {
      const QString email = person.email;
      co_await cloud().inviteMember(projectId, email, person.role_type);
    }
  }
  if (self && !self->isClosed())
    emit self->saved();
}

// canLeave needs a loaded form and a known viewer, whose id leaveProject removes.
void EditProjectHolder::leave() {
  if (isClosed() || !canLeave())
    return;
  const QPointer<EditProjectHolder> self(this);
  showAreYouSure(
      m_parts.feedback, this,
      pick(QStringLiteral("Выйти из проекта"), QStringLiteral("Leave project")) + u'?',
      [self]() -> QCoro::Task<> {
        if (self)
          co_await self->leaveProject();
      },
      pick(QStringLiteral("Вернуться в проект можно будет только по приглашению администратора."),
           QStringLiteral("You will only be able to rejoin by invitation from an admin.")));
}

QCoro::Task<> EditProjectHolder::leaveProject() {
  if (isClosed() || m_state.selfId.isEmpty())
    co_return;
  const QPointer<EditProjectHolder> self(this);
  // Kept here: a confirmed leave goes on even when the info is closed meanwhile.
  const std::function<OstrelApi &()> api = m_parts.api;
  const QString projectId = m_projectId;
  const QString selfId = m_state.selfId;
  // Read again: a rename made meanwhile on another device is not undone by the leave.
  const Project current = co_await api().getProject(projectId);
  // Sends the name and key just read and not those in the form, and names only the viewer as
  // deleted, with no edited rows.
  ProjectData leaving{.data = current.view.data, .deleted_participants = {selfId}};
  co_await api().editProject(projectId, std::move(leaving));
  if (self && !self->isClosed())
    emit self->left();
}

} // namespace ostrel
