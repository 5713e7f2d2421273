/*
 * Checks the attachment store end to end: files picked by a user are copied into the store's
 * folder, recorded as outbox rows, bound to a task or comment, uploaded and then published to the
 * replica. Most tests add a file, bind its row, run a flush and compare the outbox, the published
 * attachments and the folder, which must agree with each other. A fake uploader serves the flush
 * tests, while the transfer tests use REST calls and raw sockets on 127.0.0.1. Change
 * notifications pile up in a shared counter, so a test empties it before the step it wants to
 * measure. The first tests need no store and cover size texts, name numbering and new ids.
 */
#include "shared/attachments/attachment_store.h"

#include "../local_ostrel/local_ostrel_fixture.h"
#include "fake_service/fake_rest_routes.h"
#include "fake_service/fake_service.h"
#include "fakes/fake_attachment_uploader.h"
#include "shared/ostrel.h"
#include "shared/sync/sync_test_support.h"
#include "support/run_task.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>

namespace ostrel {
namespace {

using namespace ostrel::test;

constexpr qint64 kHourMs = 3'600'000;

// A file that cannot be opened reads as empty, the same as an empty file. The tests here compare
// the result with non-empty bytes, so a missing file still fails them.
QByteArray readAll(const QString &path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// ASSERT_TRUE leaves only this helper, so after a failed open the calling test goes on with the
// failure recorded. The file is closed on return, which flushes the bytes before the caller reads
// them.
void writeAll(const QString &path, const QByteArray &bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
  file.write(bytes);
}

// The service's REST routes on 127.0.0.1 and a client of them with the standard limits.
struct RestService {
  // The body runs after the members below are built, so the routes are installed on a live service
  // and state.
  RestService() { installRestRoutes(service, state); }

  // The order of these members matters: the initializer of rest reads service.baseUrl() and
  // state.token, so both must be declared before it.
  FakeService service;
  FakeRestState state;
  Ostrel rest{service.baseUrl() + QStringLiteral("/"),
              std::make_shared<FixedTokenProvider>(QString::fromLatin1(state.token)),
              [] { return std::optional<QString>(); }};
};

// The values repeat every 251 bytes, for example index 9 gives 279 % 251 = 28. As 251 divides no
// power of two, a lost or swapped block of such a size changes the content instead of going
// unnoticed.
QByteArray patterned(qint64 size) {
  QByteArray bytes(size, Qt::Uninitialized);
  for (qsizetype i = 0; i < bytes.size(); ++i)
    bytes[i] = char(i * 31 % 251);
  return bytes;
}

// Gives each test a fresh store over the local replica, with a fake uploader that records what it
// was asked to send.
class AttachmentStoreTest : public LocalOstrelFixture {
protected:
  // The base SetUp has to run first, because api() and *replica are used right after it.
  void SetUp() override {
    LocalOstrelFixture::SetUp();
    owner = api();
    folder = dir.filePath(QStringLiteral("attachments"));
    store = std::make_unique<AttachmentStore>(folder, *owner, *replica, uploader);
    // The callback only counts. A test sees the count through changes(), which delivers queued
    // events first.
    store->subscribeChanges(store.get(), [this] { ++changeEvents; });
  }

  // Adds a picked file that holds the bytes.
  AttachmentOutboxRow add(const QByteArray &bytes, const QString &name = QStringLiteral("report.pdf")) {
    // The picked file lies beside the store's folder, so it never shows up in listings of that
    // folder. Adds under the same name overwrite it, so an earlier row's bytes can come only from
    // the store's own copy.
    const QString picked = dir.filePath(QStringLiteral("picked-") + name);
    writeAll(picked, bytes);
    // Heap strings: literals would hide a coroutine's double free.
    return runTask(
        store->addUnbound(QString(picked), QString(QStringLiteral("application/pdf")), QString(name)));
  }
  // Returns the notifications since the previous call and resets the count. Without delivering the
  // queued events first, a notification still in the event queue would be counted for a later
  // step.
  int changes() {
    deliverQueuedEvents();
    return std::exchange(changeEvents, 0);
  }

  // The store is built from *owner and uploader and is declared after both, so it is destroyed
  // before them.
  std::unique_ptr<LocalOstrel> owner;
  FakeAttachmentUploader uploader;
  QString folder;
  std::unique_ptr<AttachmentStore> store;
  int changeEvents = 0;
};

// The unit is chosen before rounding: 1048575 / 1024 is 1023.999, which prints as 1024.0 in the
// smaller unit, and one byte more moves on to the next unit. Below 1024 the count is printed
// whole, without a decimal.
TEST(AttachmentRoutinesTest, HumanSizeUsesRussianUnitsAndAPointWhateverTheLocale) {
  const struct {
    qint64 bytes;
    const char *text;
  } cases[] = {{0, "0 Б"},
               {1023, "1023 Б"},
               {1024, "1.0 КБ"},
               {1536, "1.5 КБ"},
               {1048575, "1024.0 КБ"},
               {1048576, "1.0 МБ"},
               {5 * 1048576 + 1, "5.0 МБ"}};
  // The default locale is global to the process, so it is put back at the end for the tests that
  // run later. The loop uses EXPECT rather than ASSERT, so a mismatch does not skip that step.
  const QLocale previous;
  for (const QLocale::Language language : {QLocale::Russian, QLocale::German, QLocale::English}) {
    QLocale::setDefault(QLocale(language));
    for (const auto &c : cases)
      EXPECT_EQ(humanSize(c.bytes), QString::fromUtf8(c.text)) << c.bytes << " under " << int(language);
  }
  QLocale::setDefault(previous);
}

// The function also adds the name it returns to the set, which is why the same request gives a new
// number each time. Numbering starts at 2, as the first file keeps its plain name.
TEST(AttachmentRoutinesTest, DeduplicateNameNumbersBeforeTheLastInnerPoint) {
  QSet<QString> used;
  EXPECT_EQ(deduplicateName(used, QStringLiteral("report.pdf")), "report.pdf");
  EXPECT_EQ(deduplicateName(used, QStringLiteral("report.pdf")), "report (2).pdf");
  EXPECT_EQ(deduplicateName(used, QStringLiteral("report.pdf")), "report (3).pdf");
  EXPECT_EQ(used, (QSet<QString>{"report.pdf", "report (2).pdf", "report (3).pdf"}));

  // Only the last point that has text before it splits the name. The point that opens ".env" does
  // not count, so the number goes at the end, as it does for a name without a point.
  const struct {
    const char *name;
    const char *second;
  } cases[] = {{"archive.tar.gz", "archive.tar (2).gz"}, {".env", ".env (2)"}, {"README", "README (2)"}};
  for (const auto &c : cases) {
    QSet<QString> names{QString::fromUtf8(c.name)};
    EXPECT_EQ(deduplicateName(names, QString::fromUtf8(c.name)), QString::fromUtf8(c.second)) << c.name;
  }
}

// The pattern fixes the version digit to 4 and the first digit of the fourth group to 8, 9, a or
// b, as the UUID standard asks, and accepts lower case only.
TEST(AttachmentRoutinesTest, NewAttachmentIdIsARandomVersion4Uuid) {
  static const QRegularExpression shape(
      QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
  QSet<QString> ids;
  for (int i = 0; i < 1000; ++i) {
    const QString id = newAttachmentId();
    ASSERT_TRUE(shape.match(id).hasMatch()) << id.toStdString();
    ids.insert(id);
  }
  // Equal ids would collapse in the set, so a size of 1000 means that no id came twice.
  EXPECT_EQ(ids.size(), 1000);
}

TEST_F(AttachmentStoreTest, AddUnboundKeepsTheBytesAndRecordsAnUnboundRow) {
  // Moving the clock first shows that createdAt is taken from the injected clock at the time of
  // the add.
  clock.advance(1234);
  const AttachmentOutboxRow row = add("hello");

  EXPECT_TRUE(AttachmentStore::isSafeId(row.id));
  EXPECT_EQ(readAll(store->localFile(row.id).value()), "hello");
  // The stored file is named by the id alone, so neither the picked name nor its extension reaches
  // the disk.
  EXPECT_EQ(store->localFile(row.id), folder + u'/' + row.id);
  EXPECT_EQ(row.size, 5);
  EXPECT_EQ(row.sha256, "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824");
  EXPECT_EQ(row.createdAt, clock.nowMs());
  EXPECT_EQ(row.mime, "application/pdf");
  EXPECT_FALSE(row.taskId || row.commentId || row.uploaded);
  // The returned row must equal the recorded one in full, so callers can use it without reading
  // the outbox again.
  EXPECT_EQ(replica->outboxById(row.id), row);
  EXPECT_EQ(changes(), 1);
}

TEST_F(AttachmentStoreTest, AFileOfManyPiecesIsCopiedAndHashedWholeAndAFailedAddLeavesNothing) {
  // This is 2621440 + 7 = 2621447 bytes. The odd tail shows that a last, short piece is both
  // copied and hashed.
  QByteArray bytes(5 * 1024 * 1024 / 2 + 7, Qt::Uninitialized);
  for (qsizetype i = 0; i < bytes.size(); ++i)
    bytes[i] = char(i * 31 % 251);
  const AttachmentOutboxRow row = add(bytes, QStringLiteral("video.mp4"));
  EXPECT_EQ(readAll(store->localFile(row.id).value()), bytes);
  EXPECT_EQ(row.size, bytes.size());
  EXPECT_EQ(row.sha256, QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());

  const QString missing = dir.filePath(QStringLiteral("missing.pdf"));
  try {
    // The type is optional, so nullopt is passed here. The path does not exist, so the add must
    // throw and name the path in its message.
    runTask(store->addUnbound(QString(missing), std::nullopt, QStringLiteral("missing.pdf")));
    ADD_FAILURE() << "no failure";
  } catch (const OstrelError &e) {
    EXPECT_TRUE(e.message().startsWith(QStringLiteral("Could not read the file ") + missing))
        << e.message().toStdString();
  }
  EXPECT_EQ(replica->outboxAll().size(), 1u);
  // Hidden files are listed too, so a leftover partial copy with a leading dot would also be
  // found. Only the file of the first, successful add may remain.
  EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{row.id});
}

TEST_F(AttachmentStoreTest, ARowBoundToACommentIsPublishedWithItsTaskAndCommentAndKeepsItsFile) {
  const AttachmentOutboxRow row = add("bytes");
  // The second id has no outbox row. It must be ignored without stopping the binding of the first.
  store->bind({row.id, QStringLiteral("not-in-the-outbox")}, QStringLiteral("T-1"), QStringLiteral("C-1"));
  // One notification comes from the add and one from the bind; the unknown id brings none of its
  // own.
  EXPECT_EQ(changes(), 2);

  runTask(store->flush());

  ASSERT_EQ(uploader.uploads.size(), 1u);
  EXPECT_EQ(uploader.uploads[0].id, row.id);
  EXPECT_EQ(uploader.uploads[0].name, "report.pdf");
  EXPECT_EQ(uploader.uploads[0].mime, "application/pdf");
  EXPECT_EQ(uploader.uploads[0].bytes, "bytes");
  const std::optional<AttachmentRow> published = replica->attachment(row.id);
  ASSERT_TRUE(published);
  EXPECT_EQ(published->taskId, "T-1");
  EXPECT_EQ(published->commentId, "C-1");
  EXPECT_EQ(published->name, "report.pdf");
  EXPECT_EQ(published->size, 5);
  EXPECT_EQ(published->sha256, row.sha256);
  EXPECT_FALSE(published->deleted);
  // Publishing takes the row out of the outbox but leaves the file under the same id, so the
  // attachment can still be opened locally without a download.
  EXPECT_FALSE(replica->outboxById(row.id));
  EXPECT_TRUE(store->localFile(row.id));
  EXPECT_EQ(changes(), 1) << "the confirmed upload; the publication is the replica's own change";
}

TEST_F(AttachmentStoreTest, AFlushAskedForDuringAFlushReturnsAtOnceAndALateBindingIsPublishedInTheSamePass) {
  const AttachmentOutboxRow row = add("late");
  // While held, the fake does not finish its upload, which keeps the first flush suspended in the
  // middle of its work.
  uploader.held = true;
  // A QCoro task starts running at the call, up to its first suspension, so the upload is already
  // recorded on the next line although nothing has awaited the task yet.
  QCoro::Task<> running = store->flush();
  ASSERT_EQ(uploader.uploads.size(), 1u);

  runTask(store->flush());
  EXPECT_EQ(uploader.uploads.size(), 1u) << "the second flush is dropped, not queued";
  // The row was unbound when the upload began. The running flush has to notice the binding after
  // the upload ends, or the row would wait for another flush.
  store->bind({row.id}, QStringLiteral("T-1"));
  uploader.held = false;
  runTask(std::move(running));

  // The late binding must not cause the file to be sent again: the upload that was under way
  // counts.
  EXPECT_EQ(uploader.uploads.size(), 1u);
  ASSERT_TRUE(replica->attachment(row.id));
  EXPECT_EQ(replica->attachment(row.id)->commentId, std::nullopt);
  EXPECT_FALSE(replica->outboxById(row.id));
  runTask(store->flush());
  EXPECT_EQ(uploader.uploads.size(), 1u) << "a finished flush lets the next one run";
}

TEST_F(AttachmentStoreTest, AMissingFileDropsItsRowAndAFailingUploaderLeavesItsRowsInOnePass) {
  const AttachmentOutboxRow gone = add("gone");
  const AttachmentOutboxRow first = add("one");
  const AttachmentOutboxRow second = add("two");
  store->bind({gone.id, first.id, second.id}, QStringLiteral("T-1"));
  // The file goes after its row was bound, so the flush meets a row with nothing to send. Such a
  // row could never succeed, and it is dropped without a call to the uploader.
  ASSERT_TRUE(QFile::remove(store->localFile(gone.id).value()));
  uploader.failing = true;
  // Discards the notifications of the adds and the bind, so that the later count covers the flush
  // alone.
  changes();

  runTask(store->flush());

  EXPECT_FALSE(replica->outboxById(gone.id));
  ASSERT_EQ(uploader.uploads.size(), 2u) << "one attempt per row, no second pass";
  EXPECT_EQ(uploader.uploads[0].id, first.id);
  EXPECT_EQ(uploader.uploads[1].id, second.id);
  for (const AttachmentOutboxRow &row : {first, second}) {
    const std::optional<AttachmentOutboxRow> left = replica->outboxById(row.id);
    ASSERT_TRUE(left);
    EXPECT_FALSE(left->uploaded);
    EXPECT_EQ(left->taskId, "T-1");
  }
  EXPECT_FALSE(replica->attachment(first.id) || replica->attachment(second.id) ||
               replica->attachment(gone.id));
  // Neither a failed upload nor the dropped row is reported as a change.
  EXPECT_EQ(changes(), 0);

  // The rows kept their task, so the next flush publishes them without a second bind.
  uploader.failing = false;
  runTask(store->flush());
  EXPECT_TRUE(replica->attachment(first.id) && replica->attachment(second.id));
  EXPECT_TRUE(replica->outboxAll().empty());
}

// Rows are aged by the store's clock and stray files by their modification time on disk. The ages
// used, 25 and 23 hours, lie on either side of the limit.
TEST_F(AttachmentStoreTest, CleanupDropsOldUnboundRowsAndOldStrayFilesOnly) {
  // Real file times: "now" starts at the wall clock.
  clock.set(QDateTime::currentMSecsSinceEpoch());
  const AttachmentOutboxRow oldUnbound = add("old");
  const AttachmentOutboxRow oldBound = add("bound");
  store->bind({oldBound.id}, QStringLiteral("T-1"));
  const AttachmentOutboxRow commentOnly = add("comment");
  // Bound through the replica directly, with a comment but no task. Either binding alone must
  // protect a row from clean-up.
  replica->outboxBind({commentOnly.id}, std::nullopt, QStringLiteral("C-1"));
  writeAll(folder + QStringLiteral("/stray-old"), "x");
  writeAll(folder + QStringLiteral("/known-attachment"), "x");
  ASSERT_TRUE(QDir(folder).mkdir(QStringLiteral("a-folder")));
  AttachmentRow known;
  known.id = QStringLiteral("known-attachment");
  known.taskId = QStringLiteral("T-1");
  known.name = QStringLiteral("known.txt");
  // The attachment is known only as a deleted one, yet its file must not be taken for a stray.
  known.deleted = true;
  remote(known, OpType::deleteAttachment);
  // Everything made so far becomes 25 hours old to the store, while the file times on disk stay as
  // they are.
  clock.advance(25 * kHourMs);
  const AttachmentOutboxRow fresh = add("fresh");
  writeAll(folder + QStringLiteral("/stray-young"), "x");
  {
    // The file was written just now in real time, which the moved clock would see as about 25
    // hours ago. Its time is therefore set to 23 hours before the moved clock, and the inner block
    // closes it before the clean-up.
    QFile young(folder + QStringLiteral("/stray-young"));
    ASSERT_TRUE(young.open(QIODevice::ReadWrite));
    ASSERT_TRUE(young.setFileTime(QDateTime::fromMSecsSinceEpoch(clock.nowMs() - 23 * kHourMs),
                                  QFileDevice::FileModificationTime));
  }
  changes();

  store->cleanupOrphans();

  EXPECT_FALSE(replica->outboxById(oldUnbound.id));
  EXPECT_FALSE(store->localFile(oldUnbound.id));
  for (const AttachmentOutboxRow &kept : {oldBound, commentOnly, fresh}) {
    EXPECT_TRUE(replica->outboxById(kept.id)) << kept.id.toStdString();
    EXPECT_TRUE(store->localFile(kept.id)) << kept.id.toStdString();
  }
  EXPECT_FALSE(QFile::exists(folder + QStringLiteral("/stray-old")));
  EXPECT_TRUE(QFile::exists(folder + QStringLiteral("/stray-young")));
  EXPECT_TRUE(QFile::exists(folder + QStringLiteral("/known-attachment"))) << "tombstones count";
  EXPECT_TRUE(QDir(folder + QStringLiteral("/a-folder")).exists()) << "clean-up never deletes a folder";
  // A whole clean-up sends one notification, although it removed both a row and a stray file.
  EXPECT_EQ(changes(), 1);
}

// An early success answer must not count as an upload while part of the file is still unsent.
// Otherwise the row would be marked uploaded for a file the storage never received whole.
TEST_F(AttachmentStoreTest, AnUploadTheStorageCallsDoneBeforeTheFileHasGoneStaysForALaterFlush) {
  RestService remote;
  RestAttachmentUploader uploader(remote.rest);
  // A second store over the same folder and replica, using the REST uploader declared here in
  // place of the fixture's fake.
  AttachmentStore sending(folder, *owner, *replica, uploader);
  // A storage that answers 200 once the request's head has come and reads no further.
  QTcpServer storage;
  ASSERT_TRUE(storage.listen(QHostAddress::LocalHost));
  QObject::connect(&storage, &QTcpServer::newConnection, &storage, [&storage] {
    QTcpSocket *socket = storage.nextPendingConnection();
    // A capped read buffer stops Qt from draining the connection. The sender soon cannot write any
    // more, so the file cannot be fully sent when the answer arrives.
    socket->setReadBufferSize(64 * 1024);
    QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] {
      // readyRead can fire more than once; the property keeps the answer to a single one per
      // connection.
      if (!socket->property("answered").toBool())
        socket->write("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
      socket->setProperty("answered", true);
    });
  });
  const QString id = newAttachmentId();
  const QString url = QStringLiteral("http://127.0.0.1:%1/upload").arg(storage.serverPort());
  // Replaces the route's usual answer so that the upload goes to the silent storage above.
  remote.service.script("POST", "/api/create-file-uploading",
                        {.body = QByteArray::fromStdString(
                             Json{{"id", id.toStdString()}, {"upload_url", url.toStdString()}}.dump())});
  // More than the connection's buffers take while the storage reads nothing: a sparse file.
  ASSERT_TRUE(QDir().mkpath(folder));
  QFile file(folder + u'/' + id);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.resize(64 * 1024 * 1024));
  file.close();
  // The row is inserted directly instead of through an add, which would copy and hash all 64 MiB.
  replica->outboxInsert(
      AttachmentOutboxRow{.id = id, .name = QStringLiteral("video.mp4"), .size = file.size()});

