#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>

#include <chrono>
#include <optional>

namespace ostrel {

// A file goes out in pieces of this size, each read as the connection takes the one before; no
// more than two of them wait in the socket at once.
inline constexpr qint64 kUploadPiece = 1024 * 1024;

// Sends the file at `path` as the body of an HTTP/1.1 PUT to `url` (http, or https with the
// server's certificate checked) over a connection of its own, and yields the status of the
// answer's final head; the answer's body is not read. The request carries "Host",
// "Content-Type" when given, "Content-Length" (the file's size when it was opened) and
// "Connection: close", and no credentials.
//
// Qt's network access hands a request body to its HTTP thread 16 KiB at a time, one round trip
// between the threads each, which holds a large file's upload to a fraction of the disk's and
// the network's pace; here the file is read and written to the socket in large pieces.
//
// Failures: OstrelError when the scheme is neither http nor https, the content type is no
// header value, or the file cannot be read or ends before its size; HttpTimeoutError when no
// byte of the request has gone out for `inactivity`, or the answer's final head has not come
// within `inactivity` of the request's end (interim answers and a head that trickles in do not
// extend it); HttpTransportError when the connection fails or ends before the answer's head, the
// answer is not HTTP, or it is a success (2xx) that comes before the whole file has gone, since
// the server cannot then hold the file. A refusal before the file's end gives its status.
QCoro::Task<int> putFile(QUrl url, QString path, std::optional<QByteArray> contentType,
                         std::chrono::milliseconds inactivity);

} // namespace ostrel
