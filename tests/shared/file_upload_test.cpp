#include "shared/file_upload.h"

#include "shared/ostrel.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>
#include <memory>
#include <vector>

namespace ostrel {
namespace {

using namespace std::chrono_literals;

// Long enough for a loaded machine; only the stall case waits for its own short limit.
constexpr std::chrono::milliseconds kPatient = 30s;
// Dripping servers below write every 10 ms, about thirty times within this limit, so a limit that
// started again at each arrival would never run out and those cases would hang.
constexpr std::chrono::milliseconds kStall = 300ms;

// The request's head and the body bytes after it, once the head has all come.
struct Received {
  QByteArray head;
  QByteArray body;
  bool headDone = false;
};

Received split(const QByteArray &bytes) {
  const qsizetype end = bytes.indexOf("\r\n\r\n");
  if (end < 0)
    return {};
  // The 4 keeps the blank line with the head: "A\r\n\r\nbc" has end 1, a head of 5 bytes and the
  // body "bc".
  return Received{.head = bytes.left(end + 4), .body = bytes.mid(end + 4), .headDone = true};
}

// A listener on 127.0.0.1 that hands its one connection, with all it has received so far, to
// `serve` once it is accepted and at each arrival.
class ScriptedServer {
public:
  using Serve = std::function<void(QTcpSocket &, const Received &)>;

  // A readBuffer of 0 sets no bound; a positive one is both the size of Qt's buffer and the total
  // the server will ever take. The handlers hold `this`, so the object must stay in place while it
  // listens.
  explicit ScriptedServer(Serve serve, qint64 readBuffer = 0) : m_serve(std::move(serve)) {
    QObject::connect(&m_listener, &QTcpServer::newConnection, &m_listener, [this, readBuffer] {
      QTcpSocket *socket = m_listener.nextPendingConnection();
      // A bounded buffer stops Qt reading from the kernel once it is full: a server that stalls.
      socket->setReadBufferSize(readBuffer);
      QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, readBuffer] {
        // With the quota taken, later bytes stay unread in the socket's buffer and then in the
        // kernel's, until the sender finds no room. The script is not called again either.
        if (readBuffer > 0 && m_all.size() >= readBuffer)
          return;
        m_all += socket->read(readBuffer > 0 ? readBuffer - m_all.size() : socket->bytesAvailable());
        m_serve(*socket, split(m_all));
      });
      // A call before a byte has come lets a script answer at once; a script that wants the
      // request has to check headDone or the body's size first.
      m_serve(*socket, Received{});
    });
    EXPECT_TRUE(m_listener.listen(QHostAddress::LocalHost));
  }

  QUrl url(const QString &scheme = QStringLiteral("http")) const {
    return QUrl(scheme + QStringLiteral("://127.0.0.1:") + QString::number(m_listener.serverPort()) +
                QStringLiteral("/files/a%20b?sig=x%2By&exp=1"));
  }
  quint16 port() const { return m_listener.serverPort(); }
  const QByteArray &all() const { return m_all; }

private:
  QTcpServer m_listener;
  Serve m_serve;
  QByteArray m_all;
};

// Answers `answer` once the whole body (by its length) has come.
ScriptedServer::Serve answerAfterBody(QByteArray answer) {
  // Matches on exact size, so it stays silent at earlier arrivals and answers at the one that
  // completes the body; with a length of 0 that is the arrival that completes the head.
  return [answer](QTcpSocket &socket, const Received &received) {
    const QByteArray lengthLine = "Content-Length: ";
    const qsizetype at = received.head.indexOf(lengthLine);
    if (!received.headDone || at < 0)
      return;
    const qint64 length =
        received.head.mid(at + lengthLine.size(), received.head.indexOf('\r', at) - at - lengthLine.size())
            .toLongLong();
    if (received.body.size() == length)
      socket.write(answer);
  };
}

