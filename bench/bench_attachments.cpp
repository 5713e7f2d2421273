// Adds a large file to the attachment outbox and uploads it to the dev service, which runs in a
// process of its own so that only this side's memory counts, then downloads it into the store
// again. Prints the peak resident memory above the start and the time beside a plain copy of the
// same file, for the upload and for the download, and beside a bare PUT of it to the same service
// through Qt's network access; for the download also the service's peak above its start, as it
// sends the file. The machine is shared: each phase's processor time (this process's, and the
// service's for the transfers) is printed beside its wall time, as it depends far less on what
// else runs.
#include "shared/attachments/attachment_store.h"
#include "shared/local_ostrel.h"
#include "shared/ostrel.h"
#include "shared/replica/replica.h"

#include "bench_support.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QSaveFile>
#include <QTemporaryDir>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <iomanip>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace ostrel {
namespace {

constexpr qint64 kMiB = 1024 * 1024;
constexpr double kMemoryTargetMb = 64;
constexpr double kTimeTarget = 2;

qint64 fileMiB() {
  if (bench::tiny())
    return 4;
  const int chosen = qEnvironmentVariableIntValue("OSTREL_BENCH_FILE_MB");
  return chosen > 0 ? chosen : 512;
}

class FixedToken final : public TokenProvider {
public:
  explicit FixedToken(QString token) : m_token(std::move(token)) {}
  QCoro::Task<std::optional<QString>> getToken() override { co_return std::optional<QString>(m_token); }

private:
  QString m_token;
};

[[noreturn]] void fail(const QString &what) {
  throw std::runtime_error(what.toStdString());
}

// Waits for a task on the event loop, passing its failure on (QCoro::waitFor alone never returns
// from a task that throws).
template <typename T> T finish(QCoro::Task<T> task) {
  std::exception_ptr failure;
  std::optional<T> result;
  auto guarded = [&]() -> QCoro::Task<> {
    try {
      result = co_await std::move(task);
    } catch (...) {
      failure = std::current_exception();
    }
  };
  QCoro::waitFor(guarded());
  if (failure)
    std::rethrow_exception(failure);
  return std::move(*result);
}

void finish(QCoro::Task<> task) {
  finish([](QCoro::Task<> inner) -> QCoro::Task<bool> {
    co_await std::move(inner);
    co_return true;
  }(std::move(task)));
}

// A field of /proc/<process>/status in kilobytes ("VmRSS", "VmHWM"); the process is "self" or a
// process id.
qint64 statusKb(const char *field, const QString &process = QStringLiteral("self")) {
  QFile status(QStringLiteral("/proc/%1/status").arg(process));
  if (!status.open(QIODevice::ReadOnly))
    fail(QStringLiteral("cannot read ") + status.fileName());
  const QByteArray prefix = QByteArray(field) + ':';
  for (const QByteArray &line : status.readAll().split('\n')) {
    if (line.startsWith(prefix))
      return line.mid(prefix.size()).trimmed().split(' ').constFirst().toLongLong();
  }
  fail(QStringLiteral("no %1 in /proc/self/status").arg(QLatin1StringView(field)));
}

// The processor time this process has used, all its threads.
qint64 ownCpuMs() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto ms = [](const timeval &t) { return qint64(t.tv_sec) * 1000 + t.tv_usec / 1000; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// The processor time another process has used, from /proc/<pid>/stat; 0 when it cannot be read.
qint64 processCpuMs(qint64 pid) {
  QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!stat.open(QIODevice::ReadOnly))
    return 0;
  const QByteArray line = stat.readAll();
  // The fields after the command's closing parenthesis: state is field 3, utime 14, stime 15.
  const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
  if (fields.size() < 13)
    return 0;
  const qint64 ticks = fields[11].toLongLong() + fields[12].toLongLong();
  return ticks * 1000 / sysconf(_SC_CLK_TCK);
}

// From here on the process's VmHWM is the peak since this call.
void resetPeakMemory(const QString &process = QStringLiteral("self")) {
  QFile clearRefs(QStringLiteral("/proc/%1/clear_refs").arg(process));
  if (!clearRefs.open(QIODevice::WriteOnly) || clearRefs.write("5") != 1)
    fail(QStringLiteral("cannot reset the peak resident memory"));
}

// Pseudo-random content, so that nothing on the way can shrink it.
void writeSource(const QString &path, qint64 mib) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly))
    fail(QStringLiteral("cannot write ") + path);
  QByteArray block(kMiB, Qt::Uninitialized);
  quint64 state = 0x9E3779B97F4A7C15ull;
  for (qint64 i = 0; i < mib; ++i) {
    for (qsizetype at = 0; at + 8 <= block.size(); at += 8) {
      state ^= state << 13, state ^= state >> 7, state ^= state << 17;
      std::memcpy(block.data() + at, &state, 8);
    }
    if (file.write(block) != block.size())
      fail(QStringLiteral("cannot write ") + path);
  }
}

