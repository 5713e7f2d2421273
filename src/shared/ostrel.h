#pragma once

#include "shared/ostrel_api.h"
#include "shared/utils/errors.h"
#include "shared/utils/json.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QIODevice;
class QNetworkAccessManager;

namespace ostrel {

// An exchange with the service that did not end within its limit.
class HttpTimeoutError : public OstrelError {
public:
  using OstrelError::OstrelError;
};

// The connection failed before any HTTP answer (refused, reset, host not found, ...).
class HttpTransportError : public OstrelError {
public:
  using OstrelError::OstrelError;
};

// The whole of one request to the service.
inline constexpr std::chrono::milliseconds kRestTimeLimit{15'000};
// The whole of one file download from the URL the service gave.
inline constexpr std::chrono::milliseconds kDownloadTimeLimit{120'000};
// A download holds no more than this much of the file at once.
inline constexpr qint64 kDownloadBuffer = 2 * 1024 * 1024;
// A file upload is given up when no byte has moved for this long; large files take as long as
// they need.
inline constexpr std::chrono::milliseconds kUploadInactivityLimit{60'000};

// Limits of one client; tests shorten them.
struct OstrelLimits {
  std::chrono::milliseconds request = kRestTimeLimit;
  std::chrono::milliseconds download = kDownloadTimeLimit;
  std::chrono::milliseconds uploadInactivity = kUploadInactivityLimit;
};

// The data API as the service answers it over HTTP, with the calls only the service can
// answer. Each call reads the token afresh, retries nothing and keeps nothing between calls.
// Failures: the data API classes by HTTP status, InternalServerError for an answer that is
// not JSON, TypeFailure for JSON of the wrong shape, HttpTimeoutError, HttpTransportError.
// Every id placed in a path and every value placed in a query is percent-encoded. The client
// must outlive its calls.
class Ostrel final : public OstrelApi {
public:
  // The live socket's current connection id; none while it has none.
  using ConnectionIdGetter = std::function<std::optional<QString>()>;

  // baseUrl: scheme, host and port of the service; a trailing "/" is dropped.
  Ostrel(QString baseUrl, std::shared_ptr<TokenProvider> tokenProvider, ConnectionIdGetter connectionId,
         OstrelLimits limits = {});
  ~Ostrel() override;
  Ostrel(const Ostrel &) = delete;
  Ostrel &operator=(const Ostrel &) = delete;

  const QString &baseUrl() const { return m_baseUrl; }

  QCoro::Task<OstrelUser> whoami() override;
  QCoro::Task<QList<ProjectView>> getProjects() override;
  QCoro::Task<Project> getProject(QString projectId) override;
  // projectId is not sent: the service knows one project per key.
  QCoro::Task<BoardState> getBoardByKey(QString key, std::optional<QString> projectId,
                                        std::optional<bool> archive) override;
  QCoro::Task<BoardState> getPersonalBoard() override;
  QCoro::Task<QList<OstrelUser>> getPossibleParticipants() override;
  QCoro::Task<QList<CommentView>> getTaskComments(QString taskId) override;
  QCoro::Task<MyAgents> getMyAgents() override;
  QCoro::Task<QString> createProject(ProjectData project) override;
  QCoro::Task<> editProject(QString projectId, ProjectData project) override;
  QCoro::Task<QString> newTask(QString projectId, QString idempotencyKey, TaskData task) override;
  QCoro::Task<QString> editTask(QString taskId, TaskData task) override;
  QCoro::Task<QString> updateStatus(QString taskId, QString newStatus,
                                    std::optional<QString> newPerformerId) override;
  QCoro::Task<QString> comment(QString taskId, QString message) override;
  QCoro::Task<> editComment(QString commentId, QString message) override;
  QCoro::Task<> deleteComment(QString commentId) override;
  QCoro::Task<> setTaskLike(TaskLike like) override;
  QCoro::Task<> moveSolvedToClosed(QString projectId) override;
  QCoro::Task<CreatedAgent> createAgent(QString name) override;
  QCoro::Task<> renameAgent(QString agentId, QString name) override;
  QCoro::Task<> deleteAgent(QString agentId) override;

  // The remote configuration: the answer's "config" object, empty when it has none.
  QCoro::Task<Json> getConfig();
  // Reserves the place of one file; fileId names the attachment it will be.
  QCoro::Task<UploadFilePlace> getUploadFileUrl(QString fileName,
                                                std::optional<QString> fileId = std::nullopt);
  // PUT of the content of `file` to the place's URL (http or https only), without the token,
  // read from the file as it goes out (putFile). Fails when the file cannot be read, or the
  // storage answers other than 2xx or stalls for the inactivity limit.
  QCoro::Task<> upload(UploadFilePlace place, QString file, std::optional<QString> mime = std::nullopt);
  // Confirms an upload; yields the attachment as the service now shows it.
  QCoro::Task<AttachmentView> fileUploaded(QString fileId);
  // The token of a bot that runs on another machine.
  QCoro::Task<QString> claimSyncAgentToken(QString memberId, QString name);
  QCoro::Task<> deleteAccount();
  // Yields the member's id.
  QCoro::Task<QString> updateSettings(UserSettings settings);
  QCoro::Task<> inviteMember(QString projectId, QString email, ProjectRoleType role);
  // None when the service knows no such user (404).
  QCoro::Task<std::optional<OstrelUser>> checkUser(QString email);
  // The file's current download URL.
  QCoro::Task<QUrl> attachmentDownloadUrl(QString fileId);
  // Writes the file's bytes from its download URL (http or https only), without the token, to
  // `into` (open for writing) as they come, never holding more than kDownloadBuffer of them.
  // Fails as the other calls do, with InternalServerError for a status other than 200, and with
  // OstrelError when `into` cannot be written; what has been written then is the caller's to drop.
  QCoro::Task<> downloadFile(QString fileId, QIODevice &into);

private:
  // The one exchange of every call but the file transfers: GET without a body, POST with one.
  // pathAndQuery is already encoded.
  QCoro::Task<Json> request(QString pathAndQuery, std::optional<Json> body = std::nullopt);

  QString m_baseUrl;
  std::shared_ptr<TokenProvider> m_tokenProvider;
  ConnectionIdGetter m_connectionId;
  OstrelLimits m_limits;
  std::unique_ptr<QNetworkAccessManager> m_network;
};

} // namespace ostrel