// Calls `answer` once, as the connection is accepted.
ScriptedServer::Serve atAccept(QByteArray answer) {
  // The shared pointer lets a lambda that is not mutable set the flag, and copies of the
  // std::function share it, so one Serve answers once in all, not once for each server.
  return [answer, answered = std::make_shared<bool>(false)](QTcpSocket &socket, const Received &) {
    if (!std::exchange(*answered, true))
      socket.write(answer);
  };
}

// Once the whole body of `size` bytes has come, writes `start`, then `piece` every few
// milliseconds for ever.
ScriptedServer::Serve dripAfterBody(qint64 size, QByteArray start, QByteArray piece) {
  return [size, start, piece](QTcpSocket &socket, const Received &received) {
    if (received.body.size() != size)
      return;
    socket.write(start);
    auto *drip = new QTimer(&socket);
    QObject::connect(drip, &QTimer::timeout, &socket, [&socket, piece] { socket.write(piece); });
    drip->start(10);
  };
}

// Calls `answer` once, at the first arrival after the request's head.
ScriptedServer::Serve once(std::function<void(QTcpSocket &)> answer) {
  return [answer, answered = std::make_shared<bool>(false)](QTcpSocket &socket, const Received &received) {
    if (received.headDone && !std::exchange(*answered, true))
      answer(socket);
  };
}

// The values 0, 31, 62 and so on repeat after 251 bytes, so a piece lost or sent twice shifts what
// follows and shows in a comparison, unless its length is a multiple of 251.
QByteArray patterned(qint64 size) {
  QByteArray bytes(size, Qt::Uninitialized);
  for (qsizetype i = 0; i < bytes.size(); ++i)
    bytes[i] = char(i * 31 % 251);
  return bytes;
}

// The status, or the failure's class and the start of its message.
QCoro::Task<QString> outcomeOf(QCoro::Task<int> task) {
  try {
    co_return QString::number(co_await std::move(task));
  } catch (const HttpTimeoutError &) {
    co_return QStringLiteral("timeout");
  } catch (const HttpTransportError &) {
    co_return QStringLiteral("transport");
  } catch (const OstrelError &e) {
    co_return QStringLiteral("error: ") + e.message();
  }
}

class FileUploadTest : public ::testing::Test {
protected:
  QString file(const QByteArray &bytes) {
    const QString path = folder.filePath(QStringLiteral("upload.bin"));
    // WriteOnly empties a file that is there already, so a second call in one test replaces the
    // first content under the same path. The destructor closes the file, which writes out what Qt
    // still buffers before the upload opens it.
    QFile out(path);
    EXPECT_TRUE(out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size());
    return path;
  }

  QTemporaryDir folder;
};

