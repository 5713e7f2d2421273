#include "shared/file_upload.h"

#include "shared/ostrel.h"
#include "shared/utils/errors.h"

#include <QCoro/QCoroSignal>
#include <QFile>
#include <QObject>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <exception>
#include <memory>

namespace ostrel {
namespace {

// An answer whose head has not ended by this size is not one this reads.
constexpr qsizetype kMaxAnswerHead = 64 * 1024;
// What waits in the socket, encrypted or not, beyond which no further piece is read.
constexpr qint64 kQueuedLimit = 2 * kUploadPiece;

// A URL as it may be shown: its query can carry signatures and keys.
QString shownUrl(const QUrl &url) {
  return url.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment)
      .toString(QUrl::FullyEncoded);
}

// Visible ASCII, spaces and tabs: nothing that could end the header line.
bool isHeaderValue(const QByteArray &value) {
  return std::all_of(value.cbegin(), value.cend(),
                     [](char c) { return c == '\t' || (c >= ' ' && c <= '~'); });
}

// The request's head, with the target as Qt's own HTTP client writes it.
QByteArray requestHead(const QUrl &url, qint64 size, const std::optional<QByteArray> &contentType) {
  QUrl target = url;
  QUrl::FormattingOptions format = QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment;
  if (target.path().isEmpty())
    target.setPath(QStringLiteral("/"));
  else
    format |= QUrl::NormalizePathSegments;
  QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
  if (host.contains(':'))
    host = '[' + host + ']';
  if (url.port() != -1)
    host += ':' + QByteArray::number(url.port());
  QByteArray head = "PUT " + target.toEncoded(format) + " HTTP/1.1\r\nHost: " + host + "\r\n";
  if (contentType)
    head += "Content-Type: " + *contentType + "\r\n";
  return head + "Content-Length: " + QByteArray::number(size) + "\r\nConnection: close\r\n\r\n";
}

// The length of the head at the start of `bytes` (it ends with an empty line; a bare LF ends a
// line too), -1 while it has not ended.
qsizetype headEnd(const QByteArray &bytes) {
  for (qsizetype at = bytes.indexOf('\n'); at >= 0; at = bytes.indexOf('\n', at + 1)) {
    if (bytes.mid(at + 1, 1) == "\n")
      return at + 2;
    if (bytes.mid(at + 1, 2) == "\r\n")
      return at + 3;
  }
  return -1;
}

// The status of a head's status line ("HTTP/1.1 200 OK"), none when it is not one.
std::optional<int> statusOf(const QByteArray &head) {
  const QByteArray line = head.left(head.indexOf('\n')).trimmed();
  const QList<QByteArray> parts = line.split(' ');
  if (parts.size() < 2 || !parts[0].startsWith("HTTP/1.") || parts[1].size() != 3)
    return std::nullopt;
  bool number = false;
  const int status = parts[1].toInt(&number);
  if (!number || status < 100)
    return std::nullopt;
  return status;
}

// One PUT of one file, driven by its socket's signals; done() follows its end, with the status
// or the failure, from the event loop.
class FilePut final : public QObject {
  Q_OBJECT

public:
  FilePut(QUrl url, const QString &path, std::optional<QByteArray> contentType,
          std::chrono::milliseconds inactivity)
      : m_url(std::move(url)), m_shown(shownUrl(m_url)), m_file(path), m_contentType(std::move(contentType)),
        m_inactivity(inactivity) {
    m_idle.setSingleShot(true);
    connect(&m_idle, &QTimer::timeout, this, [this] {
      const QString what = bodyGone()
                               ? QStringLiteral("no answer came from %1 within %2 ms of the file's end")
                               : QStringLiteral("the upload to %1 stalled for %2 ms");
      fail(std::make_exception_ptr(HttpTimeoutError(what.arg(m_shown).arg(m_inactivity.count()))));
    });
  }
  ~FilePut() override { stop(); }
  FilePut(const FilePut &) = delete;
  FilePut &operator=(const FilePut &) = delete;

