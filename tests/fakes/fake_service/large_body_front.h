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
// ways and unchanged, except the bodies of large PUTs: Qt's server keeps a whole body in memory
// and takes it in at a crawl, so such a body is written to a file as it arrives, and the server
// is given the request without it and with kStoredBodyHeader, whose value takeStoredBody turns
// into the file. Whatever the front does not follow (an upgrade, a chunked body, a head it cannot
// read) passes through untouched for the rest of its connection.
class LargeBodyFront : public QObject {
  Q_OBJECT

public:
  static constexpr char kStoredBodyHeader[] = "X-Fake-Stored-Body";

  // Bodies of more than `threshold` bytes go to files in `folder`, which must exist; the rest
  // goes to the server on 127.0.0.1 at `serverPort`.
  LargeBodyFront(quint16 serverPort, QString folder, qint64 threshold, QObject *parent = nullptr);

  // Listens on 127.0.0.1 at `port`, 0 for a free one; the port, 0 when it cannot.
  quint16 listen(quint16 port);
  // The body a kStoredBodyHeader value names, once; nothing for any other value.
  std::optional<StoredBody> takeStoredBody(const QByteArray &key);

private:
  class Connection;
  friend class Connection;

  void accept();
  // The file for the next stored body and the key that will name it.
  std::pair<QString, QByteArray> nextBodyFile();

  QTcpServer m_listener;
  quint16 m_serverPort;
  QString m_folder;
  qint64 m_threshold;
  quint64 m_nextBody = 0;
  QHash<QByteArray, StoredBody> m_stored; // key -> body, until taken
};

} // namespace ostrel::test