// The dev service on a free port of its own, with one account signed in under `token`.
class DevService {
public:
  DevService(const QString &folder, const QString &token) : m_folder(folder) {
    QFile accounts(QDir(folder).filePath(QStringLiteral("accounts.json")));
    const QByteArray saved = R"([{"email": "bench@example.com", "token": ")" + token.toUtf8() +
                             R"(", "user": {"id": 1, "email": "bench@example.com", "name": "Bench"}}])";
    if (!accounts.open(QIODevice::WriteOnly) || accounts.write(saved) != saved.size())
      fail(QStringLiteral("cannot write ") + accounts.fileName());
    accounts.close();
    const QString program =
        QCoreApplication::applicationDirPath() + QStringLiteral("/../dev_service/ostrel-dev-service");
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(program, {folder, QStringLiteral("--port"), QStringLiteral("0")});
    const QByteArray prefix = "listening on ";
    while (m_baseUrl.isEmpty()) {
      if (!m_process.waitForReadyRead(10'000))
        fail(QStringLiteral("%1 did not start: %2").arg(program, m_process.errorString()));
      while (m_process.canReadLine()) {
        const QByteArray line = m_process.readLine().trimmed();
        if (line.startsWith(prefix))
          m_baseUrl = QString::fromUtf8(line.mid(prefix.size()));
      }
    }
  }
  ~DevService() {
    m_process.terminate();
    if (!m_process.waitForFinished(5'000))
      m_process.kill();
    m_process.waitForFinished(5'000);
  }

  const QString &baseUrl() const { return m_baseUrl; }
  qint64 cpuMs() const { return processCpuMs(m_process.processId()); }
  // For statusKb and resetPeakMemory.
  QString process() const { return QString::number(m_process.processId()); }

  // Deletes the bodies the service has stored so far: each round's are done with once sent, and
  // a gigabyte more in the page cache each round would make the next phase's writes dearer than
  // the one before.
  void dropStoredBodies() const {
    // Bodies still arriving, and the files the service keeps.
    QDirIterator bodies(m_folder, {QStringLiteral("body-*")}, QDir::Files, QDirIterator::Subdirectories);
    while (bodies.hasNext())
      QFile::remove(bodies.next());
    QDirIterator kept(QDir(m_folder).filePath(QStringLiteral("files")), QDir::Files);
    while (kept.hasNext())
      QFile::remove(kept.next());
  }

private:
  QString m_folder;
  QProcess m_process;
  QString m_baseUrl;
};

// Wall and processor time of one phase, the service's processor time apart.
struct Timing {
  qint64 ms = 0;
  qint64 cpuMs = 0;
  qint64 serviceCpuMs = 0;
};

// Measures what runs between its start and stop().
class Stopwatch {
public:
  explicit Stopwatch(const DevService *service = nullptr) : m_service(service) {
    m_cpuAtStart = ownCpuMs();
    m_serviceAtStart = m_service ? m_service->cpuMs() : 0;
    m_timer.start();
  }
  Timing stop() const {
    return Timing{.ms = m_timer.elapsed(),
                  .cpuMs = ownCpuMs() - m_cpuAtStart,
                  .serviceCpuMs = m_service ? m_service->cpuMs() - m_serviceAtStart : 0};
  }

private:
  const DevService *m_service;
  QElapsedTimer m_timer;
  qint64 m_cpuAtStart = 0;
  qint64 m_serviceAtStart = 0;
};

// What any safe copy does: read and write in pieces of 1 MiB, synced to disk at the end.
Timing plainCopy(const QString &from, const QString &to) {
  const Stopwatch watch;
  QFile input(from);
  QSaveFile output(to);
  if (!input.open(QIODevice::ReadOnly | QIODevice::Unbuffered) || !output.open(QIODevice::WriteOnly))
    fail(QStringLiteral("cannot copy ") + from);
  QByteArray chunk(kMiB, Qt::Uninitialized);
  for (qint64 read = 0; (read = input.read(chunk.data(), kMiB)) > 0;) {
    if (output.write(chunk.constData(), read) != read)
      fail(QStringLiteral("cannot write ") + to);
  }
  if (!output.commit())
    fail(QStringLiteral("cannot write ") + to);
  return watch.stop();
}

// A bare PUT of the file to a place the service reserved, streamed by Qt's network access from
// the open file, with nothing of the store around it: what the upload took before it had a
// connection of its own.
Timing qtPut(Ostrel &rest, const DevService &service, const QString &file) {
  const UploadFilePlace place = finish(rest.getUploadFileUrl(QStringLiteral("plain.bin")));
  const Stopwatch watch(&service);
  QFile source(file);
  if (!source.open(QIODevice::ReadOnly))
    fail(QStringLiteral("cannot read ") + file);
  QNetworkAccessManager network;
  QNetworkRequest request(place.upload_url);
  request.setHeader(QNetworkRequest::ContentLengthHeader, source.size());
  const std::unique_ptr<QNetworkReply> reply(network.put(request, &source));
  QEventLoop loop;
  QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
  loop.exec();
  if (reply->error() != QNetworkReply::NoError)
    fail(QStringLiteral("the plain upload failed: ") + reply->errorString());
  return watch.stop();
}

// Rounds of the plain copy and of ours, in turn, so that a change in the machine's load weighs on
// both alike.
int roundCount() {
  if (bench::tiny())
    return 1;
  const int chosen = qEnvironmentVariableIntValue("OSTREL_BENCH_ROUNDS");
  return chosen > 0 ? chosen : 3;
}

// The load average over the last minute: the machine is shared, and the figures mean little
// without it.
QString loadAverage() {
  QFile file(QStringLiteral("/proc/loadavg"));
  if (!file.open(QIODevice::ReadOnly))
    return QStringLiteral("unknown");
  return QString::fromLatin1(file.readAll().split(' ').constFirst());
}

qint64 median(std::vector<qint64> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

struct Round {
  QString load;
  Timing copy;
  Timing add;
  Timing upload;
  Timing qtPut;
  Timing download;
  double peakMb = 0;
  double downloadPeakMb = 0;
  double serviceDownloadPeakMb = 0;

  qint64 totalMs() const { return add.ms + upload.ms; }
  qint64 totalCpuMs() const { return add.cpuMs + upload.cpuMs; }
};

double ratio(qint64 ours, qint64 plain) {
  return plain > 0 ? double(ours) / double(plain) : 0;
}

std::ostream &operator<<(std::ostream &out, const Timing &timing) {
  out << timing.ms << " ms (cpu " << timing.cpuMs;
  if (timing.serviceCpuMs > 0)
    out << ", service cpu " << timing.serviceCpuMs;
  return out << ")";
}

int run() {
  QTemporaryDir dir;
  if (!dir.isValid())
    fail(QStringLiteral("no temporary folder"));
  const qint64 mib = fileMiB();
  const QString source = dir.filePath(QStringLiteral("video.mp4"));
  writeSource(source, mib);

  QDir().mkpath(dir.filePath(QStringLiteral("service")));
  const DevService service(dir.filePath(QStringLiteral("service")), QStringLiteral("bench-token"));
  Ostrel rest(service.baseUrl(), std::make_shared<FixedToken>(QStringLiteral("bench-token")),
              [] { return std::optional<QString>(); });
  RestAttachmentUploader uploader(rest);
  const std::unique_ptr<Replica> replica =
      Replica::open(dir.filePath(QStringLiteral("replica.db")), QStringLiteral("0000000a"));
  LocalOstrel api(*replica, QStringLiteral("M-owner"));
  AttachmentStore store(dir.filePath(QStringLiteral("attachments")), api, *replica, uploader);

  std::vector<Round> rounds;
  std::cout << std::fixed;
  for (int n = 0; n < roundCount(); ++n) {
    Round round;
    round.load = loadAverage();
    const QString copy = dir.filePath(QStringLiteral("copy.mp4"));
    round.copy = plainCopy(source, copy);
    QFile::remove(copy);

    resetPeakMemory();
    const qint64 startKb = statusKb("VmRSS");
    const Stopwatch adding;
    const AttachmentOutboxRow row =
        finish(store.addUnbound(source, QStringLiteral("video/mp4"), QStringLiteral("video.mp4")));
    round.add = adding.stop();
    const Stopwatch uploading(&service);
    finish(store.flush());
    round.upload = uploading.stop();
    round.peakMb = double(statusKb("VmHWM") - startKb) / 1024.0;
    const std::optional<AttachmentOutboxRow> stored = replica->outboxById(row.id);
    if (!stored || !stored->uploaded || row.size != mib * kMiB)
      fail(QStringLiteral("the file was not uploaded whole"));
    // The store's copy goes, so that the file comes down from the service again.
    store.removeUnbound(row.id);
    resetPeakMemory();
    resetPeakMemory(service.process());
    const qint64 downloadStartKb = statusKb("VmRSS");
    const qint64 serviceStartKb = statusKb("VmRSS", service.process());
    const Stopwatch downloading(&service);
    const QString downloaded =
        finish(downloadToLocal(store, rest, AttachmentView{row.id, {}, row.name, row.mime, row.size}));
    round.download = downloading.stop();
    round.downloadPeakMb = double(statusKb("VmHWM") - downloadStartKb) / 1024.0;
    round.serviceDownloadPeakMb = double(statusKb("VmHWM", service.process()) - serviceStartKb) / 1024.0;
    if (QFileInfo(downloaded).size() != mib * kMiB)
      fail(QStringLiteral("the file did not come down whole"));
    // Each round's copy in the store is done with; the next round makes its own.
    QFile::remove(downloaded);
    service.dropStoredBodies();

    round.qtPut = qtPut(rest, service, source);
    service.dropStoredBodies();
    rounds.push_back(round);
    std::cout << std::setprecision(2) << "round " << n + 1 << " (load " << round.load.toStdString()
              << "): plain copy " << round.copy << ", add " << round.add << ", upload " << round.upload
              << ", add and upload / plain copy " << ratio(round.totalMs(), round.copy.ms) << " (cpu "
              << ratio(round.totalCpuMs(), round.copy.cpuMs) << "), Qt's PUT " << round.qtPut << ", peak "
              << std::setprecision(1) << round.peakMb << " MB; download " << round.download
              << ", / plain copy " << std::setprecision(2) << ratio(round.download.ms, round.copy.ms)
              << ", peak " << std::setprecision(1) << round.downloadPeakMb << " MB, the service's "
              << round.serviceDownloadPeakMb << " MB" << std::endl;
  }

  const auto medianOf = [&](auto field) {
    std::vector<qint64> values;
    for (const Round &round : rounds)
      values.push_back(field(round));
    return median(values);
  };
  double peakMb = 0;
  double downloadPeakMb = 0;
  double serviceDownloadPeakMb = 0;
  for (const Round &round : rounds) {
    peakMb = std::max(peakMb, round.peakMb);
    downloadPeakMb = std::max(downloadPeakMb, round.downloadPeakMb);
    serviceDownloadPeakMb = std::max(serviceDownloadPeakMb, round.serviceDownloadPeakMb);
  }
  const qint64 copyMs = medianOf([](const Round &r) { return r.copy.ms; }),
               addMs = medianOf([](const Round &r) { return r.add.ms; }),
               uploadMs = medianOf([](const Round &r) { return r.upload.ms; }),
               totalMs = medianOf([](const Round &r) { return r.totalMs(); }),
               putMs = medianOf([](const Round &r) { return r.qtPut.ms; }),
               copyCpuMs = medianOf([](const Round &r) { return r.copy.cpuMs; }),
               totalCpuMs = medianOf([](const Round &r) { return r.totalCpuMs(); }),
               uploadCpuMs = medianOf([](const Round &r) { return r.upload.cpuMs; }),
               putCpuMs = medianOf([](const Round &r) { return r.qtPut.cpuMs; }),
               ratioPermille =
                   medianOf([](const Round &r) { return qint64(ratio(r.totalMs(), r.copy.ms) * 1000); }),
               downloadMs = medianOf([](const Round &r) { return r.download.ms; }),
               downloadServiceCpuMs = medianOf([](const Round &r) { return r.download.serviceCpuMs; }),
               downloadPermille =
                   medianOf([](const Round &r) { return qint64(ratio(r.download.ms, r.copy.ms) * 1000); });
  std::cout << std::setprecision(1) << "attachment of " << mib << " MiB, medians of " << rounds.size()
            << " rounds: add " << addMs << " ms, upload " << uploadMs << " ms, together " << totalMs
            << " ms; plain copy " << copyMs << " ms, Qt's PUT " << putMs << " ms\n"
            << std::setprecision(2) << "add and upload / plain copy (time): " << double(ratioPermille) / 1000
            << " (median of the rounds' ratios; target <= " << kTimeTarget << ")\n"
            << "add and upload / plain copy (processor time of this process): "
            << ratio(totalCpuMs, copyCpuMs) << "\n"
            << "upload / Qt's PUT (time): " << ratio(uploadMs, putMs)
            << ", (processor time of this process): " << ratio(uploadCpuMs, putCpuMs) << "\n"
            << "peak resident memory above the start: " << std::setprecision(1) << peakMb
            << " MB (target <= " << kMemoryTargetMb << " MB)\n"
            << "download " << downloadMs << " ms (service cpu " << downloadServiceCpuMs
            << " ms); download / plain copy (time): " << std::setprecision(2)
            << double(downloadPermille) / 1000 << " (median of the rounds' ratios; target <= " << kTimeTarget
            << ")\n"
            << "download's peak resident memory above the start (VmHWM): " << std::setprecision(1)
            << downloadPeakMb << " MB (target <= " << kMemoryTargetMb << " MB); the service's "
            << serviceDownloadPeakMb << " MB\n"
            << "load average: " << rounds.front().load.toStdString() << " at the start, "
            << loadAverage().toStdString() << " at the end" << std::endl;
  return 0;
}

} // namespace
} // namespace ostrel

int main(int argc, char **argv) {
  QCoreApplication application(argc, argv);
  try {
    return ostrel::run();
  } catch (const std::exception &error) {
    std::cerr << "bench_attachments: " << error.what() << std::endl;
    return 1;
  }
}
