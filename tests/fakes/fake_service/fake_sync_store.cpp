#include "fake_service/fake_sync_store.h"

#include <algorithm>

namespace ostrel::test {
namespace {

using Json = nlohmann::ordered_json;

ScriptedAnswer jsonAnswer(int status, const Json &body) {
  return ScriptedAnswer{.status = status, .body = QByteArray::fromStdString(body.dump())};
}

ScriptedAnswer errorAnswer(int status, const std::string &text) {
  return jsonAnswer(status, Json{{"error", text}});
}

QString textOf(const Json &object, const char *key) {
  const auto found = object.find(key);
  return found != object.end() && found->is_string() ? QString::fromStdString(found->get<std::string>())
                                                     : QString();
}

} // namespace

FakeSyncStore::FakeSyncStore(FakeService &service, QString token)
    : m_service(service), m_token(std::move(token)) {
  service.addRoute("GET", QStringLiteral("/api/sync-pull"),
                   [this](const RecordedRequest &request) { return pull(request); });
  service.addRoute("POST", QStringLiteral("/api/sync-push"),
                   [this](const RecordedRequest &request) { return push(request); });
}

void FakeSyncStore::seed(const Json &op) {
  store(op);
}

std::vector<Json> FakeSyncStore::ops() const {
  std::vector<Json> result;
  for (const QByteArray &text : m_ops)
    result.push_back(Json::parse(text.constBegin(), text.constEnd()));
  return result;
}

bool FakeSyncStore::authorised(const RecordedRequest &request) const {
  return request.header("Authorization") == "Bearer " + m_token.toUtf8();
}

ScriptedAnswer FakeSyncStore::pull(const RecordedRequest &request) const {
  if (!authorised(request))
    return errorAnswer(403, "invalid token");
  bool sinceOk = false, limitOk = false;
  const qint64 since = request.query.queryItemValue(QStringLiteral("since")).toLongLong(&sinceOk);
  const qint64 limit = request.query.queryItemValue(QStringLiteral("limit")).toLongLong(&limitOk);
  if (!sinceOk || !limitOk || since < 0 || limit <= 0)
    return errorAnswer(400, "since and limit must be numbers");
  const qint64 head = size();
  const qint64 first = std::min(since, head);
  const qint64 last = std::min(head, first + limit);
  // Built from the stored texts: a first fill asks for many pages.
  QByteArray body = "{\"ops\":[";
  for (qint64 position = first; position < last; ++position) {
    if (position > first)
      body += ',';
    body += m_ops[size_t(position)];
  }
  body += "],\"watermark\":" + QByteArray::number(std::max(last, since)) +
          ",\"has_more\":" + (last < head ? "true" : "false") + "}";
  return ScriptedAnswer{.body = body};
}

ScriptedAnswer FakeSyncStore::push(const RecordedRequest &request) {
  if (!authorised(request))
    return errorAnswer(403, "invalid token");
  const Json body = Json::parse(request.body.constBegin(), request.body.constEnd(), nullptr, false);
  const auto ops = body.is_object() ? body.find("ops") : body.end();
  if (!body.is_object() || ops == body.end() || !ops->is_array())
    return errorAnswer(400, "the body must hold an ops list");
  for (const Json &op : *ops) {
    if (!op.is_object() || textOf(op, "op_id").isEmpty() || !op.contains("payload") ||
        !op["payload"].is_object())
      return errorAnswer(400, "every op needs an op_id and a payload object");
  }
  Json assigned = Json::object();
  for (const Json &op : *ops) {
    const qint64 number = store(op);
    if (number > 0)
      assigned[textOf(op, "entity_id").toStdString()] = number;
  }
  m_service.sendTextToAllExcept(
      QString::fromUtf8(request.header("X-Websocket-Connection-Id")),
      QString::fromStdString(Json{
          {"title", "ostrel"},
          {"body", nullptr},
          {"data", {{"click_action", "OSTREL_NOTIFICATION_CLICK"}, {"type", "sync_dirty"}, {"link", ""}}}}
                                 .dump()));
  return jsonAnswer(200, Json{{"accepted", ops->size()}, {"assigned", assigned}});
}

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
      m_projectNumbers[projectId] = std::max(m_projectNumbers.value(projectId), order->get<qint64>());
    } else {
      if (!m_taskNumbers.contains(taskId))
        m_taskNumbers.insert(taskId, ++m_projectNumbers[projectId]);
      number = m_taskNumbers.value(taskId);
      payload["project_order"] = number;
    }
  }
  if (m_opIds.contains(opId))
    return number;
  m_opIds.insert(opId);
  m_ops.push_back(QByteArray::fromStdString(op.dump()));
  return number;
}

} // namespace ostrel::test
