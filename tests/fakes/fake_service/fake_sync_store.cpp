/*
 * Keeps a log of JSON operations that clients extend by pushing and read in pages by position.
 * push(), seed() and renameOwner() all end in store(), which numbers tasks per project, skips op
 * ids it already has and appends the op as finished JSON text; pull() only joins those texts. A
 * push or a rename then calls announce(), so that other sockets learn there is something to pull.
 * The route handlers hold a plain pointer to the store, so it must outlive the requests the
 * service handles.
 */
#include "fake_service/fake_sync_store.h"
#include "fake_service/json_fields.h"

#include <QDateTime>
#include <QRandomGenerator>

#include <algorithm>
#include <optional>
#include <tuple>

namespace ostrel::test {
namespace {

using Json = nlohmann::ordered_json;

ScriptedAnswer jsonAnswer(int status, const Json &body) {
  return ScriptedAnswer{.status = status, .body = QByteArray::fromStdString(body.dump())};
}

ScriptedAnswer errorAnswer(int status, const std::string &text) {
  return jsonAnswer(status, Json{{"error", text}});
}

// The device id the service stamps its own writes with.
const std::string kServiceDeviceId = "00000000";

// Versions compare by time, then counter, then device.
bool newer(const Json &op, const Json &than) {
  // Tuples compare field by field: (100, 2, "a") is newer than (100, 1, "z"), and (101, 0, "a") is
  // newer than both. A missing field counts as 0 or as empty text, and equal versions are not
  // newer.
  const auto key = [](const Json &o) {
    return std::tuple(integerOf(o, "hlc_ms"), integerOf(o, "hlc_counter"), textOf(o, "device_id"));
  };
  return key(op) > key(than);
}

std::string newOpId() {
  // 26 characters of the ULID alphabet, time first, as the devices' op ids.
  static const char digits[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
  quint64 ms = quint64(QDateTime::currentMSecsSinceEpoch());
  // The first ten characters hold the time, five bits each, lowest last: 33 ms would give
  // "0000000011". The fixed width makes ids of later milliseconds sort after earlier ones; the 16
  // random characters tell apart ids of the same millisecond.
  std::string id(26, '0');
  for (int i = 9; i >= 0; --i, ms >>= 5)
    id[size_t(i)] = digits[ms & 31];
  for (size_t i = 10; i < id.size(); ++i)
    id[i] = digits[QRandomGenerator::global()->bounded(32)];
  return id;
}

} // namespace

FakeSyncStore::FakeSyncStore(FakeService &service, QString token)
    : m_service(service), m_token(std::move(token)) {
  // addRoute() keeps one handler per route, so a second store built this way on the same service
  // takes both routes over.
  service.addRoute("GET", QStringLiteral("/api/sync-pull"),
                   [this](const RecordedRequest &request) { return pull(request); });
  service.addRoute("POST", QStringLiteral("/api/sync-push"),
                   [this](const RecordedRequest &request) { return push(request); });
}

void FakeSyncStore::seed(const Json &op) {
  store(op);
}

bool FakeSyncStore::renameOwner(const QString &name) {
  std::optional<Json> owner;
  // Scans the whole log, because its order is that of arrival and the newest version may stand
  // anywhere in it.
  for (const QByteArray &text : m_ops) {
    const Json op = Json::parse(text.constBegin(), text.constEnd());
    if (textOf(op, "op_type") == QLatin1String("set_member") && integerOf(op["payload"], "is_owner") == 1 &&
        integerOf(op["payload"], "deleted") == 0 && (!owner || newer(op, *owner)))
      owner = op;
  }
  if (!owner)
    return false;
  // Keeps the new version later than the old one even when the owner's time is ahead of this
  // clock. With the owner at (5000, 3), a clock of 4000 gives (5000, 4) and a clock of 6000 gives
  // (6000, 0).
  const qint64 ms = std::max(QDateTime::currentMSecsSinceEpoch(), integerOf(*owner, "hlc_ms"));
  const qint64 counter = ms == integerOf(*owner, "hlc_ms") ? integerOf(*owner, "hlc_counter") + 1 : 0;
  // Starts from a copy of the old row, so the fields not set below carry over.
  Json payload = (*owner)["payload"];
  payload["name"] = name.toStdString();
  payload["hlc_ms"] = ms;
  payload["hlc_counter"] = counter;
  payload["device_id"] = kServiceDeviceId;
  store(Json{{"op_id", newOpId()},
             {"op_type", "set_member"},
             {"entity_id", (*owner)["entity_id"]},
             {"device_id", kServiceDeviceId},
             {"actor_id", (*owner)["entity_id"]},
             {"hlc_ms", ms},
             {"hlc_counter", counter},
             {"payload", payload},
             {"base_hlc_ms", (*owner)["hlc_ms"]},
             {"base_hlc_counter", (*owner)["hlc_counter"]},
             {"base_device_id", (*owner)["device_id"]}});
  announce(QString());
  return true;
}

std::vector<Json> FakeSyncStore::ops() const {
  std::vector<Json> result;
  for (const QByteArray &text : m_ops)
    result.push_back(Json::parse(text.constBegin(), text.constEnd()));
  return result;
}

bool FakeSyncStore::authorised(const RecordedRequest &request) const {
  // The header's value must match exactly, case included. A missing header reads as empty and
  // never matches, as the expected text at least holds the "Bearer " prefix.
  return request.header("Authorization") == "Bearer " + m_token.toUtf8();
}

ScriptedAnswer FakeSyncStore::pull(const RecordedRequest &request) const {
  if (!authorised(request))
    return errorAnswer(403, "invalid token");
  // A missing parameter fails to convert like a malformed one, so both are required.
  bool sinceOk = false, limitOk = false;
  const qint64 since = request.query.queryItemValue(QStringLiteral("since")).toLongLong(&sinceOk);
  const qint64 limit = request.query.queryItemValue(QStringLiteral("limit")).toLongLong(&limitOk);
  if (!sinceOk || !limitOk || since < 0 || limit <= 0)
    return errorAnswer(400, "since and limit must be numbers");
  const qint64 head = size();
  // A position past the end becomes an empty page. With 5 ops, since 2 and limit 2 give first 2
  // and last 4: the ops at positions 3 and 4, watermark 4 and has_more true.
  const qint64 first = std::min(since, head);
  const qint64 last = std::min(head, first + limit);
  // Built from the stored texts: a first fill asks for many pages.
  QByteArray body = "{\"ops\":[";
  for (qint64 position = first; position < last; ++position) {
    if (position > first)
      body += ',';
    body += m_ops[size_t(position)];
  }
  // The watermark never falls below what the client sent: since 9 on a log of 5 gets 9 back, with
  // no ops and has_more false.
  body += "],\"watermark\":" + QByteArray::number(std::max(last, since)) +
          ",\"has_more\":" + (last < head ? "true" : "false") + "}";
  return ScriptedAnswer{.body = body};
}

ScriptedAnswer FakeSyncStore::push(const RecordedRequest &request) {
  if (!authorised(request))
    return errorAnswer(403, "invalid token");
  // With exceptions turned off, text that is not JSON yields a discarded value, which is no object
  // and so ends in the 400 below.
  const Json body = Json::parse(request.body.constBegin(), request.body.constEnd(), nullptr, false);
  const auto ops = body.is_object() ? body.find("ops") : body.end();
  if (!body.is_object() || ops == body.end() || !ops->is_array())
    return errorAnswer(400, "the body must hold an ops list");
  // Every op is checked before the first is stored, so a refused push leaves the log as it was.
  for (const Json &op : *ops) {
    if (!op.is_object() || textOf(op, "op_id").isEmpty() || !op.contains("payload") ||
        !op["payload"].is_object())
      return errorAnswer(400, "every op needs an op_id and a payload object");
  }
  Json assigned = Json::object();
  for (const Json &op : *ops) {
    // 0 means the store chose no number, as for a task that brought its own, and such an op is
    // left out of "assigned".
    const qint64 number = store(op);
    if (number > 0)
      assigned[textOf(op, "entity_id").toStdString()] = number;
  }
  // Without this header the id is empty and matches no socket, so the sender's own socket is told
  // as well.
  announce(QString::fromUtf8(request.header("X-Websocket-Connection-Id")));
  // "accepted" counts the ops received, including those already in the log.
  return jsonAnswer(200, Json{{"accepted", ops->size()}, {"assigned", assigned}});
}

// The message is the same for every change and carries no ops; a client gets those through pull().
void FakeSyncStore::announce(const QString &senderConnectionId) const {
  m_service.sendTextToAllExcept(
      senderConnectionId,
      QString::fromStdString(Json{
          {"title", "ostrel"},
          {"body", nullptr},
          {"data", {{"click_action", "OSTREL_NOTIFICATION_CLICK"}, {"type", "sync_dirty"}, {"link", ""}}}}
                                 .dump()));
}

// Takes the op by value, because a number may be written into its payload before it is saved.
qint64 FakeSyncStore::store(Json op) {
  const QString opId = textOf(op, "op_id");
  Json &payload = op["payload"];
  qint64 number = 0;
  if (textOf(op, "op_type") == QLatin1String("upsert_task")) {
    const QString taskId = textOf(op, "entity_id");
    const QString projectId = textOf(payload, "project_id");
    const auto order = payload.find("project_order");
    if (order != payload.end() && order->is_number_integer()) {
      // A numbered task keeps its number; later ones come after it.
      m_taskNumbers.insert(taskId, order->get<qint64>());
      // Only ever raises the project's last number: at 3, an arriving 7 makes the next unnumbered
      // task 8, while an arriving 2 leaves it at 3.
      m_projectNumbers[projectId] = std::max(m_projectNumbers.value(projectId), order->get<qint64>());
    } else {
      // A later op for the same task, again without a number, gets the number the task already
      // has.
      if (!m_taskNumbers.contains(taskId))
        m_taskNumbers.insert(taskId, ++m_projectNumbers[projectId]);
      number = m_taskNumbers.value(taskId);
      payload["project_order"] = number;
    }
  }
  // Comes after the numbering, so a client that repeats a push still learns its task's number
  // although nothing is appended.
  if (m_opIds.contains(opId))
    return number;
  m_opIds.insert(opId);
  m_ops.push_back(QByteArray::fromStdString(op.dump()));
  return number;
}

} // namespace ostrel::test
