/*
 * Drives the attachment service against a fake server: a picked file goes into an outbox, is
 * uploaded, gets bound to a task or comment, is published as an attachment in the replica and is
 * opened through a private copy. Device wires up one client, and the fixtures build on it with no
 * device, one signed-in device or two syncing ones. The store exists only while a device is signed
 * in, so sign-in comes before adding. Uploads either go to a recording fake or travel over REST to
 * the fake server. Intervals are cut to milliseconds so that polling waits end soon.
 */
#include "app/local/attachment_service.h"

#include "app/local/app_log.h"
#include "app/local/local_mode.h"
#include "app/local/sync_service.h"
#include "fake_service/fake_rest_routes.h"
#include "fake_service/fake_service.h"
#include "fake_service/fake_sync_store.h"
#include "fakes/fake_attachment_uploader.h"
#include "platform/file_opener.h"
#include "shared/live_socket.h"
#include "shared/ostrel.h"
#include "shared/replica/ops.h"
#include "shared/replica/ulid.h"
#include "shared/sync/sync_test_support.h"
#include "support/run_task.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QTemporaryDir>

#include <chrono>
#include <memory>

namespace ostrel {
namespace {

using namespace std::chrono_literals;
using namespace ostrel::test;

const QString kEmail = QStringLiteral("owner@example.com");
const QString kProjectKey = QStringLiteral("ABC");
// Just past a day, the age at which the clean-up is expected to have dropped an unbound row.
constexpr qint64 kDayAndAnHourMs = 25 * 3'600'000;

QByteArray readAll(const QString &path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString writeFile(const QString &path, const QByteArray &bytes) {
  QFile file(path);
  if (file.open(QIODevice::WriteOnly))
    file.write(bytes);
  return path;
}

// Turns an outbox row into the form that binding and opening take. The id is carried over, so the
// view still refers to the same file.
AttachmentView viewOf(const AttachmentOutboxRow &row) {
  return AttachmentView{row.id, std::nullopt, row.name, row.mime, row.size};
}

// The REST upload, counting the attempts that have ended (either way).
class CountingUploader final : public AttachmentUploader {
public:
  explicit CountingUploader(Ostrel &rest) : m_inner(rest) {}

  // The parameters are taken by value because a coroutine may outlive its caller's arguments; its
  // frame keeps these copies across each suspension.
  QCoro::Task<> upload(QString id, QString name, std::optional<QString> mime, QString file) override {
    int &finished = m_finished;
    try {
      QCoro::Task<> uploading = m_inner.upload(id, name, mime, file);
      co_await std::move(uploading);
    } catch (...) {
      // A failure is counted before it is rethrown, so a test can wait for a failed attempt while
      // the service still gets the exception.
      ++finished;
      throw;
    }
    ++finished;
  }
  int finished() const { return m_finished; }

private:
  RestAttachmentUploader m_inner;
  int m_finished = 0;
};

// One device of the account as the app wires it: local mode, a sync service that the test
// starts or feeds states by hand, the REST client and the attachment service with a fake opener.
class Device {
public:
  // Picks the uploader that the service is given. Both are constructed in either case.
  enum class Uploads { fake, rest };

  // The base URL callback captures the fake service by reference, so the service must outlive the
  // device. The callbacks for the live socket and the device hub do nothing. The cast gives both
  // branches of the conditional the base type, so it yields a reference to the chosen uploader and
  // not a copy. The 5 ms clean-up interval is real time, while the clock handed to local mode and
  // sync moves only when a test moves it.
  Device(const QString &root, FakeService &fake, Uploads uploads)
      : localMode(preferences, root + QStringLiteral("/support"), clock),
        sync(SyncServiceParts{
            .localMode = localMode,
            .tokens = tokens,
            .log = appLog,
            .liveSocket = socket,
            .baseUrl = [&fake] { return fake.baseUrl(); },
            .connectLiveSocket = [] {},
            .startDeviceHub = [] {},
            .clock = &clock,
            .timing = SyncServiceTiming{.engine = SyncEngineTiming{1ms, 1s, 2ms}, .firstFillPoll = 2ms},
        }),
        rest(fake.baseUrl(), std::make_shared<FixedTokenProvider>(), [] { return std::optional<QString>(); }),
        restUploader(rest),
        service(AttachmentServiceParts{
            .localMode = localMode,
            .rest = rest,
            .uploader =
                uploads == Uploads::fake ? static_cast<AttachmentUploader &>(fakeUploader) : restUploader,
            .sync = sync,
            .opener = opener,
            .viewerRoot = root + QStringLiteral("/viewer"),
            .cleanupInterval = 5ms,
        }) {}

  // Completes the bootstrap right after opening it, with no sync in between, so the device is
  // signed in without having fetched anything from the server.
  void signIn() {
    runTask(localMode.openForBootstrap(kEmail));
    runTask(localMode.completeBootstrap(kEmail));
  }
  QString replicaFolder() const { return QFileInfo(localMode.replicaPath()).absolutePath(); }
  QString openFolder(const QString &root) const { return root + QStringLiteral("/viewer/ostrel-open"); }
  // For a signed-in device only: before sign-in add gives no row, and value() would throw.
  AttachmentOutboxRow add(const QString &path) { return runTask(service.add(QString(path))).value(); }

  // Members are constructed in this order and destroyed in reverse, so each has to stand after
  // those its initializer uses: localMode needs preferences and clock, sync needs localMode,
  // tokens, appLog and socket, and service needs nearly all of them.
  ManualClock clock{QDateTime::currentMSecsSinceEpoch()};
  MemoryPreferences preferences;
  LocalMode localMode;
  AppLog appLog{std::nullopt};
  LiveSocket socket;
  FixedTokenProvider tokens;
  SyncService sync;
  Ostrel rest;
  FakeAttachmentUploader fakeUploader;
  CountingUploader restUploader;
  FakeFileOpener opener;
  AttachmentService service;
};

class AttachmentServiceTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    // The REST routes get the same token that the sync store below is built with, so one account
    // works for both.
    restState.token = syncToken.toUtf8();
    installRestRoutes(fake, restState);
  }

