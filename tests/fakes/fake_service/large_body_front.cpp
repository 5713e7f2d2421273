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
// A file's body goes out in pieces of this size, the next only while less than this much waits
// for the client: a slow client holds at most two pieces here.
constexpr qint64 kFilePiece = 1024 * 1024;

// What the front needs of a request's or an answer's head.
struct Head {
  QByteArray method;
  qint64 contentLength = 0;
  bool followable = false; // neither an upgrade nor a chunked body, and its length is known
  bool expectsContinue = false;
  QByteArray fileKey;      // an answer's kFileBodyHeader
  QList<QByteArray> lines; // the first line and every header line, without line ends

  // An answer's status code, 0 when the first line has none.
  int status() const { return lines.isEmpty() ? 0 : lines.constFirst().split(' ').value(1).toInt(); }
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
  static const QByteArray fileMarker = QByteArray(LargeBodyFront::kFileBodyHeader).toLower();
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
    else if (name == fileMarker)
      head.fileKey = value;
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

// The head the client gets for an answer whose body is a file of `size` bytes.
QByteArray fileHead(const Head &head, qint64 size) {
  QByteArray out = head.lines.constFirst() + "\r\n";
  for (qsizetype i = 1; i < head.lines.size(); ++i) {
    const QByteArray &line = head.lines[i];
    const QByteArray name = line.left(line.indexOf(':')).trimmed();
    if (name.compare("content-length", Qt::CaseInsensitive) != 0 &&
        name.compare(LargeBodyFront::kFileBodyHeader, Qt::CaseInsensitive) != 0)
      out += line + "\r\n";
  }
  return out + "Content-Length: " + QByteArray::number(size) + "\r\n\r\n";
}

} // namespace

// One client connection and its own connection to the server.
class LargeBodyFront::Connection : public QObject {
public:
  Connection(LargeBodyFront &front, QTcpSocket *client)
      : QObject(&front), m_front(front), m_client(client), m_server(new QTcpSocket(this)) {
    m_client->setParent(this);
    connect(m_client, &QTcpSocket::readyRead, this, &Connection::readClient);
    connect(m_client, &QTcpSocket::bytesWritten, this, [this] {
      if (m_answer == Answer::file)
        sendFile();
    });
    connect(m_server, &QTcpSocket::readyRead, this, &Connection::readServer);
    connect(m_client, &QTcpSocket::disconnected, this, [this] {
      m_server->disconnectFromHost();
      closeWhenBothGone();
    });
    connect(m_server, &QTcpSocket::disconnected, this, [this] {
      m_serverGone = true;
      readServer();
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
  // Where the server's answers stand: a head to read, a body to pass, a file being sent in place
  // of a body (the server's further answers wait meanwhile), or bytes passed unread.
  enum class Answer { head, body, file, raw };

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

  void readServer() {
    while (m_client->isOpen() && m_answer != Answer::file && m_server->bytesAvailable() > 0) {
      switch (m_answer) {
      case Answer::raw:
        m_client->write(m_server->readAll());
        break;
      case Answer::body:
        passAnswerBody();
        break;
      case Answer::head:
        if (!takeAnswerHead()) {
          if (!m_serverGone)
            return;
          m_answer = Answer::raw; // an answer cut off in its head passes as it came
        }
        break;
      case Answer::file:
        break;
      }
    }
    if (m_serverGone && m_answer != Answer::file && m_client->isOpen())
      m_client->disconnectFromHost();
  }

  // False while the head has not all come.
  bool takeAnswerHead() {
    const QByteArray seen = m_server->peek(kMaxHead);
    const qsizetype end = headEnd(seen);
    if (end < 0) {
      if (seen.size() < kMaxHead)
        return false;
      m_answer = Answer::raw;
      return true;
    }
    const QByteArray bytes = m_server->read(end);
    const Head head = readHead(bytes);
    if (!head.fileKey.isEmpty()) {
      startFile(head);
      return true;
    }
    m_client->write(bytes);
    const int status = head.status();
    // The server writes every body it sends, HEAD's answers too, with its length; informational
    // answers, 204 and 304 have none, and after a switch of protocols nothing is HTTP.
    if (!head.followable || status == 101)
      m_answer = Answer::raw;
    else if (status < 200 || status == 204 || status == 304)
      m_answer = Answer::head;
    else {
      m_answerLeft = head.contentLength;
      m_answer = m_answerLeft > 0 ? Answer::body : Answer::head;
    }
    return true;
  }

  void passAnswerBody() {
    const QByteArray piece = m_server->read(m_answerLeft);
    m_client->write(piece);
    m_answerLeft -= piece.size();
    if (m_answerLeft == 0)
      m_answer = Answer::head;
  }

  void startFile(const Head &head) {
    const std::optional<QString> path = m_front.takeOfferedFile(head.fileKey);
    m_file = path ? std::make_unique<QFile>(*path) : nullptr;
    // Without the file there is no length to send: the client loses the connection rather than
    // get a wrong answer.
    if (!m_file || !m_file->open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
      qWarning("the fake service cannot send the file %s offered under %s",
               qPrintable(path.value_or(QStringLiteral("(none)"))), head.fileKey.constData());
      dropClient();
      return;
    }
    m_fileLeft = m_file->size();
    m_client->write(fileHead(head, m_fileLeft));
    m_answer = Answer::file;
    sendFile();
  }

  void sendFile() {
    while (m_fileLeft > 0 && m_client->bytesToWrite() < kFilePiece) {
      m_piece.resize(std::min(kFilePiece, m_fileLeft));
      const qint64 read = m_file->read(m_piece.data(), m_piece.size());
      if (read <= 0) {
        qWarning("the fake service cannot read the file %s: %s", qPrintable(m_file->fileName()),
                 read < 0 ? qPrintable(m_file->errorString()) : "it ended before its length");
        dropClient();
        return;
      }
      m_client->write(m_piece.constData(), read);
      m_fileLeft -= read;
    }
    if (m_fileLeft > 0)
      return;
    m_file.reset();
    m_answer = Answer::head;
    readServer();
  }

  void dropClient() {
    m_file.reset();
    m_answer = Answer::raw;
    m_client->abort();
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
  Answer m_answer = Answer::head;
  bool m_serverGone = false;
  qint64 m_answerLeft = 0;
  std::unique_ptr<QFile> m_file; // the file being sent as an answer's body
  qint64 m_fileLeft = 0;
  QByteArray m_piece;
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

QByteArray LargeBodyFront::offerFile(const QString &path) {
  const QByteArray key = newKey();
  m_offered.insert(key, path);
  return key;
}

std::optional<QString> LargeBodyFront::takeOfferedFile(const QByteArray &key) {
  const auto found = m_offered.constFind(key);
  if (found == m_offered.constEnd())
    return std::nullopt;
  QString path = *found;
  m_offered.erase(found);
  return path;
}

std::pair<QString, QByteArray> LargeBodyFront::nextBodyFile() {
  const QByteArray key = newKey();
  return {m_folder + QStringLiteral("/body-") + QString::fromLatin1(key), key};
}

QByteArray LargeBodyFront::newKey() {
  return QByteArray::number(++m_nextKey) + '-' + QUuid::createUuid().toByteArray(QUuid::Id128);
}

} // namespace ostrel::test
