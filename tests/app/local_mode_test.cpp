/*
 * Follows a local replica through its life: where its file lies, how it is backed up and opened,
 * how its first fill is completed or given up, and how accounts are kept apart. The current
 * account, the local mode switch and the device id live in the preferences, so a second LocalMode
 * over the same preferences and directory plays the next run of the app. A first sign-in calls
 * openForBootstrap and then completeBootstrap, after which api() is set, while later runs go
 * through init() or open(). The manual clock gives backup names their minute.
 */
#include "app/local/local_mode.h"

#include "shared/replica/replica_fixture.h"
#include "shared/replica/ulid.h"
#include "shared/utils/errors.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

namespace ostrel {
namespace {

using namespace ostrel::test;

constexpr qint64 kMinuteMs = 60'000;
const QString kOwnerId = QStringLiteral("M-known-owner");

// Built from local time because the backup names expected below carry the local minute. A UTC
// value would tie the tests to the machine's time zone.
qint64 localMs(int year, int month, int day, int hour, int minute) {
  return QDateTime(QDate(year, month, day), QTime(hour, minute)).toMSecsSinceEpoch();
}

bool exists(const QString &path) {
  return QFileInfo::exists(path);
}

// ASSERT_TRUE needs a function that returns void. When it fails it leaves touch() only, and the
// calling test goes on with the failure recorded.
void touch(const QString &path) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("x");
}

class LocalModeTest : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(dir.isValid()); }

  // Each call gives a fresh LocalMode over the same preferences, directory and clock, like a
  // restart. ownerReadyCount adds up the signals of all modes made in one test.
  std::unique_ptr<LocalMode> makeMode() {
    auto mode = std::make_unique<LocalMode>(preferences, dir.path(), clock);
    QObject::connect(mode.get(), &LocalMode::ownerReady, [this] { ++ownerReadyCount; });
    return mode;
  }

  QString replicaFile(const QString &account) const {
    return dir.filePath(QStringLiteral("replicas/") + account + QStringLiteral(".sqlite3"));
  }
  QString backupsDir() const { return dir.filePath(QStringLiteral("replicas/backups")); }
  // Sorted by name, so the expected lists have to be in name order. A directory that does not
  // exist gives an empty list.
  QStringList backups() const { return QDir(backupsDir()).entryList(QDir::Files, QDir::Name); }

  // A replica file as an earlier run left it: one task, and the given meta.
  void seedReplica(const QString &path, const QHash<QString, QString> &meta = {}) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    // Closed again when this function returns, so the tests start from a file that this connection
    // no longer holds.
    const std::unique_ptr<Replica> replica = Replica::open(path, localDevice, clock);
    replica->appendOp(taskOp(newUlid(), QStringLiteral("T-old"), {clock.nowMs(), 0, localDevice}));
    for (auto it = meta.begin(); it != meta.end(); ++it)
      replica->setMeta(it.key(), it.value());
  }

  // COUNT(*) yields exactly one row with one column, so value() has something to return and
  // row.begin() finds the number without knowing the column's name.
  static qint64 taskCount(const Replica &replica) {
    return replica
        .selectOne("SELECT COUNT(*) FROM task", [](const Json &row) { return row.begin()->get<qint64>(); })
        .value();
  }

  QTemporaryDir dir;
  MemoryPreferences preferences;
  // Appears as 2024-12-31T2359 in the names of backups made before a test moves the clock.
  ManualClock clock{localMs(2024, 12, 31, 23, 59)};
  int ownerReadyCount = 0;
};

// The address is trimmed and lowercased, then each character outside the kept set becomes one
// underscore. In the last case four Cyrillic letters and a slash give five underscores, the two
// dots stay, and the second slash and the @ give one each. No slash is left, so the key is a
// single file name. Different addresses can end up with the same key, which is why the owner is
// compared separately in the sign-in tests below.
TEST(LocalModeAccountKey, KeepsOnlyLettersDigitsDotUnderscoreAndDash) {
  const std::vector<std::pair<QString, QString>> cases{
      {QStringLiteral("  Ann.B+x@Mail.RU "), QStringLiteral("ann.b_x_mail.ru")},
      {QStringLiteral("a_b-c.9@x.io"), QStringLiteral("a_b-c.9_x.io")},
      {QStringLiteral("Пётр/../x@y"), QStringLiteral("_____.._x_y")},
  };
  for (const auto &[email, key] : cases)
    EXPECT_EQ(LocalMode::sanitizeAccountKey(email), key) << email.toStdString();
}

