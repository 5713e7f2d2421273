#pragma once

#include "fake_service/fake_service.h"

#include <nlohmann/json.hpp>

#include <QByteArray>
#include <QHash>
#include <QString>

#include <functional>

namespace ostrel::test {

// What the fake's REST routes know of one account and remember between calls.
struct FakeRestState {
  // The bare token every "/api/" route wants in "Authorization"; others get 403. Only for the
  // routes of one state (the first installRestRoutes).
  QByteArray token = "rest-token";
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
  // file id -> the file holding an upload too large to keep in memory (RecordedRequest::bodyFile)
  QHash<QString, QString> largeFiles;
  qint64 nextId = 100;
  // Told after "update-settings" has renamed `user`.
  std::function<void()> renamed;
};

// The state of the account whose bare token this is; null when the token is unknown.
using RestStateOfToken = std::function<FakeRestState *(const QByteArray &token)>;

// Serves the REST calls under "/api/" from state with plausible answers, and the file blobs
// their upload and download URLs name ("/files/" + id, no token). Scripted answers on the same
// routes still take precedence. state must outlive service.
void installRestRoutes(FakeService &service, FakeRestState &state);
// The same routes, each answering from the state of the account whose token it is given (403
// for none); every state it gives must outlive service.
void installRestRoutes(FakeService &service, RestStateOfToken stateOf);

} // namespace ostrel::test
