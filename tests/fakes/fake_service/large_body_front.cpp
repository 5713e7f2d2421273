#include "fake_service/large_body_front.h"

#include <QFile>
#include <QHostAddress>
#include <QTcpSocket>
#include <QUuid>

#include <algorithm>
#include <memory>

namespace ostrel::test {
namespace {

// A head that has not ended by this size is not one the front reads.
constexpr qint64 kMaxHead = 64 * 1024;
constexpr qint64 kStoreChunk = 1024 * 1024;

// What the front needs of a request's head.
struct Head {
  QByteArray method;
  qint64 contentLength = 0;
  bool followable = false; // neither an upgrade nor a chunked body, and its length is known
  bool expectsContinue = false;
  QList<QByteArray> lines; // the request line and every header line, without line ends
};

// The length of the head at the start of `bytes` (it ends with an empty line; a bare LF ends a
// line too), -1 when it has not ended there.
qsizetype headEnd(const QByteArray &bytes) {
  for (qsizetype at = bytes.indexOf('\n'); at >= 0; at = bytes.indexOf('\n', at + 1)) {
    if (bytes.mid(at + 1, 1) == "\n")
      return at + 2;
    if (bytes.mid(at + 1, 2) == "\r\n")
      return at + 3;
  }
  return -1;
}

Head readHead(const QByteArray &bytes) {
  Head head;
  head.lines = bytes.split('\n');
  for (QByteArray &line : head.lines) {
    if (line.endsWith('\r'))
      line.chop(1);
  }
  while (!head.lines.isEmpty() && head.lines.constLast().isEmpty())
    head.lines.removeLast();
  if (head.lines.isEmpty())
    return head;
  head.method = head.lines.constFirst().left(head.lines.constFirst().indexOf(' '));
  bool lengthKnown = true;
  for (qsizetype i = 1; i < head.lines.size(); ++i) {
    const QByteArray &line = head.lines[i];
    const qsizetype colon = line.indexOf(':');
    if (colon <= 0)
      return head;
    const QByteArray name = line.left(colon).trimmed().toLower();
    const QByteArray value = line.mid(colon + 1).trimmed();
    if (name == "content-length")
      head.contentLength = value.toLongLong(&lengthKnown);
    else if (name == "transfer-encoding" || name == "upgrade")
      return head;
    else if (name == "expect")
      head.expectsContinue = value.compare("100-continue", Qt::CaseInsensitive) == 0;
  }
  head.followable = lengthKnown && head.contentLength >= 0;
  return head;
}

// The head the server gets in place of a stored body's: a length of 0 where the length stood, no
// waiting for a go-ahead, and the key of the file.
QByteArray storedHead(const Head &head, const QByteArray &key) {
  const QByteArray marker = QByteArray(LargeBodyFront::kStoredBodyHeader).toLower();
  QByteArray out = head.lines.constFirst() + "\r\n";
  for (qsizetype i = 1; i < head.lines.size(); ++i) {
    const QByteArray &line = head.lines[i];
    const QByteArray name = line.left(line.indexOf(':'));
    const QByteArray lowered = name.trimmed().toLower();
    if (lowered == "content-length")
      out += name + ": 0\r\n";
    else if (lowered != "expect" && lowered != marker)
      out += line + "\r\n";
  }
  return out + LargeBodyFront::kStoredBodyHeader + ": " + key + "\r\n\r\n";
}

} // namespace

// One client connection and its own connection to the server.
class LargeBodyFront::Connection : public QObject {
public:
  Connection(LargeBodyFront &front, QTcpSocket *client)
      : QObject(&front), m_front(front), m_client(client), m_server(new QTcpSocket(this)) {
    m_client->setParent(this);
    connect(m_client, &QTcpSocket::readyRead, this, &Connection::readClient);
    connect(m_server, &QTcpSocket::readyRead, this, [this] { m_client->write(m_server->readAll()); });
    connect(m_client, &QTcpSocket::disconnected, this, [this] {
      m_server->disconnectFromHost();
      closeWhenBothGone();
    });
    connect(m_server, &QTcpSocket::disconnected, this, [this] {
      m_client->write(m_server->readAll());
      m_client->disconnectFromHost();
      closeWhenBothGone();
    });
    // Writes made while it connects wait in the socket.
    m_server->connectToHost(QHostAddress::LocalHost, front.m_serverPort);
    readClient();
  }
  ~Connection() override {
    if (m_body)
      m_body->remove();
  }

private:
  enum class State { head, body, storing, raw };

