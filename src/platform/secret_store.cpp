#include "platform/secret_store.h"

#include <QCoro/QCoroSignal>
#include <qt6keychain/keychain.h>

#include <memory>

namespace ostrel {
namespace {

// The name under which the app's values sit in the system keychain.
const QString kKeychainService = QStringLiteral("ostrel");

// A job owned here rather than deleting itself, so that it cannot vanish under the awaiting code.
template <typename JobType> std::unique_ptr<JobType> makeJob(const QString &service, const QString &key) {
  auto job = std::make_unique<JobType>(service);
  job->setAutoDelete(false);
  job->setInsecureFallback(false);
  job->setKey(key);
  return job;
}

// Starts the job and waits for it to finish. The job queues its work, so the wait is in
// place before the job can report.
QCoro::Task<> runJob(QKeychain::Job &job) {
  job.start();
  co_await qCoro(&job, &QKeychain::Job::finished);
}

[[noreturn]] void fail(const QString &what, const QString &key, const QKeychain::Job &job) {
  throw SecretStoreError(
      QStringLiteral("secure storage could not %1 \"%2\": %3").arg(what, key, job.errorString()));
}

} // namespace

SecretStore &SecretStore::instance() {
  static KeychainSecretStore store(kKeychainService);
  return store;
}

KeychainSecretStore::KeychainSecretStore(QString service) : m_service(std::move(service)) {}

QCoro::Task<std::optional<QString>> KeychainSecretStore::read(QString key) {
  const auto job = makeJob<QKeychain::ReadPasswordJob>(m_service, key);
  co_await runJob(*job);
  if (job->error() == QKeychain::EntryNotFound)
    co_return std::nullopt;
  if (job->error() != QKeychain::NoError)
    fail(QStringLiteral("read"), key, *job);
  co_return job->textData();
}

QCoro::Task<> KeychainSecretStore::write(QString key, QString value) {
  const auto job = makeJob<QKeychain::WritePasswordJob>(m_service, key);
  job->setTextData(value);
  co_await runJob(*job);
  if (job->error() != QKeychain::NoError)
    fail(QStringLiteral("write"), key, *job);
}

QCoro::Task<> KeychainSecretStore::remove(QString key) {
  const auto job = makeJob<QKeychain::DeletePasswordJob>(m_service, key);
  co_await runJob(*job);
  if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound)
    fail(QStringLiteral("remove"), key, *job);
}

void MemorySecretStore::failIfFailing(const QString &what, const QString &key) const {
  if (m_failing)
    throw SecretStoreError(QStringLiteral("secure storage could not %1 \"%2\": unavailable").arg(what, key));
}

QCoro::Task<std::optional<QString>> MemorySecretStore::read(QString key) {
  failIfFailing(QStringLiteral("read"), key);
  const auto found = m_values.constFind(key);
  co_return found == m_values.constEnd() ? std::nullopt : std::optional<QString>(*found);
}

QCoro::Task<> MemorySecretStore::write(QString key, QString value) {
  failIfFailing(QStringLiteral("write"), key);
  m_values.insert(key, value);
  co_return;
}

QCoro::Task<> MemorySecretStore::remove(QString key) {
  failIfFailing(QStringLiteral("remove"), key);
  m_values.remove(key);
  co_return;
}

} // namespace ostrel
