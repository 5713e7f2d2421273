/*
 * Checks how attachment rows waiting in the replica's outbox are stored, found, bound to a task or
 * comment, marked uploaded and deleted. Each test starts with a replica opened in SetUp, puts rows
 * in through outboxInsert and reads them back by id, task, comment or as a whole. Two tests go
 * around that path: one writes raw column values with SQL, the other parses JSON directly.
 */
#include "replica_fixture.h"

#include "../model/test_printers.h"

namespace ostrel::test {
namespace {

// With both ids left out the row belongs to no task or comment yet, which is the state the binding
// test starts from.
AttachmentOutboxRow outboxRow(const QString &id, qint64 createdAt, const std::optional<QString> &taskId = {},
                              const std::optional<QString> &commentId = {}) {
  AttachmentOutboxRow row;
  row.id = id, row.taskId = taskId, row.commentId = commentId, row.name = id + " план.pdf";
  row.mime = "application/pdf", row.size = 2048, row.sha256 = QString(64, QChar('a'));
  row.createdAt = createdAt;
  return row;
}

QStringList idsOf(const std::vector<AttachmentOutboxRow> &rows) {
  QStringList ids;
  for (const AttachmentOutboxRow &row : rows)
    ids << row.id;
  return ids;
}

class ReplicaOutboxTest : public ReplicaFixture {
protected:
  void SetUp() override {
    ReplicaFixture::SetUp();
    replica = openReplica();
  }

  std::unique_ptr<Replica> replica;
};

TEST_F(ReplicaOutboxTest, ARowReadsBackAsWrittenAndIsReplacedByItsId) {
  AttachmentOutboxRow row = outboxRow("f1", 10, QStringLiteral("T1"), QStringLiteral("C1"));
  // Set away from the value a new row has, so the comparison also proves that the flag is stored.
  row.uploaded = true;
  replica->outboxInsert(row);
  EXPECT_EQ(replica->outboxById("f1"), row);

  // Same id, but each optional field is empty. The single row read back shows that nothing of the
  // first one survives, neither its T1 and C1 nor its uploaded flag.
  AttachmentOutboxRow bare = outboxRow("f1", 11);
  bare.mime.reset(), bare.sha256.reset();
  replica->outboxInsert(bare);
  EXPECT_EQ(replica->outboxAll(), std::vector<AttachmentOutboxRow>{bare});
  EXPECT_EQ(replica->outboxById("missing"), std::nullopt);
}

TEST_F(ReplicaOutboxTest, OnlyAStoredOneReadsAsUploaded) {
  replica->outboxInsert(outboxRow("f1", 1));
  EXPECT_FALSE(replica->outboxById("f1")->uploaded);
  replica->outboxMarkUploaded("f1");
  EXPECT_TRUE(replica->outboxById("f1")->uploaded);
  // Only a stored 1 counts as uploaded. A plain truth test would accept 2 and -1, and cutting 1.5
  // down to an integer would turn it into 1.
  for (const char *stored : {"0", "2", "-1", "'yes'", "1.5"}) {
    replica->db().exec("UPDATE attachment_outbox SET uploaded = " + std::string(stored));
    EXPECT_FALSE(replica->outboxById("f1")->uploaded) << stored;
  }
}

TEST_F(ReplicaOutboxTest, RowsReadTheirIdsAsText) {
  const AttachmentOutboxRow row = AttachmentOutboxRow::fromJson(
      Json::parse(R"({"id": "f1", "task_id": 17, "comment_id": null, "name": "a", "mime": null, "size": 1,
                      "sha256": null, "created_at": 5, "uploaded": 1})"));
  EXPECT_EQ(row.taskId, "17");
  EXPECT_EQ(row.commentId, std::nullopt);
  EXPECT_TRUE(row.uploaded);
  // Keys such as the name are absent here, and parsing must throw instead of filling in defaults.
  EXPECT_THROW(AttachmentOutboxRow::fromJson(Json::parse(R"({"id": "f1", "size": 1, "created_at": 5})")),
               TypeFailure);
}

TEST_F(ReplicaOutboxTest, BindingSetsOnlyTheGivenIdsAndKeepsAbsentValues) {
  replica->outboxInsert(outboxRow("f1", 1));
  replica->outboxInsert(outboxRow("f2", 2, QStringLiteral("T0")));
  replica->outboxInsert(outboxRow("f3", 3));

  replica->outboxBind({}, QStringLiteral("T9"), QStringLiteral("C9"));
  EXPECT_TRUE(replica->outboxByTask("T9").empty()) << "an empty id list does nothing";

  // f2 already had T0, so a given task id replaces the stored one as well as filling an empty one.
  replica->outboxBind({"f1", "f2"}, QStringLiteral("T1"), std::nullopt);
  EXPECT_EQ(idsOf(replica->outboxByTask("T1")), (QStringList{"f1", "f2"}));
  replica->outboxBind({"f2"}, std::nullopt, QStringLiteral("C1"));
  EXPECT_EQ(replica->outboxById("f2")->taskId, "T1") << "an absent task id keeps the stored one";
  EXPECT_EQ(replica->outboxById("f2")->commentId, "C1");
  EXPECT_EQ(replica->outboxById("f3")->taskId, std::nullopt);
}

TEST_F(ReplicaOutboxTest, TaskFilesLeaveOutCommentFilesAndEveryListGoesByAddingTime) {
  // Inserted at times 30, 10, 20 and 5, so the expected f4, f1, f2, f3 matches neither insertion
  // order nor id order.
  replica->outboxInsert(outboxRow("f3", 30, QStringLiteral("T1"), QStringLiteral("C1")));
  replica->outboxInsert(outboxRow("f1", 10, QStringLiteral("T1")));
  replica->outboxInsert(outboxRow("f2", 20, QStringLiteral("T1"), QStringLiteral("C1")));
  replica->outboxInsert(outboxRow("f4", 5));

  EXPECT_EQ(idsOf(replica->outboxByTask("T1")), QStringList{"f1"});
  EXPECT_EQ(idsOf(replica->outboxByComment("C1")), (QStringList{"f2", "f3"}));
  EXPECT_EQ(idsOf(replica->outboxAll()), (QStringList{"f4", "f1", "f2", "f3"}));

  replica->outboxDelete("f1");
  // Deleting an unknown id is no error and leaves the other rows alone.
  replica->outboxDelete("missing");
  EXPECT_EQ(idsOf(replica->outboxAll()), (QStringList{"f4", "f2", "f3"}));
}

} // namespace
} // namespace ostrel::test
