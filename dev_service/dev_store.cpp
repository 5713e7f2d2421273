/*
 * Keeps a dev server's accounts, tokens, ops and files in SQLite and decides which accounts
 * receive an op in their pull. A pushed op passes a role check, gets a task number when it needs
 * one, is stored, competes for the newest version of its row and is then appended to the feeds of
 * the accounts concerned. Role changes also update the role table, which later checks and
 * deliveries read, and a newcomer receives the project's current rows. Service-made ops use the
 * same tables. The op-storing helpers open no transaction, so their callers hold one.
 */
#include "dev_service/dev_store.h"
#include "fake_service/json_fields.h"

#include "shared/model/rows.h"
#include "shared/replica/db_tx.h"
#include "shared/replica/ops.h"
#include "shared/replica/ulid.h"

#include <QDateTime>
#include <QRandomGenerator>

#include <algorithm>
#include <stdexcept>
#include <tuple>

namespace ostrel::dev {
namespace {

using test::integerOf;
using test::textOf;

// The device id the service stamps its own writes with.
const QString kServiceDeviceId = QStringLiteral("00000000");

// `op.seq` is the rowid, so it grows in storing order and can sort a replay. `entity` repeats the
// version columns so that recordLatest can compare without parsing a body, and `role` holds live
// roles only. `invitation` must keep its rowid because signIn orders by it.
constexpr const char *kSchema[] = {
    "CREATE TABLE IF NOT EXISTS account (id INTEGER PRIMARY KEY, email TEXT NOT NULL UNIQUE, "
    "user TEXT NOT NULL, member_id TEXT)",
    "CREATE INDEX IF NOT EXISTS account_member ON account(member_id)",
    "CREATE TABLE IF NOT EXISTS token (token TEXT PRIMARY KEY, account_id INTEGER NOT NULL)",
    "CREATE INDEX IF NOT EXISTS token_account ON token(account_id)",
    // own_member_of: the account whose own member row the op writes (is_owner 1 for it alone).
    "CREATE TABLE IF NOT EXISTS op (seq INTEGER PRIMARY KEY, op_id TEXT NOT NULL UNIQUE, "
    "account_id INTEGER NOT NULL, own_member_of INTEGER, body TEXT NOT NULL)",
    // Each account's pull: its positions 1, 2, 3 ... name stored ops.
    "CREATE TABLE IF NOT EXISTS feed (account_id INTEGER NOT NULL, pos INTEGER NOT NULL, "
    "seq INTEGER NOT NULL, PRIMARY KEY (account_id, pos)) WITHOUT ROWID",
    // The newest op of each row, with the project or task the row belongs to.
    "CREATE TABLE IF NOT EXISTS entity (kind TEXT NOT NULL, id TEXT NOT NULL, seq INTEGER NOT NULL, "
    "project_id TEXT, task_id TEXT, hlc_ms INTEGER NOT NULL, hlc_counter INTEGER NOT NULL, "
    "device_id TEXT NOT NULL, PRIMARY KEY (kind, id)) WITHOUT ROWID",
    "CREATE INDEX IF NOT EXISTS entity_project ON entity(project_id)",
    "CREATE INDEX IF NOT EXISTS entity_task ON entity(task_id)",
    "CREATE TABLE IF NOT EXISTS member_account (member_id TEXT PRIMARY KEY, account_id INTEGER NOT NULL)",
    "CREATE TABLE IF NOT EXISTS role (project_id TEXT NOT NULL, member_id TEXT NOT NULL, "
    "PRIMARY KEY (project_id, member_id)) WITHOUT ROWID",
    "CREATE INDEX IF NOT EXISTS role_member ON role(member_id)",
    "CREATE TABLE IF NOT EXISTS project (id TEXT PRIMARY KEY, creator INTEGER NOT NULL, "
    "last_number INTEGER NOT NULL DEFAULT 0)",
    "CREATE TABLE IF NOT EXISTS task_number (task_id TEXT PRIMARY KEY, number INTEGER NOT NULL)",
    "CREATE TABLE IF NOT EXISTS invitation (email TEXT NOT NULL, project_id TEXT NOT NULL, "
    "role TEXT NOT NULL, PRIMARY KEY (email, project_id))",
    "CREATE TABLE IF NOT EXISTS file (id TEXT PRIMARY KEY, uploader INTEGER NOT NULL, "
    "upload_signature TEXT NOT NULL, download_signature TEXT NOT NULL, uploaded INTEGER NOT NULL)",
};

QString normalEmail(const QString &email) {
  return email.trimmed().toLower();
}

// Each byte becomes two hex digits, so 16 bytes give 32 characters.
QString randomHex(int bytes) {
  QByteArray raw(bytes, '\0');
  for (char &byte : raw)
    byte = char(QRandomGenerator::system()->bounded(256));
  return QString::fromLatin1(raw.toHex());
}

// The row kind an op type writes; one row kind may have two op types (upsert and delete).
QString kindOf(const QString &opType) {
  // An op type that matches nothing in this chain counts as `own`, so storeOp keeps it and
  // delivers it to the pushing account alone.
  if (opType == QLatin1String(OpType::upsertProject))
    return QStringLiteral("project");
  if (opType == QLatin1String(OpType::setMember))
    return QStringLiteral("member");
  if (opType == QLatin1String(OpType::setProjectMember))
    return QStringLiteral("project_member");
  if (opType == QLatin1String(OpType::upsertTask))
    return QStringLiteral("task");
  // Upsert and delete share a kind so that they compete by version for one entity row.
  if (opType == QLatin1String(OpType::upsertComment) || opType == QLatin1String(OpType::deleteComment))
    return QStringLiteral("comment");
  if (opType == QLatin1String(OpType::setLike))
    return QStringLiteral("like");
  if (opType == QLatin1String(OpType::upsertAttachment) || opType == QLatin1String(OpType::deleteAttachment))
    return QStringLiteral("attachment");
  // Read marks are keyed by task alone, and devices and their commands are the account's own.
  return QStringLiteral("own");
}

using Version = std::tuple<qint64, qint64, QString>;

// Tuples compare from left to right: (1000, 2, "b") beats (1000, 2, "a") on the device id alone,
// and (1001, 0, "a") beats both.
Version versionOf(const Json &op) {
  return {integerOf(op, "hlc_ms"), integerOf(op, "hlc_counter"), textOf(op, "device_id")};
}

// A stamp after `after` and not before now.
std::pair<qint64, qint64> stampAfter(qint64 afterMs, qint64 afterCounter) {
  // With `after` at (5000, 3), a clock at 4000 gives (5000, 4) and a clock at 6000 gives (6000,
  // 0). A row last written by a device whose clock runs ahead can thus still be overtaken.
  const qint64 ms = std::max(QDateTime::currentMSecsSinceEpoch(), afterMs);
  return {ms, ms == afterMs ? afterCounter + 1 : 0};
}

} // namespace

DevStore::DevStore(const QString &path) : m_db(openSqliteFile(path)) {
  m_db->exec("PRAGMA journal_mode=WAL");
  m_db->exec("PRAGMA synchronous=NORMAL");
  // Waits up to five seconds for another connection's lock instead of failing at once.
  m_db->exec("PRAGMA busy_timeout=5000");
  createSchema();
}

DevStore::~DevStore() = default;

void DevStore::createSchema() {
  // On an existing file the IF NOT EXISTS statements change nothing, so an edited column
  // definition in kSchema does not reach a store that already has the table.
  DbTx::inTx(*m_db, [&] {
    for (const char *statement : kSchema)
      m_db->exec(statement);
  });
}

qint64 DevStore::accountFor(const QString &email) {
  const QString key = normalEmail(email);
  if (const std::optional<qint64> known = accountByEmail(key))
    return *known;
  return DbTx::inTx(*m_db, [&] {
    // The user JSON contains the account id, which is known only after the insert, so the row
    // starts with `{}` and is filled in within the same transaction.
    SqliteStatement insert = m_db->prepare("INSERT INTO account (email, user) VALUES (?, '{}')");
    insert.bind(1, key).run();
    const qint64 id = insert.lastInsertRowId();
    const Json user{{"id", id},
                    {"email", key.toStdString()},
                    {"name", key.section(QLatin1Char('@'), 0, 0).toStdString()},
                    {"owner_id", nullptr},
                    {"registered", true},
                    {"is_admin", false},
                    {"is_deleted", false}};
    m_db->prepare("UPDATE account SET user = ? WHERE id = ?").bindText(1, user.dump()).bind(2, id).run();
    return id;
  });
}

std::optional<qint64> DevStore::accountByEmail(const QString &email) const {
  SqliteStatement select = m_db->prepare("SELECT id FROM account WHERE email = ?");
  // Normalised here as well, so callers may pass the address as it was typed.
  select.bind(1, normalEmail(email));
  return select.step() ? std::optional(select.columnInt64(0)) : std::nullopt;
}

std::optional<qint64> DevStore::accountOfToken(const QByteArray &token) const {
  // An empty token counts as no sign-in and needs no query.
  if (token.isEmpty())
    return std::nullopt;
  SqliteStatement select = m_db->prepare("SELECT account_id FROM token WHERE token = ?");
  select.bindText(1, std::string_view(token.constData(), size_t(token.size())));
  return select.step() ? std::optional(select.columnInt64(0)) : std::nullopt;
}

Json DevStore::user(qint64 account) const {
  SqliteStatement select = m_db->prepare("SELECT user FROM account WHERE id = ?");
  select.bind(1, account);
  // An unknown account gives an empty object, which lets pull fall back to the payload's own name.
  if (!select.step())
    return Json::object();
  // With exceptions off, malformed text gives a discarded value instead of a throw.
  return Json::parse(select.columnText(0).toStdString(), nullptr, false);
}

QString DevStore::email(qint64 account) const {
  SqliteStatement select = m_db->prepare("SELECT email FROM account WHERE id = ?");
  select.bind(1, account);
  return select.step() ? select.columnText(0) : QString();
}

QString DevStore::memberOf(qint64 account) const {
  SqliteStatement select = m_db->prepare("SELECT member_id FROM account WHERE id = ?");
  select.bind(1, account);
  // An unknown account and one whose member_id is still NULL both give an empty string.
  return select.step() && !select.isNull(0) ? select.columnText(0) : QString();
}

// The token, the member, the roles and the removal of the invitations share one transaction, so a
// failure leaves the invitations for the next sign-in.
QString DevStore::signIn(qint64 account, Woken &woken) {
  const QString token = QStringLiteral("token-") + randomHex(16);
  DbTx::inTx(*m_db, [&] {
    m_db->prepare("INSERT INTO token (token, account_id) VALUES (?, ?)")
        .bind(1, token)
        .bind(2, account)
        .run();
    SqliteStatement invited =
        m_db->prepare("SELECT project_id, role FROM invitation WHERE email = ? ORDER BY rowid");
    invited.bind(1, email(account));
    std::vector<std::pair<QString, QString>> roles;
    // The invitations are read out completely first, so the select is finished before stampRole
    // starts writing.
    while (invited.step())
      roles.emplace_back(invited.columnText(0), invited.columnText(1));
    // Without invitations no member is made here; a device of the account can still push one.
    if (roles.empty())
      return;
    const QString member = ensureMember(account, woken);
    for (const auto &[projectId, role] : roles)
      stampRole(account, projectId, member, role, woken);
    // The invitations must go once their roles are stamped, or the next sign-in would stamp them
    // again.
    m_db->prepare("DELETE FROM invitation WHERE email = ?").bind(1, email(account)).run();
  });
  return token;
}

void DevStore::keepToken(qint64 account, const QString &token) {
  // A token that is already stored moves to this account instead of failing on the primary key.
  m_db->prepare("INSERT OR REPLACE INTO token (token, account_id) VALUES (?, ?)")
      .bind(1, token)
      .bind(2, account)
      .run();
}

bool DevStore::signOut(const QByteArray &token) {
  SqliteStatement remove = m_db->prepare("DELETE FROM token WHERE token = ?");
  remove.bindText(1, std::string_view(token.constData(), size_t(token.size()))).run();
  // The count of deleted rows tells a live token from an unknown one, so a second sign-out gives
  // false.
  return remove.changes() > 0;
}

int DevStore::revoke(qint64 account) {
  SqliteStatement remove = m_db->prepare("DELETE FROM token WHERE account_id = ?");
  remove.bind(1, account).run();
  return remove.changes();
}

// The user JSON is updated first and keeps the new name even when there is no member row to stamp.
Woken DevStore::rename(qint64 account, const QString &name) {
  Woken woken;
  DbTx::inTx(*m_db, [&] {
    Json renamed = user(account);
    renamed["name"] = name.toStdString();
    m_db->prepare("UPDATE account SET user = ? WHERE id = ?")
        .bindText(1, renamed.dump())
        .bind(2, account)
        .run();
    const QString member = memberOf(account);
    SqliteStatement latest =
        m_db->prepare("SELECT o.body FROM entity e JOIN op o ON o.seq = e.seq WHERE e.kind = 'member' "
                      "AND e.id = ?");
    latest.bind(1, member);
    // Without a member, or without a stored op for it, there is nothing to restamp and no account
    // is woken.
    if (member.isEmpty() || !latest.step())
      return;
    const Json owner = Json::parse(latest.columnText(0).toStdString());
    // The stamp must lie after the row's newest version, otherwise recordLatest would keep the old
    // op as the current one.
    const auto [ms, counter] = stampAfter(integerOf(owner, "hlc_ms"), integerOf(owner, "hlc_counter"));
    // Starting from the newest payload carries over the other fields that MemberRow reads.
    MemberRow row = MemberRow::fromJson(owner["payload"]);
    row.name = name;
    row.setVersion(HlcStamp{ms, counter}, kServiceDeviceId);
    const Op op = OpFromRow::toOp(
        row, QLatin1String(OpType::setMember), member, newUlid(),
        HlcVersion{integerOf(owner, "hlc_ms"), integerOf(owner, "hlc_counter"), textOf(owner, "device_id")});
    const qint64 seq = storeServiceOp(op.toLogJson(), account, member);
    // accountsSharingWith is empty for a member without a project, so the account itself is added
    // explicitly.
    Woken to = accountsSharingWith(member);
    to.insert(account);
    deliver(seq, to, woken);
  });
  return woken;
}

PushResult DevStore::push(qint64 account, const Json &ops) {
  // The whole push is checked before the transaction opens, so one malformed op rejects it with
  // nothing stored. A missing role is milder: that op is dropped and counted, and the rest go on.
  for (const Json &op : ops) {
    if (!op.is_object() || textOf(op, "op_id").isEmpty() || textOf(op, "op_type").isEmpty() ||
        // The account's unread epoch is a read mark with the empty entity id.
        !op.contains("entity_id") || !op["entity_id"].is_string() || !op.contains("payload") ||
        !op["payload"].is_object())
      throw std::invalid_argument(
          "every op needs an op_id, an op_type, an entity_id text and a payload object");
  }
  PushResult result;
  // Each op is checked against what the earlier ones wrote. A task has to come before its
  // comments, because a comment finds its project through the stored task.
  DbTx::inTx(*m_db, [&] {
    for (const Json &op : ops)
      storeOp(account, op, result, Trust::pusher);
  });
  return result;
}

// Takes the op by value because a task number may be written into its payload. The order of the
// steps matters: the checks read the state before this op, the numbering must precede the dump,
// and recordLatest decides whether the role table may change.
void DevStore::storeOp(qint64 account, Json op, PushResult &result, Trust trust) {
  const QString opId = textOf(op, "op_id");
  const QString entityId = textOf(op, "entity_id");
  const QString kind = kindOf(textOf(op, "op_type"));
  Json &payload = op["payload"];
  SqliteStatement known = m_db->prepare("SELECT 1 FROM op WHERE op_id = ?");
  known.bind(1, opId);
  // A duplicate is only noted here, because a repeated task op must still be answered with its
  // number further down.
  const bool duplicate = known.step();

  // Where the op belongs, and whether the account may write there.
  QString projectId;
  QString taskId;
  // Set when the task is stored under another project. The pusher then needs a role in both, and
  // the old project's accounts also get the op, so they learn that the task left.
  QString movedFrom;
  // Marks an op on the account's own member row; pull uses it to show that row differently to
  // other accounts.
  std::optional<qint64> ownMemberOf;
  // The pusher's own feed gets the op too, which is how the account's other devices can pull it.
  Woken to{account};
  const auto mayWrite = [&](const QString &project) {
    if (hasRole(account, project))
      return true;
    // The creator's own first role: no one has one yet.
    SqliteStatement creator = m_db->prepare("SELECT creator FROM project WHERE id = ?");
    creator.bind(1, project);
    // The creator passes while no account has a live role in the project. Once one has, the
    // creator needs a role like anyone else.
    return creator.step() && creator.columnInt64(0) == account && accountsIn(project).isEmpty();
  };
  bool allowed = true;
  if (kind == QLatin1String("project")) {
    projectId = entityId;
    SqliteStatement exists = m_db->prepare("SELECT 1 FROM project WHERE id = ?");
    exists.bind(1, projectId);
    // The first account to push a project id becomes its creator. This must come before mayWrite,
    // which reads that row.
    if (!exists.step())
      m_db->prepare("INSERT INTO project (id, creator) VALUES (?, ?)")
          .bind(1, projectId)
          .bind(2, account)
          .run();
    allowed = mayWrite(projectId);
  } else if (kind == QLatin1String("project_member")) {
    projectId = textOf(payload, "project_id");
    allowed = mayWrite(projectId);
  } else if (kind == QLatin1String("task")) {
    projectId = textOf(payload, "project_id");
    taskId = entityId;
    // Has to be read before recordLatest replaces the task's entity row, or a move could not be
    // seen.
    const QString stored = projectOfTask(taskId);
    if (!stored.isEmpty() && stored != projectId)
      movedFrom = stored;
    allowed = mayWrite(projectId) && (movedFrom.isEmpty() || hasRole(account, movedFrom));
  } else if (kind == QLatin1String("comment") || kind == QLatin1String("like") ||
             kind == QLatin1String("attachment")) {
    taskId = textOf(payload, "task_id");
    projectId = projectOfTask(taskId);
    // These ops name only their task. If the task is unknown there is no project to check, and a
    // pushed op is dropped.
    allowed = !projectId.isEmpty() && hasRole(account, projectId);
  } else if (kind == QLatin1String("member")) {
    SqliteStatement owner = m_db->prepare("SELECT account_id FROM member_account WHERE member_id = ?");
    owner.bind(1, entityId);
    // The first account to write a member id claims it; from then on a push for it from another
    // account is refused.
    if (owner.step()) {
      allowed = owner.columnInt64(0) == account;
    } else {
      m_db->prepare("INSERT INTO member_account (member_id, account_id) VALUES (?, ?)")
          .bind(1, entityId)
          .bind(2, account)
          .run();
    }
    if (allowed && integerOf(payload, "is_owner") == 1) {
      ownMemberOf = account;
      // Only an empty member_id is filled, so a later owner row does not replace the account's
      // member.
      m_db->prepare("UPDATE account SET member_id = ? WHERE id = ? AND member_id IS NULL")
          .bind(1, entityId)
          .bind(2, account)
          .run();
    }
  }
  if (!allowed && trust == Trust::pusher) {
    ++result.dropped;
    return;
  }

  if (kind == QLatin1String("task")) {
    SqliteStatement numbered = m_db->prepare("SELECT number FROM task_number WHERE task_id = ?");
    numbered.bind(1, taskId);
    const std::optional<qint64> number =
        numbered.step() ? std::optional(numbered.columnInt64(0)) : std::nullopt;
    const auto order = payload.find("project_order");
    if (order != payload.end() && order->is_number_integer()) {
      // A numbered task keeps its number; later ones come after it.
      m_db->prepare("INSERT OR REPLACE INTO task_number (task_id, number) VALUES (?, ?)")
          .bind(1, taskId)
          .bind(2, order->get<qint64>())
          .run();
      // `max` keeps the counter from going back: with last_number 7, an order of 12 raises it to
      // 12 and an order of 3 leaves it at 7.
      m_db->prepare("UPDATE project SET last_number = max(last_number, ?) WHERE id = ?")
          .bind(1, order->get<qint64>())
          .bind(2, projectId)
          .run();
    } else {
      // A task without a number takes the project's next one: with last_number 7 it gets 8. A task
      // already numbered 4 is given 4 again when an op arrives without a number, also when that op
      // is a repeat.
      qint64 given = number.value_or(0);
      if (!number) {
        m_db->prepare("UPDATE project SET last_number = last_number + 1 WHERE id = ?")
            .bind(1, projectId)
            .run();
        SqliteStatement last = m_db->prepare("SELECT last_number FROM project WHERE id = ?");
        last.bind(1, projectId);
        given = last.step() ? last.columnInt64(0) : 1;
        m_db->prepare("INSERT INTO task_number (task_id, number) VALUES (?, ?)")
            .bind(1, taskId)
            .bind(2, given)
            .run();
      }
      // Written before the dump below, so the stored op carries the number to the accounts that
      // pull it, while `assigned` tells the pusher.
      payload["project_order"] = given;
      result.assigned[taskId.toStdString()] = given;
    }
  }
  // A repeated op ends here: op_id is unique, and the op was delivered when it was first stored.
  if (duplicate)
    return;

  // Taken before the role table changes, so an account whose role this op ends still receives it.
  const Woken before = projectId.isEmpty() ? Woken{} : accountsIn(projectId);
  SqliteStatement insert =
      m_db->prepare("INSERT INTO op (op_id, account_id, own_member_of, body) VALUES (?, ?, ?, ?)");
  insert.bind(1, opId).bind(2, account).bind(3, ownMemberOf).bindText(4, op.dump()).run();
  const qint64 seq = insert.lastInsertRowId();
  // Comments, likes and attachments are recorded with their task and no project. They are found
  // through the task, so they follow it to another project without being rewritten.
  const bool latest = recordLatest(seq, op, kind,
                                   kind == QLatin1String("task") || kind == QLatin1String("project") ||
                                           kind == QLatin1String("project_member")
                                       ? projectId
                                       : QString(),
                                   taskId);

  if (kind == QLatin1String("member")) {
    to += accountsSharingWith(entityId);
  } else if (!projectId.isEmpty()) {
    to += before;
    if (!movedFrom.isEmpty())
      to += accountsIn(movedFrom);
  }

  std::optional<qint64> joined;
  // An older op that arrives late is still stored and delivered, but it must not touch the role
  // table, where it could undo a newer change.
  if (kind == QLatin1String("project_member") && latest) {
    const QString memberId = textOf(payload, "member_id");
    SqliteStatement live = m_db->prepare("SELECT 1 FROM role WHERE project_id = ? AND member_id = ?");
    live.bind(1, projectId).bind(2, memberId);
    const bool wasLive = live.step();
    const bool isLive = integerOf(payload, "deleted") == 0;
    // Only the step between absent and live changes the table. A new role text for a live member
    // is just delivered.
    if (isLive && !wasLive) {
      m_db->prepare("INSERT INTO role (project_id, member_id) VALUES (?, ?)")
          .bind(1, projectId)
          .bind(2, memberId)
          .run();
      // A member without an account still gets its role row, but it has no feed to fill, so
      // `joined` stays empty.
      SqliteStatement whose = m_db->prepare("SELECT id FROM account WHERE member_id = ?");
      whose.bind(1, memberId);
      if (whose.step())
        joined = whose.columnInt64(0);
      // Everyone in the project learns who the newcomer is.
      SqliteStatement memberOp = m_db->prepare("SELECT seq FROM entity WHERE kind = 'member' AND id = ?");
      memberOp.bind(1, memberId);
      if (memberOp.step()) {
        // The newcomer is left out because gainedRole sends it the project's member rows, its own
        // included.
        Woken others = accountsIn(projectId);
        if (joined)
          others.remove(*joined);
        deliver(memberOp.columnInt64(0), others, result.woken);
      }
    } else if (!isLive && wasLive) {
      m_db->prepare("DELETE FROM role WHERE project_id = ? AND member_id = ?")
          .bind(1, projectId)
          .bind(2, memberId)
          .run();
    }
    // Together with `before`, this covers the accounts on both sides of the role change.
    to += accountsIn(projectId);
  }
  // recordLatest has already made this op the newest of its row, so gainedRole delivers it.
  // Leaving the newcomer in `to` would put it in that feed twice.
  if (joined) {
    // The project as it stands reaches the newcomer, this op with it.
    to.remove(*joined);
    deliver(seq, to, result.woken);
    gainedRole(*joined, projectId, result.woken);
  } else {
    deliver(seq, to, result.woken);
  }
}

// Does no role check and no delivery: the caller vouches for the op and passes the returned seq to
// deliver. A filled `memberOf` marks the op as the account's own member row.
qint64 DevStore::storeServiceOp(Json op, qint64 account, const QString &memberOf) {
  SqliteStatement insert =
      m_db->prepare("INSERT INTO op (op_id, account_id, own_member_of, body) VALUES (?, ?, ?, ?)");
  insert.bind(1, textOf(op, "op_id")).bind(2, account);
  if (memberOf.isEmpty())
    insert.bindNull(3);
  else
    insert.bind(3, account);
  insert.bindText(4, op.dump()).run();
  const qint64 seq = insert.lastInsertRowId();
  const QString kind = kindOf(textOf(op, "op_type"));
  recordLatest(seq, op, kind,
               kind == QLatin1String("project_member") ? textOf(op["payload"], "project_id") : QString(),
               QString());
  return seq;
}

bool DevStore::recordLatest(qint64 seq, const Json &op, const QString &kind, const QString &projectId,
                            const QString &taskId) {
  const QString id = textOf(op, "entity_id");
  SqliteStatement stored =
      m_db->prepare("SELECT hlc_ms, hlc_counter, device_id FROM entity WHERE kind = ? AND id = ?");
  stored.bind(1, kind).bind(2, id);
  // An equal version loses as well. Against a stored (1000, 2, "b"), the same stamp changes
  // nothing, while (1000, 3, "a") replaces it.
  if (stored.step() &&
      Version{stored.columnInt64(0), stored.columnInt64(1), stored.columnText(2)} >= versionOf(op))
    return false;
  const auto [ms, counter, device] = versionOf(op);
  // Replaces the whole row, project included, so after a move projectOfTask answers with the new
  // project.
  m_db->prepare("INSERT OR REPLACE INTO entity (kind, id, seq, project_id, task_id, hlc_ms, hlc_counter, "
                "device_id) VALUES (?, ?, ?, ?, ?, ?, ?, ?)")
      .bind(1, kind)
      .bind(2, id)
      .bind(3, seq)
      .bind(4, projectId.isEmpty() ? std::optional<QString>() : std::optional(projectId))
      .bind(5, taskId.isEmpty() ? std::optional<QString>() : std::optional(taskId))
      .bind(6, ms)
      .bind(7, counter)
      .bind(8, device)
      .run();
  return true;
}

void DevStore::deliver(qint64 seq, const Woken &accounts, Woken &woken) {
  // `woken` is a set that grows across calls, so an account that gains several ops in one push is
  // listed once.
  for (const qint64 account : accounts) {
    deliverOne(seq, account);
    woken.insert(account);
  }
}

void DevStore::deliverOne(qint64 seq, qint64 account) {
  // The next position is one past the account's last, or 1 in an empty feed: a feed that ends at 4
  // gets 5. Positions count per account, so a watermark means nothing for another account.
  m_db->prepare("INSERT INTO feed (account_id, pos, seq) VALUES (?1, (SELECT COALESCE(MAX(pos), 0) + 1 FROM "
                "feed WHERE account_id = ?1), ?2)")
      .bind(1, account)
      .bind(2, seq)
      .run();
}

Woken DevStore::accountsIn(const QString &projectId) const {
  // A role whose member belongs to no account falls out of the join, so a project with only such
  // roles still counts as empty in storeOp's creator check.
  SqliteStatement select = m_db->prepare(
      "SELECT a.id FROM role r JOIN account a ON a.member_id = r.member_id WHERE r.project_id = ?");
  select.bind(1, projectId);
  Woken accounts;
  while (select.step())
    accounts.insert(select.columnInt64(0));
  return accounts;
}

Woken DevStore::accountsSharingWith(const QString &memberId) const {
  // `r1` finds the member's projects and `r2` the members in them. The member's own account is
  // included when it has a role; without roles the set is empty.
  SqliteStatement select = m_db->prepare(
      "SELECT DISTINCT a.id FROM role r1 JOIN role r2 ON r2.project_id = r1.project_id JOIN account a ON "
      "a.member_id = r2.member_id WHERE r1.member_id = ?");
  select.bind(1, memberId);
  Woken accounts;
  while (select.step())
    accounts.insert(select.columnInt64(0));
  return accounts;
}

bool DevStore::hasRole(qint64 account, const QString &projectId) const {
  // An account whose member_id is NULL matches no role.
  SqliteStatement select = m_db->prepare(
      "SELECT 1 FROM role r JOIN account a ON a.member_id = r.member_id WHERE r.project_id = ? AND a.id = ?");
  select.bind(1, projectId).bind(2, account);
  return select.step();
}

QString DevStore::projectOfTask(const QString &taskId) const {
  // Answers from the newest op of the task and gives an empty string while none is stored.
  SqliteStatement select = m_db->prepare("SELECT project_id FROM entity WHERE kind = 'task' AND id = ?");
  select.bind(1, taskId);
  return select.step() ? select.columnText(0) : QString();
}

void DevStore::gainedRole(qint64 account, const QString &projectId, Woken &woken) {
  // The project's own rows, its tasks' rows and its members, oldest first as they were pushed.
  SqliteStatement rows = m_db->prepare(
      "SELECT seq FROM entity WHERE project_id = ?1 "
      "UNION SELECT e.seq FROM entity e JOIN entity t ON t.kind = 'task' AND t.id = e.task_id "
      "WHERE t.project_id = ?1 AND e.kind != 'task' "
      "UNION SELECT e.seq FROM role r JOIN entity e ON e.kind = 'member' AND e.id = r.member_id "
      "WHERE r.project_id = ?1 ORDER BY 1");
  rows.bind(1, projectId);
  std::vector<qint64> seqs;
  while (rows.step())
    seqs.push_back(rows.columnInt64(0));
  // Earlier feed entries are not looked at, so an account that returns to a project gets its rows
  // again at new positions.
  for (const qint64 seq : seqs)
    deliverOne(seq, account);
  woken.insert(account);
}

// The op goes through storeOp like a pushed one, so the role table, the deliveries and the
// newcomer's copy of the project all follow from it.
void DevStore::stampRole(qint64 pusher, const QString &projectId, const QString &memberId,
                         const QString &role, Woken &woken) {
  ProjectMemberRow row;
  row.projectId = projectId;
  row.memberId = memberId;
  row.role = role;
  std::optional<HlcVersion> base;
  SqliteStatement stored = m_db->prepare(
      "SELECT hlc_ms, hlc_counter, device_id FROM entity WHERE kind = 'project_member' AND id = ?");
  stored.bind(1, row.rowId());
  if (stored.step())
    base = HlcVersion{stored.columnInt64(0), stored.columnInt64(1), stored.columnText(2)};
  // The stamp must beat the stored version, because storeOp changes the role table only for an op
  // that recordLatest accepts. Without a stored row it is the current time with counter 0.
  const auto [ms, counter] = stampAfter(base ? base->ms : 0, base ? base->counter : 0);
  row.setVersion(HlcStamp{ms, counter}, kServiceDeviceId);
  const Op op = OpFromRow::toOp(row, QLatin1String(OpType::setProjectMember), memberId, newUlid(), base);
  // The service checked the inviter's role itself; the invited one has none yet.
  PushResult result;
  storeOp(pusher, op.toLogJson(), result, Trust::service);
  woken += result.woken;
}

QString DevStore::ensureMember(qint64 account, Woken &woken) {
  // A known member is reused, so repeated invitations do not make a second one.
  if (const QString known = memberOf(account); !known.isEmpty())
    return known;
  MemberRow owner;
  owner.id = newUlid();
  owner.kind = QStringLiteral("human");
  owner.name = textOf(user(account), "name");
  owner.isOwner = true;
  const auto [ms, counter] = stampAfter(0, 0);
  owner.setVersion(HlcStamp{ms, counter}, kServiceDeviceId);
  const Op op = OpFromRow::toOp(owner, QLatin1String(OpType::setMember), owner.id, newUlid());
  // Claims the id, so a later push of this member from another account is refused.
  m_db->prepare("INSERT INTO member_account (member_id, account_id) VALUES (?, ?)")
      .bind(1, owner.id)
      .bind(2, account)
      .run();
  m_db->prepare("UPDATE account SET member_id = ? WHERE id = ?").bind(1, owner.id).bind(2, account).run();
  const qint64 seq = storeServiceOp(op.toLogJson(), account, owner.id);
  // The new member has no role yet, so only its own account gets the row. storeOp sends it to a
  // project's other accounts once a role is live.
  deliver(seq, Woken{account}, woken);
  return owner.id;
}

QByteArray DevStore::pull(qint64 account, qint64 since, qint64 limit) const {
  SqliteStatement select =
      m_db->prepare("SELECT f.pos, o.body, o.own_member_of FROM feed f JOIN op o ON o.seq = f.seq "
                    "WHERE f.account_id = ? AND f.pos > ? ORDER BY f.pos LIMIT ?");
  // One row more than the page holds shows whether others follow. With since 5, limit 2 and
  // positions 6, 7 and 8, the page has 6 and 7, the watermark is 7 and has_more is true.
  select.bind(1, account).bind(2, since).bind(3, limit + 1);
  QByteArray body = "{\"ops\":[";
  // An empty page returns `since` itself, so the reader keeps its place.
  qint64 watermark = since;
  qint64 count = 0;
  bool more = false;
  while (select.step()) {
    if (count == limit) {
      more = true;
      break;
    }
    if (count++ > 0)
      body += ',';
    watermark = select.columnInt64(0);
    const QByteArray text = select.columnText(1).toUtf8();
    // These bodies go out exactly as stored, without being parsed.
    if (select.isNull(2) || select.columnInt64(2) == account) {
      body += text;
      continue;
    }
    // Another person's own member row: not this account's owner, and named as that person's
    // account is named.
    Json op = Json::parse(text.constBegin(), text.constEnd());
    const qint64 other = select.columnInt64(2);
    Json &payload = op["payload"];
    payload["is_owner"] = 0;
    // Read at pull time, so an op stored before a rename goes out with the current account name.
    // The stored body is not changed.
    const Json person = user(other);
    payload["name"] = person.value("name", payload.value("name", ""));
    if (!payload.contains("email") || payload["email"].is_null())
      payload["email"] = person.value("email", "");
    body += QByteArray::fromStdString(op.dump());
  }
  body +=
      "],\"watermark\":" + QByteArray::number(watermark) + ",\"has_more\":" + (more ? "true" : "false") + "}";
  return body;
}

bool DevStore::invite(qint64 inviter, const QString &projectId, const QString &email, const QString &role,
                      Woken &woken) {
  return DbTx::inTx(*m_db, [&] {
    // Checked in the same transaction as the writes; a refusal stores nothing.
    if (!hasRole(inviter, projectId))
      return false;
    const std::optional<qint64> invited = accountByEmail(email);
    if (!invited) {
      // A second invitation of the same address to the same project replaces the role kept for it.
      m_db->prepare("INSERT OR REPLACE INTO invitation (email, project_id, role) VALUES (?, ?, ?)")
          .bind(1, normalEmail(email))
          .bind(2, projectId)
          .bind(3, role)
          .run();
      return true;
    }
    // The member has to exist first, because the role row names it.
    stampRole(inviter, projectId, ensureMember(*invited, woken), role, woken);
    return true;
  });
}

std::optional<StoredFile> DevStore::reserveFile(qint64 uploader, const QString &id) {
  // The uploader gets the same record and signatures when it asks again, so those handed out
  // before stay valid.
  if (const std::optional<StoredFile> known = file(id))
    return known->uploader == uploader ? known : std::nullopt;
  StoredFile made{.id = id,
                  .uploader = uploader,
                  .uploadSignature = randomHex(16),
                  .downloadSignature = randomHex(16),
                  .uploaded = false};
  m_db->prepare("INSERT INTO file (id, uploader, upload_signature, download_signature, uploaded) VALUES "
                "(?, ?, ?, ?, 0)")
      .bind(1, id)
      .bind(2, uploader)
      .bind(3, made.uploadSignature)
      .bind(4, made.downloadSignature)
      .run();
  return made;
}

std::optional<StoredFile> DevStore::file(const QString &id) const {
  SqliteStatement select =
      m_db->prepare("SELECT uploader, upload_signature, download_signature, uploaded FROM file WHERE id = ?");
  select.bind(1, id);
  if (!select.step())
    return std::nullopt;
  return StoredFile{.id = id,
                    .uploader = select.columnInt64(0),
                    .uploadSignature = select.columnText(1),
                    .downloadSignature = select.columnText(2),
                    .uploaded = select.columnInt64(3) != 0};
}

std::vector<StoredFile> DevStore::files() const {
  SqliteStatement select = m_db->prepare("SELECT id FROM file ORDER BY id");
  // The ids are read out first and each is then loaded through file(), which keeps the mapping
  // from row to StoredFile in one place.
  std::vector<QString> ids;
  while (select.step())
    ids.push_back(select.columnText(0));
  std::vector<StoredFile> found;
  for (const QString &id : ids)
    found.push_back(*file(id));
  return found;
}

void DevStore::markUploaded(const QString &id) {
  m_db->prepare("UPDATE file SET uploaded = 1 WHERE id = ?").bind(1, id).run();
}

bool DevStore::mayRead(qint64 account, const QString &fileId) const {
  const std::optional<StoredFile> stored = file(fileId);
  // Until markUploaded has run, even the uploader is refused.
  if (!stored || !stored->uploaded)
    return false;
  if (stored->uploader == account)
    return true;
  // The lookup uses the file's id, so an attachment's entity id must equal the id its file was
  // reserved under.
  SqliteStatement attached = m_db->prepare("SELECT task_id FROM entity WHERE kind = 'attachment' AND id = ?");
  attached.bind(1, fileId);
  if (!attached.step())
    return false;
  // The project is the one the task is in now, so access moves with the task.
  const QString projectId = projectOfTask(attached.columnText(0));
  return !projectId.isEmpty() && hasRole(account, projectId);
}

qint64 DevStore::opCount() const {
  SqliteStatement select = m_db->prepare("SELECT COUNT(*) FROM op");
  return select.step() ? select.columnInt64(0) : 0;
}

} // namespace ostrel::dev
