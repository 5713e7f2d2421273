#pragma once

#include "shared/replica/sqlite.h"
#include "shared/utils/json.h"

#include <QByteArray>
#include <QSet>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace ostrel::dev {

// The accounts whose pulls gained ops in one change: their sockets are woken.
using Woken = QSet<qint64>;

// What a push did: the numbers given to new tasks (task id -> number) and the ops dropped
// because the account has no role where they belong.
struct PushResult {
  Json assigned = Json::object();
  int dropped = 0;
  Woken woken;
};

// A file kept for a task: who uploaded it and the secrets of its two addresses.
struct StoredFile {
  QString id;
  qint64 uploader = 0;
  QString uploadSignature;
  QString downloadSignature;
  bool uploaded = false;
};

// The dev service's store: one SQLite file (WAL) that holds the accounts, their sign-ins, every op
// pushed and each account's own pull sequence. Each call is one transaction; nothing is ever
// rewritten whole.
//
// An op belongs to a project (its own, its task's) or to its pushing account alone (read marks,
// devices and their commands); member ops go to the member's account and to every account that
// shares a project with the member. An account sees a project while its own member has a live
// role there; an op for a project it has no role in is dropped, not stored.
class DevStore {
public:
  // Opens or creates the store at `path`. Throws SqliteError.
  explicit DevStore(const QString &path);
  ~DevStore();
  DevStore(const DevStore &) = delete;
  DevStore &operator=(const DevStore &) = delete;

  // The account of this e-mail (trimmed, lower-cased), made when new with a user of its own.
  qint64 accountFor(const QString &email);
  std::optional<qint64> accountByEmail(const QString &email) const;
  std::optional<qint64> accountOfToken(const QByteArray &token) const;
  // The user the service writes for the account.
  Json user(qint64 account) const;
  QString email(qint64 account) const;
  // The account's own member id, empty while none is known.
  QString memberOf(qint64 account) const;

  // A new token for the account, valid until its own sign-out or a revocation. Invitations kept
  // for the account's e-mail become roles now.
  QString signIn(qint64 account, Woken &woken);
  // Keeps a token given elsewhere (the accounts moved in from an earlier build).
  void keepToken(qint64 account, const QString &token);
  // Ends one token; false when it was not live.
  bool signOut(const QByteArray &token);
  // Ends every token of the account; how many there were.
  int revoke(qint64 account);

  // Renames the account's user and stamps the rename on its member row for everyone who sees it.
  Woken rename(qint64 account, const QString &name);

  // Stores the ops the account pushed, in order. Throws std::invalid_argument for an op without
  // an op_id, entity_id, op_type or payload object.
  PushResult push(qint64 account, const Json &ops);
  // The page of the account's pull after `since`: the JSON text the route answers.
  QByteArray pull(qint64 account, qint64 since, qint64 limit) const;

  // Gives the account of `email` its role in the project, at once when it exists, else at its
  // first sign-in. False when `inviter` has no role in the project.
  bool invite(qint64 inviter, const QString &projectId, const QString &email, const QString &role,
              Woken &woken);

  // A new file place for the uploader; false when the id is taken by another account's file.
  std::optional<StoredFile> reserveFile(qint64 uploader, const QString &id);
  std::optional<StoredFile> file(const QString &id) const;
  std::vector<StoredFile> files() const;
  void markUploaded(const QString &id);
  // Whether the account may download the file: it uploaded it, or its attachment's task is in a
  // project the account has a role in.
  bool mayRead(qint64 account, const QString &fileId) const;

  // The number of ops stored.
  qint64 opCount() const;

private:
  // Whose word an op stands on: a device's, checked against its account's roles, or the
  // service's own (an invitation it checked itself).
  enum class Trust { pusher, service };

  void createSchema();
  // Stores one op of the account; adds the accounts that gained it to `woken`.
  void storeOp(qint64 account, Json op, PushResult &result, Trust trust);
  // Appends the stored op to the pull of each account.
  void deliver(qint64 seq, const Woken &accounts, Woken &woken);
  void deliverOne(qint64 seq, qint64 account);
  // The accounts whose member has a live role in the project.
  Woken accountsIn(const QString &projectId) const;
  Woken accountsSharingWith(const QString &memberId) const;
  bool hasRole(qint64 account, const QString &projectId) const;
  QString projectOfTask(const QString &taskId) const;
  // The account's member gained a role: its pull gets the project as it stands, and the others
  // of the project get its member row.
  void gainedRole(qint64 account, const QString &projectId, Woken &woken);
  // Records the op as the newest version of its row when it is; gives whether it is.
  bool recordLatest(qint64 seq, const Json &op, const QString &kind, const QString &projectId,
                    const QString &taskId);
  // A role op stamped by the service, stored as pushed by `pusher`.
  void stampRole(qint64 pusher, const QString &projectId, const QString &memberId, const QString &role,
                 Woken &woken);
  // The account's own member, made by the service when no device has written it yet.
  QString ensureMember(qint64 account, Woken &woken);
  qint64 storeServiceOp(Json op, qint64 account, const QString &memberOf);

  std::unique_ptr<SqliteDb> m_db;
};

} // namespace ostrel::dev