// The stored account is read at each call, so the same object answers with a new path once the
// preference changes.
TEST_F(LocalModeTest, ReplicaPathIsDefaultWithoutAStoredAccount) {
  const auto mode = makeMode();
  EXPECT_EQ(mode->replicaPath(), dir.path() + QStringLiteral("/replicas/default.sqlite3"));
  preferences.setString(kReplicaAccountKey, QStringLiteral("ann_x.ru"));
  EXPECT_EQ(mode->replicaPath(), dir.path() + QStringLiteral("/replicas/ann_x.ru.sqlite3"));
}

TEST_F(LocalModeTest, DeviceIdIsMadeOnceAndKeptInPreferences) {
  const auto mode = makeMode();
  // A try block and not EXPECT_THROW, because the message is compared too.
  try {
    mode->deviceId();
    ADD_FAILURE() << "no failure before ensureDeviceId";
  } catch (const StateError &error) {
    EXPECT_EQ(error.message(), QStringLiteral("deviceId недоступен до open()"));
  }
  const QString id = mode->ensureDeviceId();
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{8}$")).match(id).hasMatch()) << id.toStdString();
  EXPECT_EQ(preferences.getString(kDeviceIdKey), id);
  EXPECT_EQ(mode->deviceId(), id);

  // The next run of the app keeps it, and its replica carries it.
  const auto nextRun = makeMode();
  // ensureDeviceId is not called on this one: open() picks up the stored id by itself.
  runTask(nextRun->open());
  EXPECT_EQ(nextRun->deviceId(), id);
  EXPECT_EQ(nextRun->replica()->deviceId(), id);
}

