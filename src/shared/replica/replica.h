#pragma once

#include "platform/clock.h"
#include "shared/replica/hlc.h"
#include "shared/replica/ops.h"
#include "shared/replica/sqlite.h"
#include "shared/utils/json.h"

#include <QMetaObject>
#include <QMetaType>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <type_traits>
#include <vector>

namespace ostrel {

// One event of the change stream: an operation that changed its row.
struct ReplicaChange {
  Op op;

  bool operator==(const ReplicaChange &) const = default;
};

// The local replica of one account's workspace: one SQLite file with the op
// log, the replicated rows and the meta table, this device's id, the
// replica's clock and the change stream. Everything runs on the main thread;
// every write is one short transaction.
class Replica : public QObject {
  Q_OBJECT

public:
  static constexpr int schemaVersion = 13;

  // Opens (or creates) the file at `path` and prepares it. A file of an older
  // schema is emptied and rebuilt; a newer one is refused and left as it is.
  // On any failure no connection stays open. `clock` must outlive the replica.
  static std::unique_ptr<Replica> open(const QString &path, const QString &deviceId,
                                       const Clock &clock = Clock::system());
  // Prepares an already opened connection and takes it over (also when
  // preparing fails: the connection is then closed).
  static std::unique_ptr<Replica> opened(std::unique_ptr<SqliteDb> db, const QString &path,
                                         const QString &deviceId, const Clock &clock = Clock::system());

  // Closes an open replica.
  ~Replica() override;

  // Ends the change stream (`closed`), then closes the connection. Nothing
  // but isOpen and close may be called afterwards; a second close does nothing.
  void close();
  bool isOpen() const { return m_db != nullptr; }

  const QString &deviceId() const { return m_deviceId; }
  HlcClock &clock() { return m_clock; }
  const QString &path() const { return m_path; }
  // The connection, for the queries built on this replica. Throws
  // StateError once the replica is closed.
  SqliteDb &db() const;

  // Null when the key was never written.
  std::optional<QString> getMeta(const QString &key) const;
  // Opens no transaction: inside one it is part of it.
  void setMeta(const QString &key, const QString &value);

  // Runs a SELECT with `params` bound in order and gives `reader`'s result
  // for each row (an object of column name to value), in result order.
  template <typename Reader>
  auto selectRows(std::string_view sql, Reader &&reader, const std::vector<SqlValue> &params = {}) const
      -> std::vector<std::decay_t<std::invoke_result_t<Reader &, const Json &>>> {
    std::vector<std::decay_t<std::invoke_result_t<Reader &, const Json &>>> rows;
    forEachRow(sql, params, [&](const Json &row) {
      rows.push_back(reader(row));
      return true;
    });
    return rows;
  }

  // The reader's result for the first row, or null when there is none.
  template <typename Reader>
  auto selectOne(std::string_view sql, Reader &&reader, const std::vector<SqlValue> &params = {}) const
      -> std::optional<std::decay_t<std::invoke_result_t<Reader &, const Json &>>> {
    std::optional<std::decay_t<std::invoke_result_t<Reader &, const Json &>>> first;
    forEachRow(sql, params, [&](const Json &row) {
      first.emplace(reader(row));
      return false;
    });
    return first;
  }

  // Logs a local operation (unless its op id is known) and writes its row
  // when its version is greater than the stored one; true when the row was
  // written, and then a change follows. Throws StateError for an operation
  // whose payload row does not carry its entity id and version.
  bool appendOp(const Op &op);
  // Logs a pulled page in one transaction (known op ids skipped) and applies
  // each new operation by last-writer-wins; gives the operations that changed
  // their rows, in order, and announces them. An operation whose payload row
  // does not match it is logged but not applied. Any failure leaves nothing
  // of the page behind.
  std::vector<Op> applyRemote(const std::vector<Op> &ops);

  // Connects `listener` to the change stream, always queued: it receives,
  // in a later turn of the event loop, the changes emitted while it is
  // connected. The connection ends with `context`.
  QMetaObject::Connection subscribeChanges(QObject *context,
                                           std::function<void(const ReplicaChange &)> listener);

signals:
  // Emitted after the commit of each write that changed a row.
  void changed(const ReplicaChange &change);
  // The end of the change stream: emitted by close.
  void closed();

private:
  enum class Origin { local, remote };

  Replica(std::unique_ptr<SqliteDb> db, const QString &path, const QString &deviceId, const Clock &clock);

  void observeLoggedStamps();
  void forEachRow(std::string_view sql, const std::vector<SqlValue> &params,
                  const std::function<bool(const Json &)> &onRow) const;
  void announce(const Op &op);

  bool appendInTx(const Op &op, Origin origin);
  bool applyRow(const Op &op, Origin origin);
  template <typename Row> bool applyAs(const Op &op, Origin origin);
  template <typename Row> bool upsertVersioned(const Op &op, const Row &row);

  std::unique_ptr<SqliteDb> m_db;
  QString m_path;
  QString m_deviceId;
  HlcClock m_clock;
};

} // namespace ostrel

Q_DECLARE_METATYPE(ostrel::ReplicaChange)
