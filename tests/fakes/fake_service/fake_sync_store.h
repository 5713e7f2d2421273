#pragma once

#include "fake_service/fake_service.h"

#include <nlohmann/json.hpp>

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>

#include <vector>

namespace ostrel::test {

// The service's sync store on a FakeService: an append-only list of operations with positions
// 1, 2, 3 ..., served by GET "/api/sync-pull" and fed by POST "/api/sync-push" with the
// "Bearer " token. A known op id is accepted but not stored twice; a task that arrives without a
// number gets the next one of its project; after a push every other socket gets "sync_dirty".
class FakeSyncStore {
public:
  FakeSyncStore(FakeService &service, QString token);
  // A store whose routes its owner serves (one store per account of FakeAccounts); it accepts
  // the token last set.
  explicit FakeSyncStore(FakeService &service) : m_service(service) {}

  void setToken(QString token) { m_token = std::move(token); }

  // Stores an operation as if another device had pushed it; no socket is told.
  void seed(const nlohmann::ordered_json &op);
  // What the service writes when the account renames itself: the owner's member row (the
  // newest "set_member" not deleted with "is_owner" 1) again with the new name, a later version
  // and the previous one as base; every socket is told. False when no device has written the
  // owner yet.
  bool renameOwner(const QString &name);
  qint64 size() const { return qint64(m_ops.size()); }
  // The stored operations, in position order.
  std::vector<nlohmann::ordered_json> ops() const;
  // The number the store gave the task, or 0.
  qint64 taskNumber(const QString &taskId) const { return m_taskNumbers.value(taskId); }

  // GET "/api/sync-pull" and POST "/api/sync-push" of this store.
  ScriptedAnswer pull(const RecordedRequest &request) const;
  ScriptedAnswer push(const RecordedRequest &request);

private:
  bool authorised(const RecordedRequest &request) const;
  // "sync_dirty" to every open socket but the one with that connection id.
  void announce(const QString &senderConnectionId) const;
  // Stores a new operation; gives the number given to its task, or 0.
  qint64 store(nlohmann::ordered_json op);

  FakeService &m_service;
  QString m_token;
  std::vector<QByteArray> m_ops; // position - 1 -> the operation's JSON text
  QSet<QString> m_opIds;
  QHash<QString, qint64> m_taskNumbers;    // task id -> number
  QHash<QString, qint64> m_projectNumbers; // project id -> last number given
};

} // namespace ostrel::test
