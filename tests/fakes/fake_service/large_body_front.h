#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>
#include <QTcpServer>

#include <optional>

namespace ostrel::test {

// A request body the front wrote to a file instead of passing it on.
struct StoredBody {
  QString file;
  qint64 size = 0;
};

// Stands before Qt's HTTP server on the fake's port and passes each connection's bytes on, both
// ways and unchanged, except large bodies, which Qt's server handles at a crawl:
// - A large PUT's body: the server keeps a whole body in memory, so it is written to a file as it
//   arrives, and the server is given the request without it and with kStoredBodyHeader, whose
//   value takeStoredBody turns into the file.
// - A file's download: the server sends a file 512 bytes at a time, so it answers with the head
//   only, naming in kFileBodyHeader a key from offerFile, and the front sends the file from disk in
//   that answer's place, a piece at a time as the client takes them.
// Whatever the front does not follow (an upgrade, a chunked body, a head it cannot read) passes
// through untouched for the rest of its connection, in that direction.
class LargeBodyFront : public QObject {
  Q_OBJECT

public:
  static constexpr char kStoredBodyHeader[] = "X-Fake-Stored-Body";
  static constexpr char kFileBodyHeader[] = "X-Fake-File-Body";

  // Bodies of more than `threshold` bytes go to files in `folder`, which must exist; the rest
  // goes to the server on 127.0.0.1 at `serverPort`.
  LargeBodyFront(quint16 serverPort, QString folder, qint64 threshold, QObject *parent = nullptr);

  // Listens on 127.0.0.1 at `port`, 0 for a free one; the port, 0 when it cannot.
  quint16 listen(quint16 port);
  // The body a kStoredBodyHeader value names, once; nothing for any other value.
  std::optional<StoredBody> takeStoredBody(const QByteArray &key);
  // The key under which an answer's head (with "Content-Length: 0" and no body) asks for the file
  // at `path` as its body; the front opens the file when the head passes, and gives the length.
  QByteArray offerFile(const QString &path);

private:
  class Connection;
  friend class Connection;

  void accept();
  // The file for the next stored body and the key that will name it.
  std::pair<QString, QByteArray> nextBodyFile();
  // The file an offer's key names, once.
  std::optional<QString> takeOfferedFile(const QByteArray &key);
  // A key no client can guess, so that no request or answer names a file of the front's.
  QByteArray newKey();

  QTcpServer m_listener;
  quint16 m_serverPort;
  QString m_folder;
  qint64 m_threshold;
  quint64 m_nextKey = 0;
  QHash<QByteArray, StoredBody> m_stored; // key -> body, until taken
  // key -> file, until its answer passes; an offer whose client left first stays, a name only
  QHash<QByteArray, QString> m_offered;
};

} // namespace ostrel::test