  QString root(const char *name) const { return dir.filePath(QString::fromLatin1(name)); }
  // Picked files lie outside the devices' own roots, so whatever appears under support or viewer
  // was put there by the code under test.
  QString pickedFile(const QString &name, const QByteArray &bytes) {
    QDir().mkpath(root("picked"));
    return writeFile(root("picked") + u'/' + name, bytes);
  }
  // COUNT gives one row even when nothing matches, so value() holds and the result is then 0.
  static qint64 opsOfType(Replica &replica, const char *type) {
    return replica
        .selectOne("SELECT COUNT(*) AS n FROM op_log WHERE op_type = ?",
                   [](const Json &row) { return row.at("n").get<qint64>(); }, {QString::fromLatin1(type)})
        .value();
  }

  // A derived fixture's devices are destroyed before these base members, so the folder and the
  // fake service outlast the devices that use them.
  QTemporaryDir dir;
  FakeService fake;
  FakeRestState restState;
  FakeSyncStore syncStore{fake, syncToken};
};

// Starts with device "a" signed in and uploading to the recording fake, so these tests need no
// server traffic for their uploads.
class SignedInServiceTest : public AttachmentServiceTest {
protected:
  void SetUp() override {
    AttachmentServiceTest::SetUp();
    device = std::make_unique<Device>(root("a"), fake, Device::Uploads::fake);
    device->signIn();
    // A fatal failure in SetUp skips the test body, so the tests can dereference the store without
    // checking it again.
    ASSERT_TRUE(device->service.store());
  }