TEST_F(FileUploadTest, SendsTheWholeFileInOneRequestAndGivesTheAnswersStatus) {
  // Several pieces and an odd end; "100 Continue" and an answer split over writes.
  const QByteArray bytes = patterned(3 * kUploadPiece + 7);
  // The first write breaks off inside the final status line, after an interim answer that must not
  // be taken for the result.
  const ScriptedServer::Serve start = answerAfterBody("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Crea");
  ScriptedServer server([&](QTcpSocket &socket, const Received &received) {
    start(socket, received);
    if (received.body.size() == bytes.size())
      socket.write("ted\r\nContent-Length: 2\r\n\r\nok");
  });
  const QString outcome =
      test::runTask(outcomeOf(putFile(server.url(), file(bytes), QByteArray("video/mp4"), kPatient)));

  EXPECT_EQ(outcome, "201");
  const Received received = split(server.all());
  const QByteArray host = "127.0.0.1:" + QByteArray::number(server.port());
  EXPECT_EQ(received.head, "PUT /files/a%20b?sig=x%2By&exp=1 HTTP/1.1\r\nHost: " + host +
                               "\r\nContent-Type: video/mp4\r\nContent-Length: " +
                               QByteArray::number(bytes.size()) + "\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(received.body == bytes);
}

TEST_F(FileUploadTest, AnEmptyFileAndOneWithoutTypeSendJustTheHead) {
  ScriptedServer server(answerAfterBody("HTTP/1.0 200 OK\r\n\r\n"));
  EXPECT_EQ(test::runTask(outcomeOf(putFile(server.url(), file({}), std::nullopt, kPatient))), "200");
  const Received received = split(server.all());
  EXPECT_TRUE(received.head.contains("Content-Length: 0\r\n"));
  EXPECT_FALSE(received.head.contains("Content-Type"));
  EXPECT_TRUE(received.body.isEmpty());
}

TEST_F(FileUploadTest, EveryWayTheExchangeCanEndBadlyGivesItsFailure) {
  const qint64 size = 2 * kUploadPiece;
  struct Case {
    const char *name;
    ScriptedServer::Serve serve;
    QString outcome;
    std::chrono::milliseconds limit = kPatient;
    qint64 readBuffer = 0;
  };
  const QByteArray ok = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
  // A server that stops reading after its first 64 KiB: the file cannot all go.
  constexpr qint64 stopsReading = 64 * 1024;
  // An early success cannot speak for bytes that were not sent, so it counts as a transport
  // failure, while an early refusal keeps its status. The cases with an early success bound the
  // server's reading; otherwise the whole file might be on its way before the answer is seen.
  const std::vector<Case> cases = {
      {"a success as the connection is accepted", atAccept(ok), "transport", kPatient, stopsReading},
      {"a success right after the request's head", once([ok](QTcpSocket &socket) { socket.write(ok); }),
       "transport", kPatient, stopsReading},
      {"a success after \"100 Continue\" before the body's end",
       [ok, continued = std::make_shared<int>(0)](QTcpSocket &socket, const Received &received) {
         // The counter goes from 0 to 1 with the interim answer and from 1 to 2 with the success,
         // so each is written once; one arrival with the head and over 1000 body bytes triggers
         // both.
         if (received.headDone && *continued == 0 && ++*continued)
           socket.write("HTTP/1.1 100 Continue\r\n\r\n");
         if (received.body.size() > 1000 && *continued == 1 && ++*continued)
           socket.write(ok);
       },
       "transport", kPatient, stopsReading},
      {"interim answers without end after the body",
       dripAfterBody(size, {}, "HTTP/1.1 102 Processing\r\n\r\n"), "timeout", kStall},
      {"an answer's head that comes a byte at a time",
       dripAfterBody(size, "HTTP/1.1 200 OK\r\nX-Wait: ", "a"), "timeout", kStall},
      {"a refusal before the body has all come ends the upload", once([](QTcpSocket &socket) {
         socket.write("HTTP/1.1 413 Payload Too Large\r\nContent-Length: 0\r\n\r\n");
       }),
       "413"},
      {"a server error after the body",
       answerAfterBody("HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n"), "500"},
      {"the connection cut off in the body",
       [](QTcpSocket &socket, const Received &received) {
         if (received.body.size() > 1000)
           socket.abort();
       },
       "transport"},
      {"the server closes after the body without an answer",
       [size](QTcpSocket &socket, const Received &received) {
         if (received.body.size() == size)
           socket.disconnectFromHost();
       },
       "transport"},
      {"an answer that is not HTTP", answerAfterBody("SSH-2.0-OpenSSH\r\n\r\n"), "transport"},
      {"an answer head without an end", once([](QTcpSocket &socket) {
         // The server neither ends the head nor closes, and the limit is the patient one, so the
         // client has to give up on the amount received.
         socket.write("HTTP/1.1 200 OK\r\nX-Long: " + QByteArray(70 * 1024, 'a'));
       }),
       "transport"},
      {"a server that stops reading", [](QTcpSocket &, const Received &) {}, "timeout", kStall, stopsReading},
      {"a server that never answers", [](QTcpSocket &, const Received &) {}, "timeout", kStall},
  };
  const QByteArray bytes = patterned(size);
  for (const Case &c : cases) {
    const QString path = file(bytes);
    // The stalled server's kernel buffers take several megabytes before the sender waits.
    if (c.readBuffer > 0) {
      ASSERT_TRUE(QFile::resize(path, 64 * kUploadPiece));
    }
    ScriptedServer server(c.serve, c.readBuffer);
    EXPECT_EQ(test::runTask(outcomeOf(putFile(server.url(), path, std::nullopt, c.limit))), c.outcome)
        << c.name;
  }
}

TEST_F(FileUploadTest, AFileThatChangesMeanwhileSendsNoMoreThanItsSizeAndFailsWhenItEndsShort) {
  const QByteArray bytes = patterned(2 * kUploadPiece);
  const QString path = file(bytes);
  {
    ScriptedServer server(answerAfterBody("HTTP/1.1 200 OK\r\n\r\n"));
    // The size is taken when the file opens, before the connection is made.
    QCoro::Task<QString> uploading = outcomeOf(putFile(server.url(), path, std::nullopt, kPatient));
    // A QCoro task runs as soon as it is called, up to its first suspension, so the upload has its
    // size by now and this change comes after it.
    QFile grown(path);
    ASSERT_TRUE(grown.open(QIODevice::Append) && grown.write("more") == 4);
    grown.close();
    EXPECT_EQ(test::runTask(std::move(uploading)), "200");
    EXPECT_TRUE(split(server.all()).body == bytes);
  }
  ScriptedServer server(answerAfterBody("HTTP/1.1 200 OK\r\n\r\n"));
  QCoro::Task<QString> uploading = outcomeOf(putFile(server.url(), path, std::nullopt, kPatient));
  // Cut after the upload took its size, which is the first content plus the four bytes added
  // above. The count of 10 in the message holds only if no file data was read before this line.
  ASSERT_TRUE(QFile::resize(path, 10));
  EXPECT_EQ(test::runTask(std::move(uploading)),
            QStringLiteral("error: The file %1 changed while it was uploaded: it ended after 10 of %2 bytes")
                .arg(path)
                .arg(bytes.size() + 4));
}

TEST_F(FileUploadTest, NothingGoesOutWhereTheRequestCannotBeMadeSafely) {
  const QString path = file("bytes");
  ScriptedServer server(answerAfterBody("HTTP/1.1 200 OK\r\n\r\n"));
  // The line break would end the type's header and start another, so the value is refused, and the
  // message repeats it unchanged.
  EXPECT_EQ(
      test::runTask(outcomeOf(putFile(server.url(), path, QByteArray("text/plain\r\nX-Evil: 1"), kPatient))),
      "error: The content type \"text/plain\r\nX-Evil: 1\" cannot be sent as a header");
  EXPECT_TRUE(
      test::runTask(outcomeOf(putFile(server.url(QStringLiteral("ftp")), path, std::nullopt, kPatient)))
          .startsWith("error: Cannot upload to ftp://"));
  EXPECT_TRUE(test::runTask(outcomeOf(putFile(server.url(), folder.filePath(QStringLiteral("missing")),
                                              std::nullopt, kPatient)))
                  .startsWith("error: Could not read the file "));
  // https to a server that does not speak TLS: the handshake fails and no request goes out.
  ScriptedServer plain(
      [](QTcpSocket &socket, const Received &) { socket.write("HTTP/1.1 400 Bad Request\r\n\r\n"); });
  EXPECT_EQ(
      test::runTask(outcomeOf(putFile(plain.url(QStringLiteral("https")), path, std::nullopt, kPatient))),
      "transport");
  EXPECT_FALSE(plain.all().contains("PUT"));

  QTcpServer closed;
  // Listening and closing again gives a port number with nothing behind it, so the connection is
  // refused instead of waiting for the limit.
  ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
  const quint16 port = closed.serverPort();
  closed.close();
  EXPECT_EQ(test::runTask(outcomeOf(putFile(QUrl(QStringLiteral("http://127.0.0.1:%1/f").arg(port)), path,
                                            std::nullopt, kPatient))),
            "transport");
}

} // namespace
} // namespace ostrel
