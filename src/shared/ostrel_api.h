#pragma once

#include "shared/model/board_state.h"
#include "shared/model/views.h"
#include "shared/request_model.h"
#include "shared/utils/errors.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <optional>

namespace ostrel {

// The failures of the data API, raised alike by the REST client (by HTTP status) and by the
// replica-backed implementation (by its own checks). message() is the bare message; text(),
// and what(), put the fixed prefix that an alert shows in front of it.
class DataApiError : public OstrelError {
public:
  const QString &text() const noexcept { return m_text; }
  const char *what() const noexcept override { return m_whatUtf8.constData(); }

protected:
  DataApiError(const QString &prefix, const QString &message);

private:
  QString m_text;
  QByteArray m_whatUtf8;
};

// HTTP 400: "Некорректный запрос: " + message.
class BadRequestException : public DataApiError {
public:
  explicit BadRequestException(const QString &message);
};

// HTTP 403: "Нет доступа: " + message.
class ForbiddenException : public DataApiError {
public:
  explicit ForbiddenException(const QString &message);
};

// HTTP 404: "Ничего не найдено: " + message.
class NotFoundException : public DataApiError {
public:
  explicit NotFoundException(const QString &message);
};

// Any other status, an answer that is not JSON, a failed download:
// "Внутренняя ошибка сервера: " + message.
class InternalServerError : public DataApiError {
public:
  explicit InternalServerError(const QString &message);
};

// One project that an ambiguous key names.
struct AmbiguousProjectCandidate {
  QString projectId;
  QString projectName;
  // The title of the task with the asked number in this project, when a task key was asked
  // and the project has that task.
  std::optional<QString> taskTitle;
  bool operator==(const AmbiguousProjectCandidate &) const = default;
};

// A project key that names several of the account's projects, asked without a project id.
// Text: "Ключ адресует " + count + " проекта(ов): " + the names joined by ", ".
class AmbiguousProjectKeyException : public OstrelError {
public:
  explicit AmbiguousProjectKeyException(QList<AmbiguousProjectCandidate> candidates);
  const QList<AmbiguousProjectCandidate> &candidates() const noexcept { return m_candidates; }

private:
  QList<AmbiguousProjectCandidate> m_candidates;
};

// Source of the sign-in token.
class TokenProvider {
public:
  virtual ~TokenProvider() = default;
  // Waits for the stored token; none when there is none.
  virtual QCoro::Task<std::optional<QString>> getToken() = 0;
};

// What getMyAgents yields.
struct MyAgents {
  QList<AgentView> agents;
  // The account-wide default of a bot's project digest budget; only the service gives one.
  std::optional<int> initialProjectContextTokens;
};

// What createAgent yields.
struct CreatedAgent {
  OstrelUser agent;
  QString token; // empty from the replica-backed implementation
};

// The data interface of the screens, answered by the service (Ostrel) or by the local replica
// (LocalOstrel) with the same results. Every operation fails with the classes above (the REST
// client also with transport failures and time-outs). Arguments are taken by value: they must
// outlive the caller's expression while the coroutine runs.
class OstrelApi {
public:
  virtual ~OstrelApi() = default;

  // The signed-in member.
  virtual QCoro::Task<OstrelUser> whoami() = 0;
  virtual QCoro::Task<QList<ProjectView>> getProjects() = 0;
  virtual QCoro::Task<Project> getProject(QString projectId) = 0;
  // key is a project key, or a task key whose task the board then shows; projectId chooses
  // among projects with the same key (only the replica uses it); archive chooses which of the
  // project's tasks the board holds. Implementations repeat no defaults.
  virtual QCoro::Task<BoardState> getBoardByKey(QString key, std::optional<QString> projectId = std::nullopt,
                                                std::optional<bool> archive = std::nullopt) = 0;
  // The tasks whose performer is the signed-in member.
  virtual QCoro::Task<BoardState> getPersonalBoard() = 0;
  virtual QCoro::Task<QList<OstrelUser>> getPossibleParticipants() = 0;
  virtual QCoro::Task<QList<CommentView>> getTaskComments(QString taskId) = 0;
  virtual QCoro::Task<MyAgents> getMyAgents() = 0;
  // Yields the new project's id.
  virtual QCoro::Task<QString> createProject(ProjectData project) = 0;
  virtual QCoro::Task<> editProject(QString projectId, ProjectData project) = 0;
  // Yields the new task's id.
  virtual QCoro::Task<QString> newTask(QString projectId, QString idempotencyKey, TaskData task) = 0;
  // Yields the task's id.
  virtual QCoro::Task<QString> editTask(QString taskId, TaskData task) = 0;
  // Yields the task's id.
  virtual QCoro::Task<QString> updateStatus(QString taskId, QString newStatus,
                                            std::optional<QString> newPerformerId) = 0;
  // Yields the new comment's id.
  virtual QCoro::Task<QString> comment(QString taskId, QString message) = 0;
  virtual QCoro::Task<> editComment(QString commentId, QString message) = 0;
  virtual QCoro::Task<> deleteComment(QString commentId) = 0;
  virtual QCoro::Task<> setTaskLike(TaskLike like) = 0;
  virtual QCoro::Task<> moveSolvedToClosed(QString projectId) = 0;
  virtual QCoro::Task<CreatedAgent> createAgent(QString name) = 0;
  virtual QCoro::Task<> renameAgent(QString agentId, QString name) = 0;
  virtual QCoro::Task<> deleteAgent(QString agentId) = 0;
};

} // namespace ostrel
