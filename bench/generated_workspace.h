#pragma once

// The generated workspace that the benchmarks of the data API and of the replica's followers read:
// the owner and a colleague, projects of 200 tasks each, their comments, likes, files and the
// unread epoch, written raw into a fresh replica file.
#include "shared/replica/replica.h"

#include "bench_support.h"
#include "raw_db.h"

#include <sqlite3.h>

#include <QString>

#include <algorithm>
#include <string>

namespace ostrel::bench::generated {

inline const QString localDevice = QStringLiteral("0000000a");
constexpr char otherDevice[] = "0000000b";
constexpr char me[] = "01HZMEMBER0000000000000000";
constexpr char myName[] = "Иван";
constexpr char colleague[] = "01HZCOLLEAGUE0000000000000";
constexpr qint64 baseMs = 1'700'000'000'000;
constexpr int commentsPerTask = 10;
constexpr int likeEvery = 5;
constexpr int attachmentEvery = 10;
// Half of the tasks lie before the epoch.
constexpr qint64 epochMs = baseMs + 1'000'000;

// A workspace's number of tasks, spread over projects so that every board has 200 tasks.
struct Size {
  int tasks;
  int projects() const { return tiny() ? 5 : std::max(1, tasks / 200); }
  // Half of a project's tasks come before the epoch, whatever the size.
  qint64 taskMs(int task) const { return baseMs + qint64(task) * 2'000'000 / tasks; }
};
inline std::string projectId(int project) {
  return "01HZPROJECT" + std::to_string(1'000'000 + project);
}
inline std::string projectKey(int project) {
  return "PRJ" + std::to_string(project);
}
inline std::string taskId(int task) {
  return "01HZTASK" + std::to_string(100'000'000 + task);
}

using bench::bindText;
inline void bindText(sqlite3_stmt *stmt, int index, const QString &value) {
  bindText(stmt, index, value.toStdString());
}

// Fills a fresh replica file with raw INSERTs in one transaction: the owner and a colleague,
// the owner's lead roles, tasks spread over the projects, their comments (every third
// mentions the owner), likes, attachments and the unread epoch. A task's status, people, like
// and file follow its number in its project, so a board holds the same cards at every size.
inline void generate(const QString &path, const Size &size) {
  Replica::open(path, localDevice)->close();
  RawDb db(path);
  db.exec("BEGIN");
  run(db,
      "INSERT INTO member (id, name, device_id, kind, is_owner, deleted, hlc_ms, hlc_counter) VALUES (?, ?, "
      "?, "
      "'human', 1, 0, 1, 0)",
      {me, myName, otherDevice}, {});
  run(db,
      "INSERT INTO member (id, device_id, kind, name, email, is_owner, deleted, hlc_ms, hlc_counter) VALUES "
      "(?, ?, 'human', 'Пётр', 'petr@example.org', 0, 0, 1, 0)",
      {colleague, otherDevice}, {});
  run(db, "INSERT INTO meta (key, value) VALUES ('owner_member_id', ?)", {me}, {});
  run(db, "INSERT INTO task_read (task_id, device_id, hlc_ms, hlc_counter) VALUES ('', ?, ?, 0)",
      {otherDevice}, {epochMs});
  for (int p = 0; p < size.projects(); ++p) {
    sqlite3_stmt *project = db.statement("INSERT INTO project (id, key, name, created_at, deleted, hlc_ms, "
                                         "hlc_counter, device_id) VALUES (?, ?, ?, ?, 0, ?, 0, ?)");
    bindText(project, 1, projectId(p));
    bindText(project, 2, projectKey(p));
    bindText(project, 3, "Проект " + std::to_string(p));
    sqlite3_bind_int64(project, 4, baseMs - 1000 + p);
    sqlite3_bind_int64(project, 5, baseMs - 1000 + p);
    bindText(project, 6, std::string(otherDevice));
    db.step(project);
    for (const char *member : {me, colleague}) {
      sqlite3_stmt *role = db.statement(
          "INSERT INTO project_member (project_id, member_id, role, deleted, hlc_ms, hlc_counter, "
          "device_id) VALUES (?, ?, 'lead', 0, ?, 0, ?)");
      bindText(role, 1, projectId(p));
      bindText(role, 2, std::string(member));
      sqlite3_bind_int64(role, 3, baseMs - 500);
      bindText(role, 4, std::string(otherDevice));
      db.step(role);
    }
  }
  const std::string description =
      QStringLiteral(
          "Когда карточку перетаскивают в другую колонку, счётчик не обновляется. Нужно перечитать "
          "доску после каждой смены статуса.")
          .toStdString();
  const char *statuses[] = {"open", "in_progress", "open", "closed", "declined", "solved"};
  int commentNumber = 0;
  for (int t = 0; t < size.tasks; ++t) {
    const std::string id = taskId(t);
    const qint64 ms = size.taskMs(t);
    const int rank = t / size.projects();
    sqlite3_stmt *task = db.statement("INSERT INTO task (id, project_id, project_order, status, author_id, "
                                      "performer_id, title, description, "
                                      "created_at, deleted, hlc_ms, hlc_counter, device_id) VALUES (?, ?, ?, "
                                      "?, ?, ?, ?, ?, ?, 0, ?, 0, ?)");
    bindText(task, 1, id);
    bindText(task, 2, projectId(t % size.projects()));
    sqlite3_bind_int64(task, 3, rank + 1);
    bindText(task, 4, std::string(statuses[rank % 6]));
    bindText(task, 5, std::string(rank % 4 == 0 ? me : colleague));
    bindText(task, 6, std::string(rank % 3 == 0 ? me : colleague));
    bindText(task, 7, "Задача " + std::to_string(t) + ": поправить экран доски");
    bindText(task, 8, description);
    sqlite3_bind_int64(task, 9, ms);
    sqlite3_bind_int64(task, 10, ms);
    bindText(task, 11, std::string(otherDevice));
    db.step(task);
    if (rank % likeEvery == 0)
      run(db,
          "INSERT INTO task_like (task_id, member_id, device_id, liked, hlc_ms, hlc_counter) VALUES (?, ?, "
          "?, 1, "
          "1, 0)",
          {id, me, otherDevice}, {});
    if (rank % attachmentEvery == 0)
      run(db,
          "INSERT INTO attachment (id, task_id, name, mime, size, deleted, hlc_ms, hlc_counter, device_id) "
          "VALUES "
          "(?, ?, 'снимок.png', 'image/png', 1024, 0, 1, 0, ?)",
          {"01HZFILE" + std::to_string(100'000'000 + t), id, otherDevice}, {});
    for (int c = 0; c < commentsPerTask; ++c, ++commentNumber) {
      QString message = QStringLiteral("Посмотрел, на моей машине воспроизводится. Прикладываю шаги.");
      if (c % 3 == 0)
        message += QStringLiteral(" @Иван, глянь, пожалуйста.");
      sqlite3_stmt *comment =
          db.statement("INSERT INTO comment (id, task_id, author_id, message, created_at, deleted, hlc_ms, "
                       "hlc_counter, device_id, created_hlc_ms, created_hlc_counter, created_device_id) "
                       "VALUES (?, ?, ?, ?, ?, 0, ?, 0, ?, ?, 0, ?)");
      bindText(comment, 1, "01HZCOMMENT" + std::to_string(100'000'000 + commentNumber));
      bindText(comment, 2, id);
      bindText(comment, 3, std::string(c % 4 == 0 ? me : colleague));
      bindText(comment, 4, message);
      sqlite3_bind_int64(comment, 5, ms + 10 * c);
      sqlite3_bind_int64(comment, 6, ms + 10 * c);
      bindText(comment, 7, std::string(otherDevice));
      sqlite3_bind_int64(comment, 8, ms + 10 * c);
      bindText(comment, 9, std::string(otherDevice));
      db.step(comment);
    }
  }
  // The rows came without their ops, so nothing tells the replica that its local tables (search
  // index, last activity) are behind: forget where they stand, and the next open rebuilds them.
  db.exec("DELETE FROM meta WHERE key IN ('search_index', 'project_activity')");
  db.exec("COMMIT");
  // No ANALYZE: the app never gathers statistics, so the bench plans its reads as a user's file does.
}

} // namespace ostrel::bench::generated
