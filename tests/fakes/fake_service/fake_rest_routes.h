#pragma once

#include "fake_service/fake_service.h"

#include <nlohmann/json.hpp>

#include <QByteArray>
#include <QHash>
#include <QString>

#include <functional>

namespace ostrel::test {

// What the fake's REST routes know and remember between calls.
struct FakeRestState {
  // The bare token every "/api/" route wants in "Authorization"; others get 403.
  QByteArray token = "rest-token";
  // When set, decides in the place of `token` which tokens the routes accept.
  std::function<bool(const QByteArray &token)> acceptsToken;
  // The signed-in member, as the service writes a user.
  nlohmann::ordered_json user = {{"id", 1},
                                 {"email", "owner@example.com"},
                                 {"name", "Owner"},
                                 {"owner_id", nullptr},
                                 {"registered", true},
                                 {"is_admin", false},
                                 {"is_deleted", false}};
  nlohmann::ordered_json config = {{"min_version", "0.0.0"}};
  nlohmann::ordered_json projects = nlohmann::ordered_json::array(); // with their "roles"
  nlohmann::ordered_json tasks = nlohmann::ordered_json::array();
  QHash<QString, QString> taskByIdempotencyKey;
  QHash<QString, QByteArray> files; // file id -> uploaded bytes
  qint64 nextId = 100;
};

// Serves the REST calls under "/api/" from state with plausible answers, and the file blobs
// their upload and download URLs name ("/files/" + id, no token). Scripted answers on the same
// routes still take precedence. state must outlive service.
void installRestRoutes(FakeService &service, FakeRestState &state);

} // namespace ostrel::test
