/*
 * Opens the stored account's replica for one short job, either pulling the service's pending pages
 * or changing a task's status, and closes it afterwards. Both jobs go through
 * openBackgroundReplica and do nothing when it yields null. A pull reads its cursor from the
 * replica's own metadata and writes it back page by page, so the next pull resumes where this one
 * stopped. Pull failures end inside backgroundSyncPull, while those of a status change reach the
 * caller.
 */
#include "app/local/background_replica.h"

#include "app/local/local_mode.h"
#include "app/local/replica_files.h"
#include "app/token_storage.h"
#include "shared/replica/meta_keys.h"
#include "shared/sync/sync_transport.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>

namespace ostrel {
namespace {

// The token of a sign-in token store made for this pull alone.
class BackgroundTokenProvider final : public TokenProvider {
public:
  BackgroundTokenProvider(SecretStore &secrets, Preferences &preferences) : m_store(secrets, preferences) {}

  QCoro::Task<std::optional<QString>> getToken() override {
    try {
      std::optional<QString> token = co_await m_store.read();
      co_return token;
    } catch (...) {
      // Without a token the service refuses the pull, which ends it quietly.
      co_return std::nullopt;
    }
  }

private:
  SecureTokenStorage m_store;
};

// A missing or unreadable cursor counts as 0, so the pull starts from the beginning: "42" gives
// 42, while "" and "4x" fail to parse and give 0.
qint64 pullCursorOf(const Replica &replica) {
  bool ok = false;
  const qint64 cursor = replica.getMeta(MetaKey::pullSeq).value_or(QString()).toLongLong(&ok);
  return ok ? cursor : 0;
}

QCoro::Task<> pullAllPages(Replica &replica, SyncTransport &transport) {
  qint64 cursor = pullCursorOf(replica);
  for (;;) {
    SyncPage page = co_await transport.pull(cursor);
    // The operations go in before the cursor moves. If applying them throws, the old cursor stays
    // stored and the next pull asks for this page again.
    if (!page.ops.empty())
      replica.applyRemote(std::move(page.ops));
    // The cursor only moves forward: from 40, a watermark of 55 is stored and used for the next
    // request, while 40 or less changes nothing. A page without operations can still advance it.
    if (page.watermark > cursor) {
      replica.setMeta(MetaKey::pullSeq, QString::number(page.watermark));
      cursor = page.watermark;
    }
    if (!page.hasMore)
      co_return;
  }
}

void reportPullFailure(const QString &text) {
  qWarning().noquote() << QStringLiteral("bg sync pull failed: ") + text;
}

} // namespace

BackgroundEnvironment BackgroundEnvironment::app() {
  return {.preferences = Preferences::instance(),
          .supportDir = appSupportDir(),
          .secrets = SecretStore::instance(),
          .clock = Clock::system()};
}

// The API refers to the replica, so m_replica must stay declared before m_api: it is then built
// first and destroyed last.
BackgroundReplica::BackgroundReplica(std::unique_ptr<Replica> replica, const QString &ownerId)
    : m_replica(std::move(replica)), m_api(std::make_unique<LocalOstrel>(*m_replica, ownerId)) {}

BackgroundReplica::~BackgroundReplica() {
  close();
}

// Runs twice when a job closes explicitly, since the destructor calls it again.
void BackgroundReplica::close() {
  m_replica->close();
}

QCoro::Task<bool> backgroundReplicaConfigured(BackgroundEnvironment environment) {
  co_return environment.preferences.getBool(kLocalModeKey).value_or(false);
}

QCoro::Task<std::unique_ptr<BackgroundReplica>> openBackgroundReplica(BackgroundEnvironment environment) {
  const bool configured = co_await backgroundReplicaConfigured(environment);
  if (!configured)
    co_return std::unique_ptr<BackgroundReplica>();
  const QString path =
      replicaStoragePath(environment.supportDir, environment.preferences.getString(kReplicaAccountKey));
  QDir().mkpath(QFileInfo(path).absolutePath());
  std::unique_ptr<Replica> replica =
      Replica::open(path, LocalMode::ensureDeviceId(environment.preferences), environment.clock);
  // Without an owner there is nobody for the API to act as; the replica just opened is released on
  // return.
  const std::optional<QString> ownerId = replica->getMeta(MetaKey::ownerMemberId);
  if (!ownerId)
    co_return std::unique_ptr<BackgroundReplica>();
  co_return std::make_unique<BackgroundReplica>(std::move(replica), *ownerId);
}

QCoro::Task<> backgroundSyncPull(QString baseUrl, BackgroundEnvironment environment) {
  try {
    const std::unique_ptr<BackgroundReplica> background = co_await openBackgroundReplica(environment);
    if (!background)
      co_return;
    BackgroundTokenProvider tokens(environment.secrets, environment.preferences);
    HttpSyncTransport transport(std::move(baseUrl), tokens);
    co_await pullAllPages(background->replica(), transport);
  } catch (const SyncForbiddenException &) {
    // The token was refused: the app's own sign-in flow deals with that.
  } catch (const OstrelError &error) {
    reportPullFailure(error.message());
  } catch (const std::exception &error) {
    reportPullFailure(QString::fromUtf8(error.what()));
  }
}

QCoro::Task<bool> updateStatusInBackground(QString taskId, QString status, std::optional<QString> performerId,
                                           BackgroundEnvironment environment) {
  const std::unique_ptr<BackgroundReplica> background = co_await openBackgroundReplica(environment);
  if (!background)
    co_return false;
  // If this throws, the destructor of `background` still closes the replica.
  co_await background->api().updateStatus(std::move(taskId), std::move(status), std::move(performerId));
  background->close();
  co_return true;
}

} // namespace ostrel