// Six opens one minute apart leave the copies of 10:01 to 10:05, and the one of 10:00 is pruned.
// The file moved aside does not count towards the five, so six names remain.
TEST_F(LocalModeTest, EachOpenBacksUpAndFiveNewestStay) {
  seedReplica(replicaFile(QStringLiteral("default")));
  // Another account's file moved aside earlier is never pruned.
  touch(backupsDir() + QStringLiteral("/replica-of-someone-2024-01-01T0000.db"));
  for (int minute = 0; minute < 6; ++minute) {
    clock.set(localMs(2025, 1, 2, 10, minute));
    const auto mode = makeMode();
    runTask(mode->open());
    ASSERT_TRUE(mode->active());
  }
  EXPECT_EQ(backups(),
            (QStringList{"replica-2025-01-02T1001.sqlite3", "replica-2025-01-02T1002.sqlite3",
                         "replica-2025-01-02T1003.sqlite3", "replica-2025-01-02T1004.sqlite3",
                         "replica-2025-01-02T1005.sqlite3", "replica-of-someone-2024-01-01T0000.db"}));

  // A second open in the same minute replaces that minute's copy.
  clock.advance(30'000);
  runTask(makeMode()->open());
  EXPECT_EQ(backups().size(), 6);
}

TEST_F(LocalModeTest, TheReplicaOpensOnceItsBackupIsCopiedOffTheEventLoop) {
  const QString path = replicaFile(QStringLiteral("default"));
  seedReplica(path);
  QFile original(path);
  ASSERT_TRUE(original.open(QIODevice::ReadOnly));
  // Read before the open, since opening the database may change the file and the copy has to match
  // this earlier state.
  const QByteArray before = original.readAll();
  const auto mode = makeMode();
  bool opened = false;
  // Kept in a named variable that outlives the coroutine: the captured references belong to the
  // lambda object, not to the coroutine frame, and are used again after the co_await.
  const auto open = [&]() -> QCoro::Task<> {
    co_await mode->open();
    opened = true;
  };
  // A QCoro task runs at once up to its first suspension, so the open has already begun when the
  // next lines find it unfinished.
  QCoro::Task<> opening = open();
  // The copy runs on a worker: the open waits for it on the event loop, not in this call.
  EXPECT_FALSE(opened);
  EXPECT_FALSE(mode->active());
  runTask(std::move(opening));
  ASSERT_TRUE(mode->active());
  QFile copy(backupsDir() + QStringLiteral("/replica-2024-12-31T2359.sqlite3"));
  ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
  EXPECT_EQ(copy.readAll(), before) << "the copy is of the file as it was before the open";
}

// The seed leaves T-old in the main file, and T-wal is still in the log. The copy shows two tasks
// only if both files are copied under matching names, because SQLite looks for a log named after
// its database.
TEST_F(LocalModeTest, BackupCarriesTheWalWhileAnotherConnectionHoldsOne) {
  const QString path = replicaFile(QStringLiteral("default"));
  seedReplica(path);
  const QString backup = backupsDir() + QStringLiteral("/replica-2024-12-31T2359.sqlite3");
  {
    // Like the background pull: its writes sit in the "-wal" while it is open.
    const std::unique_ptr<Replica> other = Replica::open(path, otherDevice, clock);
    other->appendOp(taskOp(newUlid(), QStringLiteral("T-wal"), {clock.nowMs(), 1, otherDevice}));
    ASSERT_TRUE(exists(path + QStringLiteral("-wal")));
    runTask(makeMode()->open());
    ASSERT_TRUE(exists(backup + QStringLiteral("-wal")));
  }
  {
    // The copy is opened as a database so that SQLite reads the log beside it. Closing it at the
    // end of the block folds the log into the main file.
    const std::unique_ptr<Replica> copy = Replica::open(backup, localDevice, clock);
    EXPECT_EQ(taskCount(*copy), 2) << "the copy holds what only the -wal held";
  }
  // The same minute again, with no "-wal" beside the database: the old one must not stay with the new copy.
  ASSERT_FALSE(exists(path + QStringLiteral("-wal")));
  // Puts a leftover under the log's name. Its content does not matter, as the check below is only
  // that the next backup of the same minute removes it.
  QFile::copy(backup, backup + QStringLiteral("-wal"));
  runTask(makeMode()->open());
  EXPECT_TRUE(exists(backup));
  EXPECT_FALSE(exists(backup + QStringLiteral("-wal")));
}

TEST_F(LocalModeTest, DeactivateDeletesTheReplicaFilesAndKeepsBackups) {
  const QString path = replicaFile(QStringLiteral("ann_x.ru"));
  seedReplica(path);
  const QString otherAccount = replicaFile(QStringLiteral("bob_x.ru"));
  seedReplica(otherAccount);
  touch(dir.filePath(QStringLiteral("replicas/attachments/T-old/a.png")));

  const auto mode = makeMode();
  runTask(mode->openForBootstrap(QStringLiteral("ann@x.ru")));
  // Completing the fill is what switches local mode on in the preferences, as the next line
  // confirms.
  runTask(mode->completeBootstrap(QStringLiteral("ann@x.ru")));
  ASSERT_TRUE(preferences.getBool(kLocalModeKey).value_or(false));
  // A second connection keeps "-wal" and "-shm" in place after local mode closes its own.
  const std::unique_ptr<Replica> other = Replica::open(path, otherDevice, clock);
  other->appendOp(taskOp(newUlid(), QStringLiteral("T-wal"), {clock.nowMs(), 1, otherDevice}));
  ASSERT_TRUE(exists(path + QStringLiteral("-wal")) && exists(path + QStringLiteral("-shm")));

  mode->deactivate();
  EXPECT_FALSE(mode->active());
  EXPECT_EQ(mode->api(), nullptr);
  EXPECT_FALSE(exists(path));
  EXPECT_FALSE(exists(path + QStringLiteral("-wal")));
  EXPECT_FALSE(exists(path + QStringLiteral("-shm")));
  EXPECT_FALSE(exists(dir.filePath(QStringLiteral("replicas/attachments"))));
  // This copy was made when openForBootstrap found the seeded file.
  EXPECT_EQ(backups(), QStringList{"replica-2024-12-31T2359.sqlite3"});
  // Only the current account's replica is deleted, and that of another account in the same
  // directory stays.
  EXPECT_TRUE(exists(otherAccount));
  // The switch is stored as false, while the account key is removed, so replicaPath() falls back
  // to the default file.
  EXPECT_EQ(preferences.getBool(kLocalModeKey), false);
  EXPECT_FALSE(preferences.contains(kReplicaAccountKey));
}

// With the switch missing or false, init() opens nothing and creates no file. With it on but no
// owner in the replica, the replica opens and waits for its first fill without a data API. With an
// owner id stored, the API is there at once and ownerReady fires.
TEST_F(LocalModeTest, InitOpensOnlyWhenLocalModeIsOn) {
  const QString path = replicaFile(QStringLiteral("default"));
  {
    const auto mode = makeMode();
    runTask(mode->init());
    EXPECT_FALSE(mode->active());
    preferences.setBool(kLocalModeKey, false);
    runTask(mode->init());
    EXPECT_FALSE(mode->active());
    EXPECT_FALSE(exists(path));
  }

  preferences.setBool(kLocalModeKey, true);
  {
    // Rebuilt or never filled: the first clean sweep completes it.
    const auto mode = makeMode();
    runTask(mode->init());
    EXPECT_TRUE(mode->active());
    EXPECT_TRUE(mode->bootstrapPending());
    EXPECT_EQ(mode->api(), nullptr);
    EXPECT_EQ(ownerReadyCount, 0);
  }
  // Reopens the file that the block above created, and adds the owner id that marks the replica as
  // filled.
  seedReplica(path, {{QStringLiteral("owner_member_id"), kOwnerId}});
  {
    const auto mode = makeMode();
    runTask(mode->init());
    EXPECT_TRUE(mode->active());
    EXPECT_FALSE(mode->bootstrapPending());
    ASSERT_NE(mode->api(), nullptr);
    EXPECT_EQ(mode->api()->actorId(), kOwnerId);
    EXPECT_EQ(&mode->api()->replica(), mode->replica());
    EXPECT_EQ(ownerReadyCount, 1);
  }
}

TEST_F(LocalModeTest, InitFailureLeavesLocalModeOffAndTheFileAsItIs) {
  const QString path = replicaFile(QStringLiteral("default"));
  // The replica refuses to open with this schema version, and init() has to swallow that error and
  // leave nothing half open.
  seedReplica(path, {{QStringLiteral("schema_version"), QStringLiteral("14")}});
  preferences.setBool(kLocalModeKey, true);
  const auto mode = makeMode();
  EXPECT_NO_THROW(runTask(mode->init()));
  EXPECT_FALSE(mode->active());
  EXPECT_EQ(mode->replica(), nullptr);
  EXPECT_FALSE(mode->bootstrapPending());
  ASSERT_TRUE(exists(path));
  // Not held open, and untouched for the newer program.
  EXPECT_FALSE(exists(path + QStringLiteral("-wal")));
  // Read through plain SQLite, because opening it as a replica would be refused again.
  const std::unique_ptr<SqliteDb> db = openSqliteFile(path);
  SqliteStatement tasks = db->prepare("SELECT COUNT(*) FROM task");
  ASSERT_TRUE(tasks.step());
  EXPECT_EQ(tasks.columnInt64(0), 1);
}

TEST_F(LocalModeTest, FirstFillIsCompletedOnceByEitherPath) {
  const auto mode = makeMode();
  runTask(mode->openForBootstrap(QStringLiteral(" Ann@X.ru")));
  EXPECT_EQ(preferences.getString(kReplicaAccountKey), QStringLiteral("ann_x.ru"));
  EXPECT_TRUE(mode->active());
  EXPECT_TRUE(mode->bootstrapPending());
  EXPECT_EQ(mode->api(), nullptr);
  // The switch is written on completion and not here, so a run that ends before its first fill is
  // done leaves local mode off.
  EXPECT_FALSE(preferences.contains(kLocalModeKey));

  // The sweep's subscription and the sign-in both complete it, nearly at once.
  QCoro::Task<> fromSweep = mode->completeBootstrap(std::nullopt);
  // Both tasks are started before either is awaited, so the second call can find the first still
  // under way.
  QCoro::Task<> fromSignIn = mode->completeBootstrap(QStringLiteral("ann@x.ru"));
  runTask(std::move(fromSweep));
  runTask(std::move(fromSignIn));
  ASSERT_NE(mode->api(), nullptr);
  // Kept to show that a further call neither replaces the API object nor fires ownerReady again.
  LocalOstrel *const api = mode->api();
  runTask(mode->completeBootstrap(QStringLiteral("ann@x.ru")));
  EXPECT_EQ(mode->api(), api);
  EXPECT_EQ(ownerReadyCount, 1);
  EXPECT_FALSE(mode->bootstrapPending());
  EXPECT_EQ(preferences.getBool(kLocalModeKey), true);
  EXPECT_EQ(mode->api()->actorId(), mode->replica()->getMeta(QStringLiteral("owner_member_id")));
  // The new replica named no owner, so completing the fill makes one. A second member would mean
  // that it was completed twice.
  EXPECT_EQ(mode->replica()->members().size(), 1u);
}

// Giving up closes the replica and drops the stored account but leaves the file on disk, where a
// later sign-in with the same address can find it.
TEST_F(LocalModeTest, AbandonedFirstFillClosesAndForgetsTheAccount) {
  const auto mode = makeMode();
  runTask(mode->openForBootstrap(QStringLiteral("ann@x.ru")));
  mode->abandonBootstrap();
  EXPECT_FALSE(mode->active());
  EXPECT_FALSE(mode->bootstrapPending());
  EXPECT_FALSE(preferences.contains(kReplicaAccountKey));
  EXPECT_TRUE(exists(replicaFile(QStringLiteral("ann_x.ru"))));
}

TEST_F(LocalModeTest, ReplicaOfAnotherOwnerIsMovedAsideBeforeTheFirstFill) {
  struct Case {
    const char *name;
    std::optional<QString> storedOwner;
    bool movedAside;
  };
  const std::vector<Case> cases{
      {"another e-mail with the same key", QStringLiteral("ann+x@mail.ru"), true},
      {"the same e-mail in another case", QStringLiteral(" ANN_X@Mail.RU "), false},
      {"no owner e-mail stored", std::nullopt, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one path and one clock minute, so files left by the previous case would mix
    // with this one.
    QDir(dir.path()).removeRecursively();
    QDir().mkpath(dir.path());
    const QString path = replicaFile(QStringLiteral("ann_x_mail.ru"));
    QHash<QString, QString> meta{{QStringLiteral("owner_member_id"), kOwnerId}};
    if (c.storedOwner)
      meta.insert(QStringLiteral("owner_email"), *c.storedOwner);
    seedReplica(path, meta);

    const auto mode = makeMode();
    runTask(mode->openForBootstrap(QStringLiteral("ann_x@mail.ru")));
    ASSERT_TRUE(mode->active());
    EXPECT_EQ(mode->replica()->path(), path);
    const QString moved = backupsDir() + QStringLiteral("/replica-of-ann_x_mail.ru-2024-12-31T2359.db");
    if (c.movedAside) {
      EXPECT_EQ(taskCount(*mode->replica()), 0);
      // The old owner's id must not pass to the new replica, or the next owner would act under it.
      EXPECT_EQ(mode->replica()->getMeta(QStringLiteral("owner_member_id")), std::nullopt);
      // The moved file is the only entry: no ordinary backup is made beside it.
      EXPECT_EQ(backups(), QStringList{"replica-of-ann_x_mail.ru-2024-12-31T2359.db"});
      const std::unique_ptr<Replica> aside = Replica::open(moved, localDevice, clock);
      // The data survives the move: the task and the stored e-mail can still be read from the file
      // set aside.
      EXPECT_EQ(taskCount(*aside), 1);
      EXPECT_EQ(aside->getMeta(QStringLiteral("owner_email")), c.storedOwner);
    } else {
      EXPECT_EQ(taskCount(*mode->replica()), 1);
      EXPECT_FALSE(exists(moved));
    }
  }
}

// The second sign-in maps to the same file as the first. It has to get an empty replica whether
// the first one is still open or the app was restarted, and whether or not completion was given
// the e-mail.
TEST_F(LocalModeTest, ASignInNeverGoesOnInAnotherAccountsReplica) {
  struct Case {
    const char *name;
    bool stillOpen;                 // the other account's replica is open at the sign-in
    std::optional<QString> learned; // the e-mail its first fill was completed with
  };
  const QString ann = QStringLiteral("ann+x@mail.ru");
  const QString other = QStringLiteral("ann_x@mail.ru"); // the same account key
  const std::vector<Case> cases{
      {"open, completed with the e-mail", true, ann},
      {"open, completed by the sweep without it", true, std::nullopt},
      {"closed, completed by the sweep without it", false, std::nullopt},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    QDir(dir.path()).removeRecursively();
    QDir().mkpath(dir.path());
    auto mode = makeMode();
    runTask(mode->openForBootstrap(ann));
    // Marks the replica as Ann's, so a count of 0 after the second sign-in shows that nothing
    // carried over.
    mode->replica()->appendOp(taskOp(newUlid(), QStringLiteral("T-ann"), {clock.nowMs(), 0, localDevice}));
    runTask(mode->completeBootstrap(c.learned));
    // The assignment makes the new mode before it destroys the old one. Both exist for a moment,
    // but the new one has not opened anything yet.
    if (!c.stillOpen)
      mode = makeMode(); // a restart

    // In the first two cases the mode is still active here, and having a replica open must not
    // skip the comparison of owners.
    runTask(mode->openForBootstrap(other));
    ASSERT_TRUE(mode->active());
    EXPECT_EQ(taskCount(*mode->replica()), 0);
    // The e-mail is in the replica right after openForBootstrap, before any completion. This is
    // how a replica completed by the sweep, which passes no e-mail, can still be told from another
    // account's.
    EXPECT_EQ(mode->replica()->getMeta(QStringLiteral("owner_email")), other);
    EXPECT_EQ(backups(), QStringList{"replica-of-ann_x_mail.ru-2024-12-31T2359.db"});
  }
}

} // namespace
} // namespace ostrel