  std::unique_ptr<Device> device;
};

// Without a replica there is nowhere to keep a row, so add gives none, and binding, poking and
// opening have to do nothing at all, down to creating no folder.
TEST_F(AttachmentServiceTest, AddBeforeSignInGivesNoneAndWritesNothing) {
  Device device(root("a"), fake, Device::Uploads::fake);
  const QString picked = pickedFile(QStringLiteral("notes.txt"), "text");

  EXPECT_EQ(runTask(device.service.add(QString(picked))), std::nullopt);
  EXPECT_EQ(device.service.store(), nullptr);
  device.service.bindTask({AttachmentView{QStringLiteral("x"), {}, QStringLiteral("n"), {}, {}}},
                          QStringLiteral("T-1"));
  device.service.poke();
  runTask(device.service.open(AttachmentView{QStringLiteral("x"), {}, QStringLiteral("n"), {}, {}}));
  EXPECT_FALSE(QFileInfo::exists(root("a") + QStringLiteral("/support")));
  EXPECT_FALSE(QFileInfo::exists(root("a") + QStringLiteral("/viewer")));
  EXPECT_TRUE(device.fakeUploader.uploads.empty());
  EXPECT_TRUE(device.opener.opened().isEmpty());
}

TEST_F(SignedInServiceTest, AddTakesTheMimeFromTheExtensionAndOnlyANonEmptyBindingPublishes) {
  const AttachmentOutboxRow text = device->add(pickedFile(QStringLiteral("notes.txt"), "text"));
  const AttachmentOutboxRow unknown = device->add(pickedFile(QStringLiteral("data.zz9unknown"), "??"));
  EXPECT_EQ(text.name, "notes.txt");
  EXPECT_EQ(text.mime, "text/plain");
  EXPECT_EQ(unknown.mime, std::nullopt) << "application/octet-stream counts as none";
  EXPECT_EQ(device->fakeUploader.uploads.size(), 2u) << "each addition flushes";
  EXPECT_EQ(QFileInfo(device->service.store()->folder()).absolutePath(), device->replicaFolder())
      << "the attachments folder lies beside the replica";

  // An empty list must neither start another upload nor bind the rows that are waiting in the
  // outbox.
  device->service.bindTask({}, QStringLiteral("T-1"));
  device->service.bindComment({}, QStringLiteral("C-1"), QStringLiteral("T-1"));
  EXPECT_EQ(device->fakeUploader.uploads.size(), 2u);
  Replica &replica = *device->localMode.replica();
  EXPECT_FALSE(replica.outboxById(text.id)->taskId);

  // Both files are uploaded by now, so binding is the last step missing: the rows leave the outbox
  // and become attachments without a further wait. Only the one bound through a comment carries a
  // comment id.
  device->service.bindComment({viewOf(text)}, QStringLiteral("C-1"), QStringLiteral("T-1"));
  device->service.bindTask({viewOf(unknown)}, QStringLiteral("T-1"));
  ASSERT_TRUE(replica.attachment(text.id) && replica.attachment(unknown.id));
  EXPECT_EQ(replica.attachment(text.id)->commentId, "C-1");
  EXPECT_EQ(replica.attachment(unknown.id)->commentId, std::nullopt);
  EXPECT_TRUE(replica.outboxAll().empty());
}

// The ids passed are the ones that stay. With a, b and c on the task, passing a and c removes b.
// The comment's file is on the same task but not in the list, and it has to survive because it
// belongs to the comment.
TEST_F(SignedInServiceTest, UnlistingOneOfThreeTombstonesItAndRemovesOnlyItsFile) {
  std::vector<AttachmentOutboxRow> rows;
  for (const char *name : {"a.txt", "b.txt", "c.txt", "comment.txt"})
    rows.push_back(device->add(pickedFile(QString::fromLatin1(name), name)));
  device->service.bindTask({viewOf(rows[0]), viewOf(rows[1]), viewOf(rows[2])}, QStringLiteral("T-1"));
  device->service.bindComment({viewOf(rows[3])}, QStringLiteral("C-1"), QStringLiteral("T-1"));
  Replica &replica = *device->localMode.replica();
  // Four files are published, but the one on the comment does not count among the task's own.
  ASSERT_EQ(replica.taskAttachments(QStringLiteral("T-1")).size(), 3u);
  AttachmentStore &store = *device->service.store();

  device->service.unlistFromTask(QStringLiteral("T-1"), {rows[0].id, rows[2].id});

  EXPECT_EQ(opsOfType(replica, OpType::deleteAttachment), 1);
  // The row stays in the replica with its deleted flag set, while the local file is really gone.
  EXPECT_TRUE(replica.attachment(rows[1].id)->deleted);
  EXPECT_FALSE(store.localFile(rows[1].id));
  for (const AttachmentOutboxRow &kept : {rows[0], rows[2], rows[3]}) {
    EXPECT_FALSE(replica.attachment(kept.id)->deleted) << kept.name.toStdString();
    EXPECT_TRUE(store.localFile(kept.id)) << kept.name.toStdString();
  }
  // Repeating the call with the same list finds nothing left to remove, so no second delete op may
  // be logged.
  device->service.unlistFromTask(QStringLiteral("T-1"), {rows[0].id, rows[2].id});
  EXPECT_EQ(opsOfType(replica, OpType::deleteAttachment), 1);
}

TEST_F(SignedInServiceTest, SettledAndBackingOffSyncStatesFlushOthersDoNot) {
  // A failing upload keeps the row in the outbox, so every flush shows up as one more recorded
  // attempt.
  device->fakeUploader.failing = true;
  device->add(pickedFile(QStringLiteral("notes.txt"), "text"));
  const struct {
    SyncPhase phase;
    bool flushes;
  } cases[] = {{SyncPhase::idle, true},
               {SyncPhase::syncing, false},
               {SyncPhase::backingOff, true},
               {SyncPhase::authError, false}};
  for (const auto &c : cases) {
    const size_t before = device->fakeUploader.uploads.size();
    // The signal is emitted by hand, as the sync service is never started in this test.
    emit device->sync.stateChanged(SyncState{.phase = c.phase});
    // Delivers what the signal has queued but fires no timers, so the clean-up timer cannot add an
    // attempt between the two readings of the count.
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(device->fakeUploader.uploads.size(), before + (c.flushes ? 1 : 0))
        << toString(c.phase).toStdString();
  }
}

TEST_F(SignedInServiceTest, TheCleanUpRunsAgainOnItsTimer) {
  const AttachmentOutboxRow row = device->add(pickedFile(QStringLiteral("notes.txt"), "text"));
  // The row's age follows the manual clock while the timer runs in real time. The row was never
  // bound, so at 25 hours old it is removed along with its stored file.
  device->clock.advance(kDayAndAnHourMs);
  ASSERT_TRUE(waitUntil([&] { return !device->localMode.replica()->outboxById(row.id); }));
  EXPECT_FALSE(device->service.store()->localFile(row.id));
}

TEST_F(SignedInServiceTest, OpeningTwiceReplacesThePrivateCopyInTheViewerFolder) {
  const AttachmentOutboxRow row = device->add(pickedFile(QStringLiteral("b.txt"), "first"));
  const QString local = device->service.store()->localFile(row.id).value();
  AttachmentView view = viewOf(row);
  // The slash must not create a subfolder: "a/b.txt" becomes the single name "a_b.txt".
  view.original_file_name = QStringLiteral("a/b.txt");

  runTask(device->service.open(view));
  // Changing the stored file between the two openings shows that the second one copies again and
  // overwrites the earlier copy under the same path.
  writeFile(local, "second");
  runTask(device->service.open(view));

  const QString folder = device->openFolder(root("a"));
  const QString copy = folder + QStringLiteral("/a_b.txt");
  EXPECT_EQ(device->opener.opened(), (QStringList{copy, copy}));
  EXPECT_EQ(readAll(copy), "second");
  // Qt reports the current user's rights beside the owner's, and here they are the same person, so
  // both pairs are set. Group and others get nothing.
  EXPECT_EQ(QFile::permissions(copy),
            QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
  // The user bits are masked out, which leaves the owner's read, write and enter rights as the
  // only ones allowed on the folder.
  EXPECT_EQ(QFile::permissions(folder) & ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser),
            QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

TEST_F(SignedInServiceTest, HostileNamesStayInTheViewerFolderAndWhatCouldRunOpensItsFolder) {
  const AttachmentOutboxRow row = device->add(pickedFile(QStringLiteral("picked.bin"), "bytes"));
  const QString folder = device->openFolder(root("a"));
  // "@id" marks a name that cannot be used, which is replaced by the row's id: an empty name, "."
  // and "..", and names Windows reserves for devices, even with an extension as in "nul.txt".
  // Other names are repaired, so "x:y" becomes "x_y" and "name. " loses its trailing dot and
  // space.
  const struct {
    const char *name;
    const char *copy; // empty: the folder is opened
  } cases[] = {{"..\\x.exe", ""}, {"", "@id"},           {"..", "@id"},
               {".", "@id"},      {"CON", "@id"},        {"nul.txt", "@id"},
               {"x:y", "x_y"},    {"name. ", "name"},    {"a\tb\n.txt", "a_b_.txt"},
               {"run.SH", ""},    {"start.desktop", ""}, {"ok.pdf", "ok.pdf"}};
  for (const auto &c : cases) {
    AttachmentView view = viewOf(row);
    view.original_file_name = QString::fromUtf8(c.name);
    runTask(device->service.open(view));
    const QString expected =
        QString::fromUtf8(c.copy) == QLatin1String("@id") ? row.id : QString::fromUtf8(c.copy);
    EXPECT_EQ(device->opener.opened().last(), expected.isEmpty() ? folder : folder + u'/' + expected)
        << c.name;
  }
  // Lists the parent of the open folder: had one of the names climbed out by a level, its copy
  // would appear here as a second entry.
  QStringList outside =
      QDir(root("a") + QStringLiteral("/viewer")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
  EXPECT_EQ(outside, QStringList{QStringLiteral("ostrel-open")});

  // Here the name is harmless and the execute bit on the stored file is what decides.
  QFile::setPermissions(device->service.store()->localFile(row.id).value(),
                        QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  AttachmentView script = viewOf(row);
  script.original_file_name = QStringLiteral("harmless.txt");
  runTask(device->service.open(script));
  EXPECT_EQ(device->opener.opened().last(), folder) << "an exec bit opens the folder";
  // The copy has to lose the execute bit as well, even though only its folder was opened.
  EXPECT_EQ(QFile::permissions(folder + QStringLiteral("/harmless.txt")) & (QFile::ExeOwner | QFile::ExeUser),
            QFile::Permissions());
}

TEST_F(SignedInServiceTest, AViewerFolderThatIsALinkIsRefused) {
  const AttachmentOutboxRow row = device->add(pickedFile(QStringLiteral("notes.txt"), "text"));
  QDir().mkpath(root("elsewhere"));
  QDir().mkpath(root("a") + QStringLiteral("/viewer"));
  ASSERT_TRUE(QFile::link(root("elsewhere"), device->openFolder(root("a"))));

  // The refusal has to come before the copy is made, so the link's target stays empty and the
  // opener is not called.
  EXPECT_THROW(runTask(device->service.open(viewOf(row))), OstrelError);
  EXPECT_TRUE(device->opener.opened().isEmpty());
  EXPECT_TRUE(QDir(root("elsewhere")).isEmpty());
}

TEST_F(AttachmentServiceTest, SignOutWhileAFlushAwaitsItsPutLeavesTheClosedReplicaAlone) {
  Device device(root("a"), fake, Device::Uploads::rest);
  device.signIn();
  const AttachmentOutboxRow row = device.add(pickedFile(QStringLiteral("notes.txt"), "text"));
  // The delay holds back the answer to the PUT, which leaves time to sign out while the upload is
  // under way.
  fake.script("PUT", QStringLiteral("/files/") + row.id, {.body = "{}", .delay = 100ms});
  device.service.bindTask({viewOf(row)}, QStringLiteral("T-1"));
  ASSERT_TRUE(waitUntil([&] { return !fake.requestsTo(QStringLiteral("/files/") + row.id).isEmpty(); }));
  // A QPointer turns null when its object is destroyed, so it shows that signing out deletes the
  // store itself and does not merely hide it.
  const QPointer<AttachmentStore> first(device.service.store());

  device.localMode.deactivate();
  EXPECT_TRUE(first.isNull());
  EXPECT_EQ(device.service.store(), nullptr);
  // The upload outlives the store that started it. It counts as finished whether it succeeded or
  // threw, so the wait does not depend on how it ends.
  ASSERT_TRUE(waitUntil([&] { return device.restUploader.finished() == 1; }));
  // Runs whatever the ended upload still had posted, so that a late step would strike before the
  // next sign-in and not go unnoticed.
  QCoreApplication::sendPostedEvents();

  device.signIn();
  AttachmentStore *next = device.service.store();
  ASSERT_NE(next, nullptr);
  // The new session must see neither the old outbox row nor an attachment published by the late
  // upload.
  EXPECT_TRUE(device.localMode.replica()->outboxAll().empty());
  EXPECT_FALSE(device.localMode.replica()->attachment(row.id));
}

// Two devices of one account on the fake service, each with its own sync engine.
class TwoDeviceAttachmentTest : public AttachmentServiceTest {
protected:
  void SetUp() override {
    AttachmentServiceTest::SetUp();
    a = std::make_unique<Device>(root("a"), fake, Device::Uploads::rest);
    ASSERT_TRUE(runTask(a->sync.bootstrapNewDevice(kEmail)));
    appendTask();
  }
  void TearDown() override {
    // Only the test that needs a second device creates it, so it may be null here. Both engines
    // stop while the devices and the fake service are still alive.
    if (b)
      b->sync.stop();
    a->sync.stop();
  }

  // The project goes first because the task refers to its id. Each row takes a new clock tick, so
  // the task's version is later than the project's. The ops are written to A's replica only and
  // have to reach the server through sync.
  void appendTask() {
    Replica &replica = *a->localMode.replica();
    const QString actorId = a->localMode.api()->actorId();
    ProjectRow project;
    project.id = newUlid();
    project.key = kProjectKey;
    project.name = QStringLiteral("Проект");
    project.setVersion(replica.clock().tick(), replica.deviceId());
    replica.appendOp(OpFromRow::toOp(project, QLatin1String(OpType::upsertProject), actorId, newUlid()));
    TaskRow task;
    task.id = taskId;
    task.projectId = project.id;
    task.status = QStringLiteral("open");
    task.authorId = actorId;
    task.title = QStringLiteral("С вложением");
    task.setVersion(replica.clock().tick(), replica.deviceId());
    replica.appendOp(OpFromRow::toOp(task, QLatin1String(OpType::upsertTask), actorId, newUlid()));
  }
  // An idle phase alone is not enough, since ops may be waiting for the next round. The engine is
  // null while sync is not running, which counts as not settled.
  static bool settled(Device &device) {
    const SyncEngine *engine = device.sync.engine();
    return engine && engine->state().phase == SyncPhase::idle && device.sync.pendingOps() == 0;
  }

  const QString taskId = newUlid();
  std::unique_ptr<Device> a;
  std::unique_ptr<Device> b;
};

TEST_F(TwoDeviceAttachmentTest, AFileAddedOnAIsUploadedPublishedAndOpenedOnB) {
  // The content holds a zero byte, so its length comes from sizeof, less the terminator; a
  // conversion from a C string would stop at that byte and lose the rest.
  static constexpr char kPdf[] = "%PDF-1.7 \x00\x01 binary";
  const QByteArray bytes(kPdf, sizeof kPdf - 1);
  const AttachmentOutboxRow row = a->add(pickedFile(QStringLiteral("report.pdf"), bytes));
  a->service.bindTask({viewOf(row)}, taskId);
  ASSERT_TRUE(waitUntil([&] { return a->localMode.replica()->attachment(row.id).has_value(); }));

  // The attachment may appear in the replica only after its bytes have arrived, so they can be
  // checked at once, without another wait.
  EXPECT_EQ(restState.files.value(row.id), bytes);
  QList<RecordedRequest> puts;
  for (const RecordedRequest &request : fake.requestsTo(QStringLiteral("/files/") + row.id))
    if (request.method == "PUT")
      puts.append(request);
  ASSERT_EQ(puts.size(), 1);
  EXPECT_EQ(puts[0].header("Content-Type"), "application/pdf");
  // The signature in the query is what authorises this request, so the account's token must not be
  // sent along with it.
  EXPECT_FALSE(puts[0].hasHeader("Authorization"));
  EXPECT_EQ(puts[0].query.queryItemValue(QStringLiteral("signature")), "secret");

  // B's bootstrap can only bring what the server already has, so A's ops must all be pushed before
  // B is created.
  ASSERT_TRUE(waitUntil([&] { return settled(*a); }));
  b = std::make_unique<Device>(root("b"), fake, Device::Uploads::rest);
  ASSERT_TRUE(runTask(b->sync.bootstrapNewDevice(kEmail)));
  // appendTask leaves projectOrder unset, and the lookup by project key below needs that number,
  // so B waits until sync has delivered it.
  ASSERT_TRUE(waitUntil([&] {
    const std::optional<TaskRow> task = b->localMode.replica()->task(taskId);
    return task && task->projectOrder;
  }));
  const qint64 number = *b->localMode.replica()->task(taskId)->projectOrder;
  const TaskView view = runTask(b->localMode.api()->getTaskByKey(QString(kProjectKey), number));
  ASSERT_EQ(view.attachments.size(), 1);
  EXPECT_EQ(view.attachments[0].id, row.id);
  EXPECT_EQ(view.attachments[0].original_file_name, "report.pdf");

  // B has never held this file, so opening it has to download the bytes before it can make the
  // private copy.
  runTask(b->service.open(view.attachments[0]));
  ASSERT_EQ(b->opener.opened().size(), 1);
  const QString copy = b->opener.opened()[0];
  EXPECT_EQ(QFileInfo(copy).absolutePath(), b->openFolder(root("b")));
  EXPECT_EQ(readAll(copy), bytes);
  // The download is also kept in B's own attachment store, under B's root and not A's.
  EXPECT_EQ(readAll(b->service.store()->localFile(row.id).value()), bytes);
  EXPECT_TRUE(b->service.store()->folder().startsWith(root("b")));
}

TEST_F(TwoDeviceAttachmentTest, AFailingPutLeavesTheRowUntilALaterFlush) {
  const AttachmentOutboxRow row = a->add(pickedFile(QStringLiteral("notes.txt"), "text"));
  const QString blob = QStringLiteral("/files/") + row.id;
  fake.script("PUT", blob, {.status = 500, .body = "{}"});
  ASSERT_TRUE(waitUntil([&] { return a->restUploader.finished() == 1; }));
  // The row is still in the outbox after the first failure, so a second attempt follows and fails
  // as well.
  a->service.bindTask({viewOf(row)}, taskId);
  ASSERT_TRUE(waitUntil([&] { return a->restUploader.finished() == 2; }));

  Replica &replica = *a->localMode.replica();
  // After two failures the row waits unchanged: not marked as uploaded, not published although it
  // is bound, and the server has not been told of a finished upload.
  ASSERT_TRUE(replica.outboxById(row.id));
  EXPECT_FALSE(replica.outboxById(row.id)->uploaded);
  EXPECT_FALSE(replica.attachment(row.id));
  EXPECT_TRUE(fake.requestsTo(QStringLiteral("/api/file-uploaded")).isEmpty());
  EXPECT_FALSE(restState.files.contains(row.id));

  // Gives the path back to the normal route, so the next PUT stores the file.
  fake.unscript("PUT", blob);
  runTask(a->service.store()->flush());
  // A sweep may have started an upload of the row just before the flush, which then leaves it
  // to that upload: the row is confirmed when that one ends.
  EXPECT_TRUE(waitUntil([&] { return replica.attachment(row.id).has_value(); }));
  // Publishing moves the row: once the attachment exists, the outbox entry must be gone, or the
  // file would be uploaded again.
  EXPECT_FALSE(replica.outboxById(row.id));
  EXPECT_EQ(restState.files.value(row.id), "text");
}

} // namespace
} // namespace ostrel