  void readClient() {
    while (m_client->bytesAvailable() > 0) {
      switch (m_state) {
      case State::raw:
        m_server->write(m_client->readAll());
        break;
      case State::body:
        passBody();
        break;
      case State::storing:
        storeBody();
        break;
      case State::head:
        if (!takeHead())
          return;
        break;
      }
    }
  }

  // False while the head has not all come.
  bool takeHead() {
    const QByteArray seen = m_client->peek(kMaxHead);
    const qsizetype end = headEnd(seen);
    if (end < 0) {
      if (seen.size() < kMaxHead)
        return false;
      m_state = State::raw;
      return true;
    }
    const QByteArray bytes = m_client->read(end);
    const Head head = readHead(bytes);
    if (!head.followable) {
      m_server->write(bytes);
      m_state = State::raw;
    } else if (head.method == "PUT" && head.contentLength > m_front.m_threshold) {
      startStoring(head);
    } else {
      m_server->write(bytes);
      m_left = head.contentLength;
      m_state = m_left > 0 ? State::body : State::head;
    }
    return true;
  }

  void passBody() {
    const QByteArray piece = m_client->read(m_left);
    m_server->write(piece);
    m_left -= piece.size();
    if (m_left == 0)
      m_state = State::head;
  }

  void startStoring(const Head &head) {
    auto [path, key] = m_front.nextBodyFile();
    m_body = std::make_unique<QFile>(path);
    if (!m_body->open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
      qWarning("the fake service cannot store a request body in %s", qPrintable(path));
      m_body.reset();
      m_client->abort();
      return;
    }
    m_key = key;
    m_waitingHead = storedHead(head, key);
    m_left = head.contentLength;
    m_state = State::storing;
    if (head.expectsContinue)
      m_client->write("HTTP/1.1 100 Continue\r\n\r\n");
  }

  void storeBody() {
    m_chunk.resize(std::min(kStoreChunk, m_left));
    const qint64 read = m_client->read(m_chunk.data(), m_chunk.size());
    if (read <= 0)
      return;
    if (m_body->write(m_chunk.constData(), read) != read) {
      qWarning("the fake service cannot store a request body in %s", qPrintable(m_body->fileName()));
      m_client->abort();
      return;
    }
    m_left -= read;
    if (m_left > 0)
      return;
    m_body->close();
    m_front.m_stored.insert(m_key, StoredBody{.file = m_body->fileName(), .size = m_body->size()});
    m_body.reset();
    m_server->write(m_waitingHead);
    m_state = State::head;
  }

  void closeWhenBothGone() {
    if (m_client->state() == QAbstractSocket::UnconnectedState &&
        m_server->state() == QAbstractSocket::UnconnectedState)
      deleteLater();
  }

  LargeBodyFront &m_front;
  QTcpSocket *m_client;
  QTcpSocket *m_server;
  State m_state = State::head;
  qint64 m_left = 0;
  std::unique_ptr<QFile> m_body; // the body being stored, removed unless it ends
  QByteArray m_key;
  QByteArray m_waitingHead; // what the server gets once the body is stored
  QByteArray m_chunk;
};

LargeBodyFront::LargeBodyFront(quint16 serverPort, QString folder, qint64 threshold, QObject *parent)
    : QObject(parent), m_serverPort(serverPort), m_folder(std::move(folder)), m_threshold(threshold) {
  connect(&m_listener, &QTcpServer::newConnection, this, &LargeBodyFront::accept);
}

quint16 LargeBodyFront::listen(quint16 port) {
  return m_listener.listen(QHostAddress::LocalHost, port) ? m_listener.serverPort() : 0;
}

std::optional<StoredBody> LargeBodyFront::takeStoredBody(const QByteArray &key) {
  const auto found = m_stored.constFind(key);
  if (found == m_stored.constEnd())
    return std::nullopt;
  StoredBody body = *found;
  m_stored.erase(found);
  return body;
}

void LargeBodyFront::accept() {
  while (QTcpSocket *client = m_listener.nextPendingConnection())
    new Connection(*this, client);
}

std::pair<QString, QByteArray> LargeBodyFront::nextBodyFile() {
  // A key no client can guess, so that no request names a file of the front's.
  const QByteArray key =
      QByteArray::number(++m_nextBody) + '-' + QUuid::createUuid().toByteArray(QUuid::Id128);
  return {m_folder + QStringLiteral("/body-") + QString::fromLatin1(key), key};
}

} // namespace ostrel::test
