/*
 * Answers the "/api/" calls and the file blobs from the JSON kept in a FakeRestState. An API
 * request passes through apiRoute, which turns its token into a state, checks a POST body and then
 * runs the handler on both. Handlers change the state in place, so a later GET shows what an
 * earlier POST did, while some calls only return a plausible answer and store nothing. Uploads
 * take several steps: asking for an upload adds routes for that file id, a PUT fills them, and
 * only then does "file-uploaded" succeed.
 */
#include "fake_service/fake_rest_routes.h"

#include <QDateTime>

#include <string>

namespace ostrel::test {
namespace {

using Json = nlohmann::ordered_json;

ScriptedAnswer answer(const Json &body, int status = 200) {
  return ScriptedAnswer{.status = status, .body = QByteArray::fromStdString(body.dump())};
}

ScriptedAnswer failure(int status, const std::string &message) {
  return answer(Json{{"error", message}}, status);
}

// Ids arrive as text or numbers; they compare as text.
std::string idText(const Json &value) {
  // The number 7 and the text "7" both become "7". Null, fractions and other kinds become an empty
  // string.
  return value.is_string()           ? value.get<std::string>()
         : value.is_number_integer() ? value.dump()
                                     : std::string();
}

// One counter serves projects, tasks, comments, agents and generated file ids, so a number handed
// out for one kind is not used again for another in the same state.
Json newId(FakeRestState &state) {
  return state.nextId++;
}

// The pointer leads into the list itself, so edits through it change the state. Adding to that
// list may move its items and leave the pointer dangling.
Json *findById(Json &list, const std::string &id) {
  for (Json &item : list) {
    if (idText(item["id"]) == id)
      return &item;
  }
  return nullptr;
}

// Works on a copy, so the stored project keeps its roles for the board's participants and for
// "/api/project", which answers with the whole project.
Json projectView(const Json &project) {
  Json view = project;
  view.erase("roles");
  return view;
}

std::string now() {
  return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toStdString();
}

using JsonHandler =
    std::function<ScriptedAnswer(FakeRestState &state, const Json &body, const RecordedRequest &request)>;

// An "/api/" route: the bare token picks the state it answers from, a POST body must be a JSON
// object.
void apiRoute(FakeService &service, const RestStateOfToken &stateOf, const QByteArray &method,
              const QString &path, JsonHandler handler) {
  // The lookup and the handler are captured by value because the route is called long after this
  // function has returned.
  service.addRoute(method, path, [stateOf, handler](const RecordedRequest &request) {
    // The whole header value is taken as the token, without a "Bearer " prefix. This check comes
    // before the body is parsed, so a bad token gives 403 even when the body is broken too.
    FakeRestState *const state = stateOf(request.header("Authorization"));
    if (!state)
      return failure(403, "invalid token");
    Json body = Json::object();
    // An empty POST body does not parse and gets 400, so even calls without parameters must send
    // "{}". Handlers of other methods receive an empty object.
    if (request.method == "POST") {
      body = Json::parse(request.body.constBegin(), request.body.constEnd(), nullptr, false);
      if (!body.is_object())
        return failure(400, "the body is not a JSON object");
    }
    return handler(*state, body, request);
  });
}

// The caller has already filtered the tasks. The first project is repeated as "project", or null
// when there are none. Participants are the roles of all given projects in a row, so a user with
// roles in two projects appears twice. Each project must have "roles", because reading a missing
// key from const JSON is undefined.
Json board(const FakeRestState &state, const Json &projects, const Json &tasks, const Json &shownTaskId) {
  Json views = Json::array();
  Json participants = Json::array();
  for (const Json &project : projects) {
    views.push_back(projectView(project));
    for (const Json &role : project["roles"])
      participants.push_back(role);
  }
  return Json{{"viewer_id", state.user["id"]},
              {"project", views.empty() ? Json(nullptr) : views.front()},
              {"projects", views},
              {"tasks", tasks},
              {"participants", participants},
              {"shown_task_id", shownTaskId}};
}

// The blob handlers keep a reference to the state and do not look at a token; only the route that
// gives out the address does.
void installFileRoutes(FakeService &service, const RestStateOfToken &stateOf, FakeRestState &state,
                       const std::string &id) {
  const QString blob = QStringLiteral("/files/") + QString::fromStdString(id);
  service.addRoute("PUT", blob, [&state, id](const RecordedRequest &request) {
    const QString key = QString::fromStdString(id);
    // Clearing both maps first keeps a file id in just one of them. Otherwise a large upload that
    // replaces a small one would stay hidden, since the GET looks in memory first.
    state.files.remove(key);
    state.largeFiles.remove(key);
    // A body file name means the upload was written to disk, so its path is kept instead of the
    // bytes.
    if (request.bodyFile.isEmpty())
      state.files.insert(key, request.body);
    else
      state.largeFiles.insert(key, request.bodyFile);
    return answer(Json::object());
  });
  service.addRoute("GET", blob, [&state, id](const RecordedRequest &) {
    const QString key = QString::fromStdString(id);
    if (const auto file = state.files.constFind(key); file != state.files.constEnd())
      return ScriptedAnswer{.body = *file, .contentType = "application/octet-stream"};
    // Until the first PUT neither map has the id, and the download gives 404.
    if (!state.largeFiles.contains(key))
      return failure(404, "no such file");
    return ScriptedAnswer{.contentType = "application/octet-stream", .bodyFile = state.largeFiles.value(key)};
  });
  // Only the account that uploaded the file is given its address.
  const RestStateOfToken uploader = [stateOf, &state](const QByteArray &token) {
    // Compares addresses of states, not their contents. A valid token of another account resolves
    // to a different state, so it yields null here and apiRoute answers 403.
    return stateOf(token) == &state ? &state : nullptr;
  };
  // The address is built without checking that the bytes have arrived.
  apiRoute(service, uploader, "GET", QStringLiteral("/api/file/") + QString::fromStdString(id),
           [&service, blob](FakeRestState &, const Json &, const RecordedRequest &) {
             return answer(Json{{"url", (service.baseUrl() + blob).toStdString()}});
           });
}

} // namespace

// Wraps the single state in a lookup, so both overloads share one set of routes. The token is read
// from the state on each request, so changing it takes effect at once.
void installRestRoutes(FakeService &service, FakeRestState &state) {
  installRestRoutes(service,
                    [&state](const QByteArray &token) { return token == state.token ? &state : nullptr; });
}

void installRestRoutes(FakeService &service, RestStateOfToken stateOf) {
  // These helpers capture locals by reference, which is fine only because they are used during
  // this call; apiRoute takes its own copies. Handlers get the state as a parameter, so the same
  // handler serves any number of accounts.
  const auto get = [&](const char *path, JsonHandler handler) {
    apiRoute(service, stateOf, "GET", QString::fromLatin1(path), std::move(handler));
  };
  const auto post = [&](const char *path, JsonHandler handler) {
    apiRoute(service, stateOf, "POST", QString::fromLatin1(path), std::move(handler));
  };
  // For calls whose effect is not modelled: nothing is stored, but the token and body checks of
  // apiRoute still apply.
  const auto ok = [](FakeRestState &, const Json &, const RecordedRequest &) {
    return answer(Json::object());
  };

  get("/api/whoami",
      [](FakeRestState &state, const Json &, const RecordedRequest &) { return answer(state.user); });
  get("/api/projects", [](FakeRestState &state, const Json &, const RecordedRequest &) {
    Json views = Json::array();
    for (const Json &project : state.projects)
      views.push_back(projectView(project));
    return answer(Json{{"projects", views}});
  });
  get("/api/project", [](FakeRestState &state, const Json &, const RecordedRequest &request) {
    const std::string id =
        request.query.queryItemValue(QStringLiteral("id"), QUrl::FullyDecoded).toStdString();
    // The query gives the id as text and the stored one may be a number; findById compares both as
    // text, so "100" finds 100.
    const Json *project = findById(state.projects, id);
    return project ? answer(*project) : failure(404, "no project " + id);
  });
  get("/api/board-by-key", [](FakeRestState &state, const Json &, const RecordedRequest &request) {
    const QString key = request.query.queryItemValue(QStringLiteral("key"), QUrl::FullyDecoded);
    const bool archive = request.query.queryItemValue(QStringLiteral("archive")) == QLatin1String("true");
    // "AB-12" splits into the project key "AB" and the number 12. A plain "AB" leaves nothing
    // after the dash, which converts to 0 and so selects no task.
    const std::string projectKey = key.section(QLatin1Char('-'), 0, 0).toStdString();
    const int number = key.section(QLatin1Char('-'), 1).toInt();
    for (const Json &project : state.projects) {
      if (project["key"] != projectKey)
        continue;
      Json tasks = Json::array();
      Json shown = nullptr;
      for (const Json &task : state.tasks) {
        // The archive shows closed tasks only and the normal board shows the rest, so a task is
        // skipped when being closed and asking for the archive disagree.
        if (task["project_id"] != project["id"] || (task["status"] == "closed") != archive)
          continue;
        tasks.push_back(task);
        // Reached only by tasks on this side of the archive split. If "AB-12" is closed and the
        // archive was not asked for, the board is served with a null shown task.
        if (number > 0 && task["project_order"] == number)
          shown = task["id"];
      }
      return answer(board(state, Json::array({project}), tasks, shown));
    }
    return failure(404, "no project with the key " + key.toStdString());
  });
  get("/api/personal-board", [](FakeRestState &state, const Json &, const RecordedRequest &) {
    Json tasks = Json::array();
    for (const Json &task : state.tasks) {
      // Takes tasks from all projects and in any status. The ids are compared as JSON values, so a
      // performer stored as the text "1" does not equal the number 1.
      if (task["performer_id"] == state.user["id"])
        tasks.push_back(task);
    }
    return answer(board(state, state.projects, tasks, nullptr));
  });
  get("/api/get-possible-participants", [](FakeRestState &state, const Json &, const RecordedRequest &) {
    return answer(Json{{"users", Json::array({state.user})}});
  });
  get("/api/get-task-comments", [](FakeRestState &, const Json &, const RecordedRequest &) {
    return answer(Json{{"comments", Json::array()}});
  });
  get("/api/my-agents", [](FakeRestState &, const Json &, const RecordedRequest &) {
    return answer(Json{{"agents", Json::array()}, {"initial_project_context_tokens", 8000}});
  });
  get("/api/config", [](FakeRestState &state, const Json &, const RecordedRequest &) {
    return answer(Json{{"config", state.config}});
  });

  post("/api/create-project", [](FakeRestState &state, const Json &body, const RecordedRequest &) {
    // Keys are unique within this state only. A missing key counts as an empty string and is
    // compared like any other.
    for (const Json &project : state.projects) {
      if (project["key"] == body.value("key", ""))
        return failure(400, "a project with this key exists");
    }
    const Json id = newId(state);
    // The creator becomes the lead, which gives the board its first participant. The role holds a
    // copy of the user as it is now, not a link to it.
    state.projects.push_back(Json{
        {"id", id},
        {"key", body.value("key", "")},
        {"name", body.value("name", "")},
        {"viewer_counters", Json::object()},
        {"roles", Json::array({Json{{"project_id", id}, {"user", state.user}, {"role_type", "lead"}}})}});
    return answer(Json{{"id", id}});
  });
  // Both fields are overwritten, so a caller changing one must send the other as well; a missing
  // one becomes an empty string.
  post("/api/edit-project", [](FakeRestState &state, const Json &body, const RecordedRequest &) {
    Json *project = findById(state.projects, idText(body.value("id", Json())));
    if (!project)
      return failure(404, "no such project");
    (*project)["key"] = body.value("key", "");
    (*project)["name"] = body.value("name", "");
    return answer(Json::object());
  });
  post("/api/new-task", [](FakeRestState &state, const Json &body, const RecordedRequest &) {
    const QString key = QString::fromStdString(body.value("idempotency_key", ""));
    // A repeated key returns the id of the first call and adds no second task, even if the rest of
    // the body differs. This comes before the project check. Each new task therefore needs a key
    // of its own.
    if (const auto known = state.taskByIdempotencyKey.constFind(key);
        known != state.taskByIdempotencyKey.constEnd())
      return answer(Json{{"id", Json::parse(known->toStdString())}});
    const std::string projectId = idText(body.value("project_id", Json()));
    const Json *project = findById(state.projects, projectId);
    if (!project)
      return failure(404, "no project " + projectId);
    // Numbering is per project and starts at 1: with two tasks already in the project, the new one
    // gets 3. This stays unique as long as tasks are not removed.
    int number = 1;
    for (const Json &task : state.tasks)
      number += task["project_id"] == (*project)["id"] ? 1 : 0;
    const Json id = newId(state);
    // Starting from the body keeps whatever fields the client sent. The assignments below come
    // afterwards so that the service's values win over any the client supplied.
    Json task = body;
    task["id"] = id;
    // The project's own id is stored instead of the one sent, which may be text. The board and the
    // numbering compare these as JSON values, where "100" and 100 differ.
    task["project_id"] = (*project)["id"];
    task["project_order"] = number;
    task["author"] = state.user;
    task["status"] = "open";
    task["viewer_liked"] = false;
    task["total_likes"] = 0;
    task["total_comments"] = 0;
    task["created_at"] = now();
    task["attachments"] = Json::array();
    state.tasks.push_back(task);
    // Saved as JSON text so that parsing it on a repeat gives back the id as a number, just as the
    // first answer had it.
    state.taskByIdempotencyKey.insert(key, QString::fromStdString(id.dump()));
    return answer(Json{{"id", id}});
  });
  post("/api/edit-task", [](FakeRestState &state, const Json &body, const RecordedRequest &) {
    Json *task = findById(state.tasks, idText(body.value("id", Json())));
    if (!task)
      return failure(404, "no such task");
    // All four fields are replaced, and one missing from the body becomes null, so an edit has to
    // carry the values it wants to keep.
    for (const char *key : {"title", "description", "performer_id", "deadline"})
      (*task)[key] = body.value(key, Json());
    return answer(Json{{"id", (*task)["id"]}});
  });
  // The status and the performer change together. Without a new performer the task is left
  // unassigned, and without a new status it becomes open.
  post("/api/update-status", [](FakeRestState &state, const Json &body, const RecordedRequest &) {
    Json *task = findById(state.tasks, idText(body.value("task_id", Json())));
    if (!task)
      return failure(404, "no such task");
    (*task)["status"] = body.value("new_status", "open");
    (*task)["performer_id"] = body.value("new_performer_id", Json());
    return answer(Json{{"id", (*task)["id"]}});
  });
  // Only an id is handed out. The comment is not kept, so the comment list stays empty and the
  // task's count does not change.
  post("/api/comment-task", [](FakeRestState &state, const Json &, const RecordedRequest &) {
    return answer(Json{{"id", newId(state)}});
  });
  post("/api/edit-task-comment", ok);
  post("/api/delete-task-comment", ok);
  post("/api/set-task-like", ok);
  post("/api/move-solved-to-closed", [](FakeRestState &state, const Json &body, const RecordedRequest &) {
    for (Json &task : state.tasks) {
      // The project ids are compared as text, so the body may send either form. Tasks closed here
      // move from the normal board to the archive.
      if (idText(task["project_id"]) == idText(body.value("project_id", Json())) &&
          task["status"] == "solved")
        task["status"] = "closed";
    }
    return answer(Json::object());
  });
  post("/api/create-agent", [](FakeRestState &state, const Json &body, const RecordedRequest &) {
    // The id makes the e-mail and token distinct: agent 103 gets "agent-token-103". The agent is
    // only returned, not stored, so "/api/my-agents" still lists none.
    const Json id = newId(state);
    Json agent = {{"id", id},
                  {"email", "agent-" + id.dump() + "@agents.example.com"},
                  {"name", body.value("name", "")},
                  {"owner_id", state.user["id"]},
                  {"registered", true},
                  {"is_admin", false},
                  {"is_deleted", false}};
    return answer(Json{{"agent", agent}, {"token", "agent-token-" + id.dump()}});
  });
  post("/api/rename-agent", ok);
  post("/api/delete-agent", ok);
  post("/api/create-file-uploading",
       [&service, stateOf](FakeRestState &state, const Json &body, const RecordedRequest &) {
         // A given file id is reused, which allows uploading the same file again. Otherwise the
         // shared counter makes one, such as "file-100".
         const std::string id =
             body.contains("file_id") ? idText(body["file_id"]) : "file-" + std::to_string(state.nextId++);
         // Must happen before the answer goes out, since the client may send its PUT as soon as it
         // has the address.
         installFileRoutes(service, stateOf, state, id);
         const QString url = service.baseUrl() + QStringLiteral("/files/") + QString::fromStdString(id) +
                             QStringLiteral("?signature=secret");
         return answer(Json{{"id", id}, {"upload_url", url.toStdString()}});
       });
  post("/api/file-uploaded", [&service](FakeRestState &state, const Json &body, const RecordedRequest &) {
    const std::string id = idText(body.value("file_id", Json()));
    const QString key = QString::fromStdString(id);
    // Either map counts as uploaded. Calling this before the PUT gives 404.
    if (!state.files.contains(key) && !state.largeFiles.contains(key))
      return failure(404, "no uploaded file " + id);
    const QString url = service.baseUrl() + QStringLiteral("/files/") + QString::fromStdString(id);
    return answer(Json{{"id", id}, {"download_url", url.toStdString()}, {"original_file_name", id}});
  });
  post("/api/sync-agent-token", [](FakeRestState &, const Json &body, const RecordedRequest &) {
    // Built from the member id alone, so member 7 gets "sync-agent-7" each time. Whether such a
    // member exists is not checked.
    return answer(Json{{"token", "sync-agent-" + idText(body.value("member_id", Json()))}});
  });
  post("/api/delete-account", ok);
  post("/api/update-settings", [](FakeRestState &state, const Json &body, const RecordedRequest &) {
    // The name must be stored before the callback runs, because FakeAccounts reads it from the
    // user to rename the owner in the op store. The callback may be unset, as it is by default.
    state.user["name"] = body.value("name", "");
    if (state.renamed)
      state.renamed();
    return answer(Json{{"id", state.user["id"]}});
  });
  post("/api/invite-member", ok);
  post("/api/check-user", [](FakeRestState &state, const Json &body, const RecordedRequest &) {
    // Only the account's own e-mail is known here, and it must match exactly, including case.
    if (body.value("possible_email", "") != state.user["email"])
      return failure(404, "no such user");
    return answer(state.user);
  });
}

} // namespace ostrel::test