  // Opens the file and starts to connect; throws what fails before that.
  void start() {
    const QString scheme = m_url.scheme().toLower();
    const bool https = scheme == QLatin1String("https");
    if (!https && scheme != QLatin1String("http"))
      throw OstrelError(QStringLiteral("Cannot upload to %1: only http and https are used").arg(m_shown));
    if (m_contentType && !isHeaderValue(*m_contentType))
      throw OstrelError(QStringLiteral("The content type \"%1\" cannot be sent as a header")
                            .arg(QString::fromUtf8(*m_contentType)));
    if (!m_file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
      throw OstrelError(readFailure());
    m_size = m_file.size();
    m_head = requestHead(m_url, m_size, m_contentType);
    m_piece.resize(std::min(kUploadPiece, m_size));

    const QString host = m_url.host();
    if (https) {
      auto socket = std::make_unique<QSslSocket>();
      m_tls = socket.get();
      connect(m_tls, &QSslSocket::encrypted, this, &FilePut::sendMore);
      connect(m_tls, &QSslSocket::encryptedBytesWritten, this, [this] { m_idle.start(m_inactivity); });
      m_socket = std::move(socket);
    } else {
      m_socket = std::make_unique<QTcpSocket>();
      connect(m_socket.get(), &QTcpSocket::connected, this, &FilePut::sendMore);
    }
    connect(m_socket.get(), &QTcpSocket::connected, this, [this] { m_idle.start(m_inactivity); });
    connect(m_socket.get(), &QTcpSocket::bytesWritten, this, [this] {
      m_idle.start(m_inactivity);
      sendMore();
    });
    // Only the body's moving restarts the limit: once it has all gone, the answer's final head
    // must come within the limit, however the server drips what comes before it.
    connect(m_socket.get(), &QTcpSocket::readyRead, this, &FilePut::readAnswer);
    connect(m_socket.get(), &QTcpSocket::errorOccurred, this, &FilePut::connectionEnded);
    connect(m_socket.get(), &QTcpSocket::disconnected, this, &FilePut::connectionEnded);
    m_idle.start(m_inactivity);
    if (m_tls)
      m_tls->connectToHostEncrypted(host, quint16(m_url.port(443)));
    else
      m_socket->connectToHost(host, quint16(m_url.port(80)));
  }

  bool isDone() const { return m_done; }

  // The answer's status; throws the failure.
  int result() const {
    if (m_failure)
      std::rethrow_exception(m_failure);
    return m_status;
  }

  // Drops the connection; nothing follows.
  void stop() {
    m_idle.stop();
    if (!m_socket)
      return;
    disconnect(m_socket.get(), nullptr, this, nullptr);
    m_socket->abort();
  }

signals:
  void done();

private:
  QString readFailure() const {
    return QStringLiteral("Could not read the file %1: %2").arg(m_file.fileName(), m_file.errorString());
  }

  qint64 queued() const { return m_socket->bytesToWrite() + (m_tls ? m_tls->encryptedBytesToWrite() : 0); }
  // The head and the whole file have left this process.
  bool bodyGone() const { return m_head.isEmpty() && m_sent == m_size && queued() == 0; }

  // Tops the socket up with further pieces of the file.
  void sendMore() {
    if (m_done)
      return;
    if (!m_head.isEmpty()) {
      m_socket->write(m_head);
      m_head.clear();
    }
    while (m_sent < m_size && queued() < kQueuedLimit) {
      const qint64 read = m_file.read(m_piece.data(), std::min(kUploadPiece, m_size - m_sent));
      if (read < 0)
        return fail(std::make_exception_ptr(OstrelError(readFailure())));
      if (read == 0)
        return fail(std::make_exception_ptr(OstrelError(
            QStringLiteral("The file %1 changed while it was uploaded: it ended after %2 of %3 bytes")
                .arg(m_file.fileName())
                .arg(m_sent)
                .arg(m_size))));
      // A failed write shows as the socket's error.
      if (m_socket->write(m_piece.constData(), read) != read)
        return;
      m_sent += read;
    }
  }

  // An answer may come before the whole body has gone: a refusal, whose final head ends the PUT,
  // or a success, which cannot be one, since the server has not read the whole file.
  void readAnswer() {
    if (m_done)
      return;
    m_answer += m_socket->read(kMaxAnswerHead + 1 - m_answer.size());
    for (;;) {
      const qsizetype end = headEnd(m_answer);
      if (end < 0) {
        if (m_answer.size() > kMaxAnswerHead)
          failTransport(QStringLiteral("the answer's head is longer than %1 bytes").arg(kMaxAnswerHead));
        return;
      }
      const std::optional<int> status = statusOf(m_answer.left(end));
      if (!status)
        return failTransport(QStringLiteral("the answer is not HTTP"));
      // "100 Continue" and the like come before the answer itself.
      if (*status >= 300 || (*status >= 200 && bodyGone()))
        return finish(*status, nullptr);
      if (*status >= 200)
        return failTransport(
            QStringLiteral("the answer %1 came before the whole file had gone (%2 of %3 bytes)")
                .arg(*status)
                .arg(std::max(qint64(0), m_sent - queued()))
                .arg(m_size));
      m_answer.remove(0, end);
    }
  }

  // The socket failed or closed: what it had read may still hold the answer.
  void connectionEnded() {
    if (m_done)
      return;
    readAnswer();
    if (!m_done)
      failTransport(m_socket->error() == QAbstractSocket::UnknownSocketError
                        ? QStringLiteral("the connection closed before an answer")
                        : m_socket->errorString());
  }

  void failTransport(const QString &what) {
    fail(std::make_exception_ptr(HttpTransportError(m_shown + QStringLiteral(": ") + what)));
  }

  void fail(std::exception_ptr failure) { finish(0, std::move(failure)); }

  void finish(int status, std::exception_ptr failure) {
    m_done = true;
    m_status = status;
    m_failure = std::move(failure);
    stop();
    // Queued: the waiting task deletes this object, which must not happen inside its socket's or
    // its timer's own signal.
    QMetaObject::invokeMethod(this, &FilePut::done, Qt::QueuedConnection);
  }

  QUrl m_url;
  QString m_shown;
  QFile m_file;
  std::optional<QByteArray> m_contentType;
  std::chrono::milliseconds m_inactivity;
  QTimer m_idle;
  std::unique_ptr<QTcpSocket> m_socket;
  QSslSocket *m_tls = nullptr; // m_socket, for https
  QByteArray m_head;           // until written
  QByteArray m_piece;
  QByteArray m_answer; // until its final head has come
  qint64 m_size = 0;
  qint64 m_sent = 0;
  bool m_done = false;
  int m_status = 0;
  std::exception_ptr m_failure;
};

} // namespace

QCoro::Task<int> putFile(QUrl url, QString path, std::optional<QByteArray> contentType,
                         std::chrono::milliseconds inactivity) {
  const auto put = std::make_unique<FilePut>(std::move(url), path, std::move(contentType), inactivity);
  put->start();
  if (!put->isDone())
    co_await qCoro(put.get(), &FilePut::done);
  co_return put->result();
}

} // namespace ostrel

#include "file_upload.moc"
