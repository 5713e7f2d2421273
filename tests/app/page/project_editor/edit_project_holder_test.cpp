/*
 * Drives the project form's holder without drawing the form. Each test opens a holder over the
 * seeded replica, edits it through the calls a form would make, and reads the outcome from the
 * holder's state, the member rows in the replica, the recorded alerts and the requests the fake
 * service received. Adding a member and saving end later than the call that starts them, so the
 * tests wait on the state, the save button or a signal before they look. Alerts pile up in
 * feedback until a test clears them, so an empty list means that no step so far was refused.
 */
#include "app/page/project_editor/edit_project_fixture.h"

#include "app/kit/save_button_holder.h"
#include "app/support/scoped_language.h"
#include "support/wait_until.h"

#include <nlohmann/json.hpp>

namespace ostrel {
namespace {

using namespace ostrel::test;

class EditProjectHolderTest : public EditProjectFixture {
protected:
  // Save through the button, as the form presses it; false when it did not end.
  bool pressSave(EditProjectHolder &holder) {
    // The button lives on this stack frame and is told when the save ends, so the wait must finish
    // before it goes. A true result says that the save ended, not that it worked: a refused save
    // returns true as well, and the caller has to look at feedback or the replica.
    SaveButtonHolder button;
    holder.submit(&button);
    return waitUntil([&] { return !button.saving(); });
  }
  // An emptied field means the text was accepted, and an alert means it was refused and the text
  // stays. Feedback is not cleared here, so after an earlier alert the wait ends at once; clear it
  // before adding again if the result matters.
  void add(EditProjectHolder &holder, const QString &text) {
    holder.updateEmailPrefix(text);
    holder.addMember();
    ASSERT_TRUE(
        waitUntil([&] { return holder.state().data->emailPrefix.isEmpty() || !feedback.shown.isEmpty(); }));
  }
  // The reference points into the holder's own list and holds good until the participants change;
  // copy the row to compare it after an edit. A missing e-mail throws, which fails the test
  // instead of handing back a made-up row.
  const ParticipantView &row(const EditProjectHolder &holder, const QString &email) const {
    for (const ParticipantView &participant : holder.state().data->participants) {
      if (participant.email == email)
        return participant;
    }
    throw std::runtime_error("no row " + email.toStdString());
  }
  QList<nlohmann::json> invitations() const {
    QList<nlohmann::json> bodies;
    for (const RecordedRequest &request : fake.requestsTo(QStringLiteral("/api/invite-member")))
      bodies << nlohmann::json::parse(request.body.toStdString());
    return bodies;
  }
};

TEST_F(EditProjectHolderTest, KeyErrorsInTheirOrderAndInBothLanguages) {
  auto holder = openForm(QStringLiteral("P1"));
  struct Case {
    QString key;
    QString ru;
    QString en;
  };
  const QString sixteen(16, u'K');
  // Each refused key breaks one rule: lower case or a hyphen, one character or sixteen where 2 to
  // 15 are allowed, or OPS, which belongs to the other project. ABC passes because it is this
  // project's own key. Empty and blank keys give no message, yet they cannot be saved either.
  for (const Case &c : {
           Case{QStringLiteral("abc"), QStringLiteral("Только цифры и заглавные латинские буквы"),
                QStringLiteral("Only digits and uppercase latin letters")},
           Case{QStringLiteral("AB-1"), QStringLiteral("Только цифры и заглавные латинские буквы"),
                QStringLiteral("Only digits and uppercase latin letters")},
           Case{QStringLiteral("A"), QStringLiteral("От 2 до 15 символов"),
                QStringLiteral("2 to 15 characters")},
           Case{sixteen, QStringLiteral("От 2 до 15 символов"), QStringLiteral("2 to 15 characters")},
           Case{QStringLiteral("OPS"), QStringLiteral("Проект с таким ключом уже есть"),
                QStringLiteral("A project with this key already exists")},
           Case{QStringLiteral("ABC"), {}, {}},
           Case{QStringLiteral("NEW2"), {}, {}},
           Case{QString(), {}, {}},
           Case{QStringLiteral("   "), {}, {}},
       }) {
    holder->updateKey(c.key);
    // The key is set once and the message read twice, so the text has to be made in the language
    // current at the read, not stored at the edit.
    for (const bool ru : {true, false}) {
      Language language(ru);
      EXPECT_EQ(holder->keyError(), ru ? c.ru : c.en) << c.key.toStdString();
    }
    // For three spaces there is no error text, but the trimmed key is empty, so the form is not
    // fit to save. The name plays no part, as P1 was loaded with one.
    const bool fitForSave = c.ru.isEmpty() && !c.key.trimmed().isEmpty();
    EXPECT_EQ(holder->canSave(), fitForSave) << c.key.toStdString();
  }
  EXPECT_TRUE(holder->state().isKeyTaken(QStringLiteral("OPS")));
  EXPECT_FALSE(holder->state().isKeyTaken(QStringLiteral("ABC"))) << "the original key";
}

TEST_F(EditProjectHolderTest, ANewProjectStartsWithTheViewerAsLeadAndAllTheOwnersBots) {
  auto holder = openForm(QString());
  EXPECT_TRUE(holder->isNew());
  const EditProjectData &data = *holder->state().data;
  EXPECT_TRUE(data.key.isEmpty());
  EXPECT_TRUE(data.name.isEmpty());
  ASSERT_EQ(data.participants.size(), 1);
  EXPECT_EQ(data.participants.at(0), (ParticipantView{.id = kSeedOwnerId,
                                                      .email = kEditorEmail,
                                                      .name = QStringLiteral("Владелец"),
                                                      .role = ProjectRoleType::lead,
                                                      .registered = true}));
  EXPECT_EQ(holder->selfId(), kSeedOwnerId);
  EXPECT_FALSE(holder->state().originalKey.has_value());
  EXPECT_EQ(holder->state().existingKeys, QSet<QString>({QStringLiteral("ABC"), QStringLiteral("OPS")}));
  // Four is the number of bots the fixture seeds. Ann is a member of the replica too, but as a
  // human she is not offered.
  EXPECT_EQ(candidateEmails(*holder).size(), 4);
  EXPECT_FALSE(holder->canSave()) << "no name, no key";
}

TEST_F(EditProjectHolderTest, EveryChangeMarksTheFormFirstAndNothingChangesBeforeTheLoad) {
  EditProjectHolder unloaded(parts());
  int edits = 0;
  QObject::connect(&unloaded, &EditProjectHolder::someEdit, [&] { ++edits; });
  unloaded.updateName(QStringLiteral("x"));
  unloaded.updateKey(QStringLiteral("X"));
  unloaded.updateEmailPrefix(QStringLiteral("x"));
  // Before the load there is no participant at index 0, so the call has to do nothing rather than
  // reach into the list.
  unloaded.removeParticipant(0);
  unloaded.changeParticipantRole(0, QStringLiteral("lead"));
  EXPECT_EQ(edits, 0);
  EXPECT_FALSE(unloaded.loaded());

  auto holder = openForm(QStringLiteral("P1"));
  QStringList heard;
  // Reading the name inside the signal shows what the form held at that moment. Both renames hear
  // the old name, the first because it changes nothing and the second because the signal comes
  // before the change; the role change then hears the new name.
  QObject::connect(holder.get(), &EditProjectHolder::someEdit, [&] { heard << holder->name(); });
  holder->updateName(QStringLiteral("Мобильное приложение"));
  holder->updateName(QStringLiteral("Новое имя"));
  holder->changeParticipantRole(1, QStringLiteral("employee"));
  EXPECT_EQ(heard, QStringList({QStringLiteral("Мобильное приложение"),
                                QStringLiteral("Мобильное приложение"), QStringLiteral("Новое имя")}))
      << "called before the change, even an unchanged one";
}

TEST_F(EditProjectHolderTest, SaveStaysOffWhileTheAddMemberFieldHoldsText) {
  auto holder = openForm(QStringLiteral("P1"));
  EXPECT_TRUE(holder->canSave());
  // The lower-case fragment fits the name of one bot alone, so the field takes that bot's e-mail.
  // Saving is still off, since a selected candidate is not yet a participant and would be lost.
  holder->memberSelection()->edit(QStringLiteral("рев"));
  EXPECT_EQ(holder->emailPrefix(), kReviewerEmail) << "one match selects it";
  EXPECT_FALSE(holder->canSave());
  holder->memberSelection()->edit(QStringLiteral("нет такого"));
  EXPECT_EQ(holder->emailPrefix(), QStringLiteral("нет такого"));
  EXPECT_FALSE(holder->canSave());
  holder->memberSelection()->edit(QStringLiteral("  "));
  EXPECT_EQ(holder->emailPrefix(), QString()) << "a blank field selects none";
  EXPECT_TRUE(holder->canSave());
}

TEST_F(EditProjectHolderTest, AChosenBotIsAddedAsMemberAndSavedAsParticipant) {
  auto holder = openForm(QStringLiteral("P1"));
  UserSelection &field = *holder->memberSelection();
  // This fragment occurs in the e-mails of all four bots and in none of their names, so the search
  // has to cover e-mails as well.
  field.edit(QStringLiteral("bots.example"));
  ASSERT_EQ(field.count(), 4);
  const int before = holder->fieldKey();
  field.choose(0);
  EXPECT_EQ(holder->emailPrefix(), kBuilderEmail);
  EXPECT_TRUE(holder->canAddParticipant());
  holder->addMember();
  ASSERT_TRUE(waitUntil([&] { return holder->state().data->participants.size() == 3; }));
  const ParticipantView &added = row(*holder, kBuilderEmail);
  EXPECT_EQ(added.role, ProjectRoleType::employee);
  EXPECT_TRUE(added.bot);
  EXPECT_FALSE(added.human);
  EXPECT_TRUE(holder->emailPrefix().isEmpty());
  EXPECT_NE(holder->fieldKey(), before) << "the add-member field starts empty again";
  EXPECT_FALSE(candidateEmails(*holder).contains(kBuilderEmail));

  bool saved = false;
  QObject::connect(holder.get(), &EditProjectHolder::saved, [&] { saved = true; });
  ASSERT_TRUE(pressSave(*holder));
  EXPECT_TRUE(saved);
  EXPECT_TRUE(feedback.shown.isEmpty()) << feedback.shown.join(u'\n').toStdString();
  EXPECT_TRUE(membersOf(QStringLiteral("P1")).contains(kBuilderId + QStringLiteral(" employee")));
  // The bot already has a member id in the replica, so the save writes it there and no invitation
  // is needed.
  EXPECT_TRUE(fake.requestsTo(QStringLiteral("/api/invite-member")).isEmpty());
}

TEST_F(EditProjectHolderTest, ABotNamedWithTheRobotIsAddedOnlyWhenOneCandidateHasThatName) {
  auto holder = openForm(QStringLiteral("P1"));
  // The outer spaces and the robot sign are dropped before the name is compared, which leaves the
  // name of a single candidate.
  add(*holder, QStringLiteral("  🤖 Ревьюер "));
  EXPECT_EQ(shownEmails(*holder).constLast(), kReviewerEmail);
  EXPECT_TRUE(feedback.shown.isEmpty());

  // Two bots share this name, so neither is picked and the text is reported as not found.
  add(*holder, QStringLiteral("🤖 Двойник"));
  ASSERT_EQ(feedback.shown.size(), 1);
  EXPECT_EQ(feedback.shown.at(0), QStringLiteral("alert Не удалось! | Ничего не найдено: Участник 🤖 "
                                                 "Двойник: "
                                                 "на нативе доступны ваши боты и email людей — "
                                                 "выберите из списка или введите email"));
  EXPECT_EQ(holder->state().data->participants.size(), 3);
}

TEST_F(EditProjectHolderTest, TextWithoutAtNamingNobodyIsNotFoundInBothLanguages) {
  for (const bool ru : {true, false}) {
    Language language(ru);
    feedback.shown.clear();
    auto holder = openForm(QStringLiteral("P1"));
    add(*holder, QStringLiteral("x"));
    ASSERT_EQ(feedback.shown.size(), 1);
    // The title follows the language, while the refusal's own text is Russian in both passes.
    EXPECT_EQ(feedback.shown.at(0),
              (ru ? QStringLiteral("alert Не удалось! | ") : QStringLiteral("alert Failed | ")) +
                  QStringLiteral("Ничего не найдено: Участник x: на нативе доступны ваши "
                                 "боты и email людей — выберите из списка или введите email"));
    EXPECT_EQ(holder->state().data->participants.size(), 2);
    EXPECT_EQ(holder->emailPrefix(), QStringLiteral("x")) << "the text stays for a correction";
    // Text without an @ cannot be an e-mail, so it is refused before the service is asked.
    EXPECT_TRUE(fake.requestsTo(QStringLiteral("/api/check-user")).isEmpty());
  }
}

TEST_F(EditProjectHolderTest, ABotAddedThenRemovedIsNotOfferedAgain) {
  auto holder = openForm(QStringLiteral("P1"));
  add(*holder, kBuilderEmail);
  holder->removeParticipant(indexOf(*holder, kBuilderEmail));
  EXPECT_EQ(shownEmails(*holder).size(), 2);
  EXPECT_FALSE(shownEmails(*holder).contains(kBuilderEmail));
  EXPECT_TRUE(holder->state().data->changedParticipants.isEmpty());
  // The bot was never saved to the project, but removing it still records its id as deleted, and
  // it does not return to the candidates. The search below would otherwise match its name.
  EXPECT_EQ(holder->state().data->deletedIds, QStringList({kBuilderId}));
  EXPECT_FALSE(candidateEmails(*holder).contains(kBuilderEmail));
  holder->memberSelection()->edit(QStringLiteral("сбор"));
  EXPECT_EQ(holder->memberSelection()->count(), 0);
}

TEST_F(EditProjectHolderTest, APersonOnANewProjectIsRefusedAndNothingIsSaved) {
  auto holder = openForm(QString());
  holder->updateName(QStringLiteral("Новый"));
  holder->updateKey(QStringLiteral("NEW"));
  add(*holder, QStringLiteral("friend@example.com"));
  EXPECT_TRUE(row(*holder, QStringLiteral("friend@example.com")).human);
  // The person is accepted into the form and refused at the save, which still ends; hence true
  // here and an alert below. The refusal has to come before the project is written, or NEW would
  // be left in the replica without its invitee.
  ASSERT_TRUE(pressSave(*holder));
  ASSERT_EQ(feedback.shown.size(), 1);
  EXPECT_EQ(feedback.shown.at(0),
            QStringLiteral("alert Не удалось! | Некорректный запрос: Добавляйте людей после "
                           "создания проекта — приглашение требует сети"));
  EXPECT_FALSE(localMode.replica()->projectByKey(QStringLiteral("NEW")).has_value());
  EXPECT_TRUE(holder->loaded()) << "the form stays as it was";
}

TEST_F(EditProjectHolderTest, AnUnknownEMailIsInvitedAsAnUnregisteredRowAfterTheSave) {
  fake.script("POST", QStringLiteral("/api/invite-member"), ScriptedAnswer{.body = "{}"});
  auto holder = openForm(QStringLiteral("P1"));
  add(*holder, QStringLiteral(" friend@example.com "));
  const ParticipantView &invited = row(*holder, QStringLiteral("friend@example.com"));
  EXPECT_FALSE(invited.id.has_value());
  EXPECT_FALSE(invited.registered);
  EXPECT_TRUE(invited.human);
  EXPECT_EQ(invited.role, ProjectRoleType::employee);
  // The role changes after the row was added, so finding "lead" in the invitation shows that it is
  // built from the row as it stands at the save, not from the "employee" it began with.
  holder->changeParticipantRole(indexOf(*holder, QStringLiteral("friend@example.com")),
                                QStringLiteral("lead"));
  ASSERT_EQ(fake.requestsTo(QStringLiteral("/api/check-user")).size(), 1);

  ASSERT_TRUE(pressSave(*holder));
  EXPECT_TRUE(feedback.shown.isEmpty()) << feedback.shown.join(u'\n').toStdString();
  ASSERT_EQ(invitations().size(), 1);
  EXPECT_EQ(invitations().at(0).value("email", ""), "friend@example.com");
  EXPECT_EQ(invitations().at(0).value("role", ""), "lead");
  EXPECT_EQ(invitations().at(0).value("project_id", ""), "P1");
  EXPECT_EQ(membersOf(QStringLiteral("P1")).size(), 2) << "an invitee is no edited participant";
}

TEST_F(EditProjectHolderTest, ARemovedMemberIsDeletedAndAddingItAgainTakesItOff) {
  fake.script(
      "POST", QStringLiteral("/api/check-user"),
      ScriptedAnswer{
          .body =
              R"({"id":"M-ann","email":"ann@example.com","name":"Анна","owner_id":null,"registered":true,"is_admin":false,"is_deleted":false})"});
  auto holder = openForm(QStringLiteral("P1"));
  holder->removeParticipant(indexOf(*holder, kAnnEmail));
  // The save removes the members listed in deletedIds. Adding Ann again has to take her id off
  // that list, or her card would be on the form while the save dropped her from the project.
  EXPECT_EQ(holder->state().data->deletedIds, QStringList({kSeedAnnId}));
  add(*holder, kAnnEmail);
  EXPECT_TRUE(holder->state().data->deletedIds.isEmpty());
  const ParticipantView &ann = row(*holder, kAnnEmail);
  EXPECT_EQ(ann.id, kSeedAnnId);
  EXPECT_TRUE(ann.registered);

  holder->removeParticipant(indexOf(*holder, kAnnEmail));
  ASSERT_TRUE(pressSave(*holder));
  EXPECT_EQ(membersOf(QStringLiteral("P1")), QStringList({kSeedOwnerId + QStringLiteral(" lead")}));
  EXPECT_TRUE(invitations().isEmpty()) << "the re-added row was removed again";
}

TEST_F(EditProjectHolderTest, RemovingYourOwnCardAndAddingYourEMailAgainKeepsYouAMember) {
  // The service knows the account by an id of its own, not by the member id of the replica.
  fake.script(
      "POST", QStringLiteral("/api/check-user"),
      ScriptedAnswer{
          .body =
              R"({"id":"7","email":"owner@example.com","name":"Владелец","owner_id":null,"registered":true,"is_admin":false,"is_deleted":false})"});
  auto holder = openForm(QStringLiteral("P1"));
  // A copy, not a reference, because the row is about to leave the list it lives in.
  const ParticipantView before = row(*holder, kEditorEmail);
  holder->removeParticipant(indexOf(*holder, kEditorEmail));
  ASSERT_EQ(holder->state().data->deletedIds, QStringList({kSeedOwnerId}));
  add(*holder, QStringLiteral(" ") + kEditorEmail);

  EXPECT_TRUE(feedback.shown.isEmpty()) << feedback.shown.join(u'\n').toStdString();
  EXPECT_TRUE(holder->state().data->deletedIds.isEmpty());
  EXPECT_EQ(row(*holder, kEditorEmail), before) << "the member comes back as the project had it";
  // The viewer's own e-mail is settled without asking the service, so the id "7" scripted above
  // cannot replace the member id. With a foreign id the save could not match the row to the
  // member.
  EXPECT_TRUE(fake.requestsTo(QStringLiteral("/api/check-user")).isEmpty());
  ASSERT_TRUE(pressSave(*holder));
  EXPECT_TRUE(feedback.shown.isEmpty()) << feedback.shown.join(u'\n').toStdString();
  EXPECT_EQ(membersOf(QStringLiteral("P1")),
            QStringList({kSeedAnnId + QStringLiteral(" lead"), kSeedOwnerId + QStringLiteral(" lead")}));
  EXPECT_TRUE(invitations().isEmpty());
}

TEST_F(EditProjectHolderTest, YourOwnRoleChangesThoughYourMemberRowHoldsNoEMail) {
  // As the account's first device makes the owner: the e-mail is the account's, not the row's.
  MemberRow owner;
  owner.id = kSeedOwnerId;
  owner.kind = QStringLiteral("human");
  owner.name = QStringLiteral("Владелец");
  owner.isOwner = true;
  ProjectsSeed(*localMode.replica(), 1'700'000'100'000).apply(owner, OpType::setMember);
  auto holder = openForm(QStringLiteral("P1"));
  // The row is found by the account's e-mail although the member row written above has none, and
  // it still carries the member's id, which the role change needs.
  ASSERT_EQ(row(*holder, kEditorEmail).id, kSeedOwnerId);

  holder->changeParticipantRole(indexOf(*holder, kEditorEmail), QStringLiteral("employee"));
  ASSERT_TRUE(pressSave(*holder));
  EXPECT_TRUE(feedback.shown.isEmpty()) << feedback.shown.join(u'\n').toStdString();
  EXPECT_EQ(membersOf(QStringLiteral("P1")),
            QStringList({kSeedAnnId + QStringLiteral(" lead"), kSeedOwnerId + QStringLiteral(" employee")}));
}

TEST_F(EditProjectHolderTest, SavingANewProjectCreatesItWithTheKeyAndNameAsTyped) {
  auto holder = openForm(QString());
  // The name keeps its outer spaces through the save, unlike the text of the add-member field,
  // which is trimmed.
  holder->updateName(QStringLiteral(" Альфа "));
  holder->updateKey(QStringLiteral("ALP"));
  add(*holder, QStringLiteral("🤖 Сборщик"));
  ASSERT_TRUE(pressSave(*holder));
  const std::optional<ProjectRow> created = localMode.replica()->projectByKey(QStringLiteral("ALP"));
  ASSERT_TRUE(created.has_value());
  EXPECT_EQ(created->name, QStringLiteral(" Альфа "));
  EXPECT_EQ(membersOf(created->id),
            QStringList({kBuilderId + QStringLiteral(" employee"), kSeedOwnerId + QStringLiteral(" lead")}));
}

TEST_F(EditProjectHolderTest, LeaveAsksThenSendsOnlyTheViewersIdAndKeepsARenameMadeMeanwhile) {
  for (const bool ru : {true, false}) {
    Language language(ru);
    feedback.shown.clear();
    auto holder = std::make_unique<EditProjectHolder>(parts());
    holder->setProjectId(QStringLiteral("P1"));
    runTask(holder->fetchProject());
    // Only asks the question; the membership changes after answerYes().
    holder->leave();
    ASSERT_TRUE(feedback.confirming());
    EXPECT_EQ(
        feedback.shown.at(0),
        ru ? QStringLiteral("confirm Выйти из проекта? | Вернуться в проект можно будет только по "
                            "приглашению администратора.")
           : QStringLiteral("confirm Leave project? | You will only be able to rejoin by invitation from "
                            "an admin."));
    // The Russian pass runs first and goes on to leave. The English one then meets a project the
    // viewer has already left, so it stops after checking the words of the question.
    if (!ru)
      return;
    // Renamed on another device while the info was open.
    ProjectRow renamed = *localMode.replica()->project(QStringLiteral("P1"));
    renamed.name = QStringLiteral("Переименован");
    // Written to the replica behind the holder's back, so the holder still has the old name. If
    // leaving sent the whole loaded project, the old name would overwrite this one.
    ProjectsSeed(*localMode.replica(), 1'800'000'000'000).apply(renamed, OpType::upsertProject);
    bool left = false;
    QObject::connect(holder.get(), &EditProjectHolder::left, [&] { left = true; });
    feedback.answerYes();
    ASSERT_TRUE(waitUntil([&] { return left; }));
    EXPECT_EQ(membersOf(QStringLiteral("P1")), QStringList({kSeedAnnId + QStringLiteral(" lead")}));
    EXPECT_EQ(localMode.replica()->project(QStringLiteral("P1"))->name, QStringLiteral("Переименован"));
  }
}

TEST_F(EditProjectHolderTest, AFailedLoadKeepsTheProgressAndAFailedLeaveKeepsTheInfo) {
  auto missing = std::make_unique<EditProjectHolder>(parts());
  missing->setProjectId(QStringLiteral("P-gone"));
  missing->startEditor();
  ASSERT_TRUE(waitUntil([&] { return !feedback.shown.isEmpty(); }));
  EXPECT_EQ(feedback.shown.at(0), QStringLiteral("alert Не удалось! | Ничего не найдено: Проект P-gone"));
  EXPECT_FALSE(missing->loaded());

  feedback.shown.clear();
  auto holder = std::make_unique<EditProjectHolder>(parts());
  holder->setProjectId(QStringLiteral("P1"));
  holder->startInfo();
  ASSERT_TRUE(waitUntil([&] { return holder->canLeave(); }));
  // The parts fetch the API through a callable at each use, so the load above has worked and the
  // calls from here on throw.
  apiGone = true;
  bool left = false;
  QObject::connect(holder.get(), &EditProjectHolder::left, [&] { left = true; });
  holder->leave();
  feedback.answerYes();
  // The alert is the third entry since the clear; the question that leave() asked comes before it.
  ASSERT_TRUE(waitUntil([&] { return feedback.shown.size() == 3; }));
  EXPECT_EQ(feedback.shown.at(2),
            QStringLiteral("alert Не удалось! | the replica's data API does not exist"));
  EXPECT_FALSE(left);
  EXPECT_TRUE(holder->loaded());
}

} // namespace
} // namespace ostrel