  runTask(sending.flush());
  const std::optional<AttachmentOutboxRow> row = replica->outboxById(id);
  ASSERT_TRUE(row);
  EXPECT_FALSE(row->uploaded);
  // The service must not be told that the file arrived. The row and the file both stay, so a later
  // flush can try again.
  EXPECT_TRUE(remote.service.requestsTo(QStringLiteral("/api/file-uploaded")).isEmpty());
  EXPECT_TRUE(sending.localFile(id));
}

TEST_F(AttachmentStoreTest, ADownloadComesWholeAndAFailedOneLeavesNoFile) {
  RestService remote;
  // More than a download holds at once, and an odd end.
  const QByteArray bytes = patterned(3 * kDownloadBuffer + 5);
  const QString source = dir.filePath(QStringLiteral("source.bin"));
  writeAll(source, bytes);
  const QString id = newAttachmentId();
  const QString name = QStringLiteral("video.mp4");
  // The upload goes straight through the REST client, so the service has the file while the
  // store's folder has none until the download.
  const UploadFilePlace place = runTask(remote.rest.getUploadFileUrl(name, id));
  runTask(remote.rest.upload(place, source, std::nullopt));

  const QString local = runTask(downloadToLocal(*store, remote.rest, AttachmentView{id, {}, name, {}, {}}));
  EXPECT_EQ(local, folder + u'/' + id);
  EXPECT_EQ(QFileInfo(local).size(), bytes.size());
  QFile downloaded(local);
  ASSERT_TRUE(downloaded.open(QIODevice::ReadOnly));
  // The file is hashed as a stream and compared by digest, so a mismatch prints two short values
  // and not the whole content.
  QCryptographicHash hash(QCryptographicHash::Sha256);
  ASSERT_TRUE(hash.addData(&downloaded));
  EXPECT_EQ(hash.result(), QCryptographicHash::hash(bytes, QCryptographicHash::Sha256));

  // A storage that sends part of the body and closes, and one that refuses.
  QTcpServer storage;
  ASSERT_TRUE(storage.listen(QHostAddress::LocalHost));
  QObject::connect(&storage, &QTcpServer::newConnection, &storage, [&storage] {
    QTcpSocket *socket = storage.nextPendingConnection();
    QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] {
      socket->readAll();
      // The header promises 4000000 bytes but only 300000 follow, so the client has already
      // received part of the body when the connection ends.
      socket->write("HTTP/1.1 200 OK\r\nContent-Length: 4000000\r\n\r\n" + patterned(300'000));
      socket->disconnectFromHost();
    });
  });
  remote.service.script("GET", "/files/denied", {.status = 403, .body = "no"});
  // The two failures differ in kind: a cut connection surfaces as HttpTransportError, a refusal as
  // OstrelError with a message that carries the status.
  const struct {
    QString url;
    const char *failure;
  } failing[] = {
      {QStringLiteral("http://127.0.0.1:%1/cut").arg(storage.serverPort()), "transport"},
      {remote.service.baseUrl() + QStringLiteral("/files/denied"), "Файл недоступен (403)"},
  };
  for (const auto &c : failing) {
    const QString other = newAttachmentId();
    // A download first asks this route for the file's address, so scripting it points each case at
    // its own failing source.
    remote.service.script("GET", QStringLiteral("/api/file/") + other,
                          {.body = QByteArray::fromStdString(Json{{"url", c.url.toStdString()}}.dump())});
    // Stays empty if the download wrongly succeeds, and an empty text matches neither expected
    // failure.
    QString failure;
    try {
      runTask(downloadToLocal(*store, remote.rest, AttachmentView{other, {}, name, {}, {}}));
    } catch (const HttpTransportError &) {
      failure = QStringLiteral("transport");
    } catch (const OstrelError &error) {
      failure = error.message();
    }
    EXPECT_EQ(failure, QString::fromUtf8(c.failure)) << c.url.toStdString();
    // Only the file of the earlier good download may be there, so a failed one leaves no partial
    // file behind.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{id}) << c.url.toStdString();
  }
}

// The targets of some of these ids really exist, so a missing check would show as a found, changed
// or deleted file.
TEST_F(AttachmentStoreTest, IdsThatAreNotOneSafePathSegmentReachNoFile) {
  const AttachmentOutboxRow row = add("inside");
  writeAll(dir.filePath(QStringLiteral("x")), "outside");
  ASSERT_TRUE(QDir(folder).mkdir(QStringLiteral("sub")));
  writeAll(folder + QStringLiteral("/sub/b"), "nested");

  // The list covers both kinds of separator, the empty id, the two dot names and a path that leads
  // back to the folder itself.
  for (const char *id : {"../x", "a/b", "sub/b", "a\\b", "", ".", "..", "../attachments"}) {
    const QString hostile = QString::fromUtf8(id);
    EXPECT_FALSE(AttachmentStore::isSafeId(hostile)) << id;
    EXPECT_FALSE(store->localFile(hostile)) << id;
    // Returns nothing to check here; the reads after the loop show that the files outside and in
    // the subfolder are intact.
    store->removeUnbound(hostile);
    Ostrel unreachable(QStringLiteral("http://127.0.0.1:9"), std::make_shared<FixedTokenProvider>(), {});
    EXPECT_THROW(runTask(downloadToLocal(*store, unreachable,
                                         AttachmentView{hostile, {}, QStringLiteral("n"), {}, {}})),
                 OstrelError)
        << id;
  }
  EXPECT_FALSE(store->localFile(QStringLiteral("sub"))) << "a folder is no local file";
  EXPECT_EQ(readAll(dir.filePath(QStringLiteral("x"))), "outside");
  EXPECT_EQ(readAll(folder + QStringLiteral("/sub/b")), "nested");
  EXPECT_TRUE(store->localFile(row.id));
  // Points, underscores and hyphens are allowed inside an id; only a name that is nothing but "."
  // or ".." is refused for its points.
  for (const char *id : {"4f1c2a9e-0b7d-4c3e-9a1b-2c3d4e5f6a7b", "12345", "file_1.v2-x"})
    EXPECT_TRUE(AttachmentStore::isSafeId(QString::fromUtf8(id))) << id;
}

} // namespace
} // namespace ostrel
