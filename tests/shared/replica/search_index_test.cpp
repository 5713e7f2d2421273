// The search index may only make a search faster: every search here is checked equal to the scan
// of a copy of the same file whose index could not be built, or to the plain statements of the
// search run on the same file.
#include "replica_fixture.h"

#include "shared/replica/search_index.h"
#include "shared/replica/sqlite.h"

#include <QFile>
#include <QSet>

#include <array>
#include <map>

namespace ostrel::test {
namespace {

// SetUp writes both projects, with keys AB and CD, so a link such as /AB-2 or /CD-1 in an expected
// hit tells which project the task is in. Searches run over both together and over each alone.
const QString projectA = QStringLiteral("PA");
const QString projectB = QStringLiteral("PB");

// Needles of one, two and three or more code points; LIKE wildcards, quotes and FTS syntax
// that must stay plain text; Cyrillic in mixed case, "ё" apart from "е".
const QStringList needles = {
    QStringLiteral("а"),         QStringLiteral("Ба"),        QStringLiteral("баг"),
    QStringLiteral("БАГ В"),     QStringLiteral("ёлк"),       QStringLiteral("ЁЛКА"),
    QStringLiteral("елка"),      QStringLiteral("50%"),       QStringLiteral("%"),
    QStringLiteral("a_b"),       QStringLiteral("_"),         QStringLiteral("\"кавычки\""),
    QStringLiteral("it's"),      QStringLiteral("'"),         QStringLiteral("NEAR(a b)"),
    QStringLiteral("баг*"),      QStringLiteral("x OR y"),    QStringLiteral("İst"),
    QStringLiteral("сборк"),     QStringLiteral("новое"),     QStringLiteral("удалён"),
    QStringLiteral("с сервера"), QStringLiteral("нет такого")};

using Answers = std::map<std::pair<QString, QString>, QStringList>;

// Full lower-casing, every final sigma as the other one.
QString lowered(const QString &text) {
  // Replacing after toLower() makes the result independent of how a sigma at a word's end is
  // lowered: "ΟΔΟΣ", "οδος" and "οδοσ" all come out as "οδοσ". Needles and texts must both pass
  // through here, or a "ς" on one side would miss a "σ" on the other.
  return text.toLower().replace(QChar(u'ς'), QChar(u'σ'));
}

// The search as its two statements read: every numbered live task, then every comment on one,
// most recently changed first, matched under full lower-casing; nothing of the index.
QStringList plainSearch(const Replica &searched, const QString &query, const QString &scope) {
  // Trimming comes first, so "  ПОСЛЕ \t" searches for "после" and a query of spaces ends as an
  // empty needle with no hits. Without that exit an empty needle would be contained in every text.
  const QString needle = lowered(query.trimmed());
  if (needle.isEmpty())
    return {};
  // The placeholder is in the SQL just when a scope is given, so each bind below is guarded by the
  // same test.
  const QString inScope = scope.isEmpty() ? QString() : QStringLiteral(" AND t.project_id = ?");
  QStringList titleHits, descriptionHits, commentHits;
  // Tasks that already have a hit. A task is listed once at most: by its title, else its
  // description, else its most recently changed matching comment.
  QSet<QString> hitTasks;
  SqliteStatement tasks = searched.db().prepare(
      (QStringLiteral(
           "SELECT t.id, t.project_id, t.project_order, t.title, t.description, t.status, p.key AS "
           "project_key FROM task t JOIN project p ON p.id = t.project_id WHERE t.deleted = 0 AND "
           "t.project_order IS NOT NULL") +
       inScope + QStringLiteral(" ORDER BY t.hlc_ms DESC, t.hlc_counter DESC, t.device_id"))
          .toStdString());
  if (!scope.isEmpty())
    tasks.bind(1, scope);
  // The two statements order their columns differently, so the positions of the project key and
  // task number are passed in: 6 and 2 for tasks, 7 and 4 for comments. Key AB and number 2 give
  // "/AB-2".
  const auto link = [](const SqliteStatement &row, int key, int order) {
    return QLatin1Char('/') + row.columnText(key) + QLatin1Char('-') + row.columnText(order);
  };
  // The loop stops on title hits alone, not on the sum. Title hits rank above description hits, so
  // after 50 description matches an older task whose title matches must still be read, as it goes
  // ahead of them. With 50 titles found, nothing further could make the list.
  while (titleHits.size() < 50 && tasks.step()) {
    if (lowered(tasks.columnText(3)).contains(needle)) {
      hitTasks.insert(tasks.columnText(0));
      titleHits << link(tasks, 6, 2) + QLatin1Char(' ') + tasks.columnText(3);
    } else if (lowered(tasks.columnText(4)).contains(needle)) {
      hitTasks.insert(tasks.columnText(0));
      descriptionHits << link(tasks, 6, 2) + QLatin1Char(' ') + tasks.columnText(4);
    }
  }
  // A sum below 50 means the loop above ended by running out of tasks, so hitTasks is complete
  // before comments are checked against it. With 50 or more, comments could add nothing.
  if (titleHits.size() + descriptionHits.size() < 50) {
    SqliteStatement comments = searched.db().prepare(
        (QStringLiteral("SELECT c.id AS comment_id, c.message, t.id, t.project_id, t.project_order, t.title, "
                        "t.status, p.key AS project_key FROM comment c JOIN task t ON t.id = c.task_id AND "
                        "t.deleted = 0 AND t.project_order IS NOT NULL JOIN project p ON p.id = t.project_id "
                        "WHERE c.deleted = 0") +
         inScope + QStringLiteral(" ORDER BY c.hlc_ms DESC, c.hlc_counter DESC, c.device_id"))
            .toStdString());
    if (!scope.isEmpty())
      comments.bind(1, scope);
    // The count is tested before step(), so no further row is read once the list is full.
    while (titleHits.size() + descriptionHits.size() + commentHits.size() < 50 && comments.step()) {
      if (hitTasks.contains(comments.columnText(2)) || !lowered(comments.columnText(1)).contains(needle))
        continue;
      // Recording the task here is what keeps an older matching comment on the same task out of
      // the list.
      hitTasks.insert(comments.columnText(2));
      commentHits << link(comments, 7, 4) + QStringLiteral("?comment_id=") + comments.columnText(0) +
                         QLatin1Char(' ') + comments.columnText(1);
    }
  }
  // The cut is needed because description hits are not capped while they are gathered: 40 titles
  // and 30 descriptions make 70, of which the 40 titles and the first 10 descriptions stay.
  return (titleHits + descriptionHits + commentHits).mid(0, 50);
}

// A UTF-16 literal whole, NULs and halves of surrogate pairs included.
template <std::size_t n> QString text(const char16_t (&units)[n]) {
  // The length comes from the array type, less the terminating NUL, so u"\0" gives a string of one
  // unit. Building from the pointer alone would stop at the first NUL.
  return QString(reinterpret_cast<const QChar *>(units), qsizetype(n - 1));
}

// Holds one open replica and stamps every row it builds with a rising version, so the order of
// writes in a test is also the order of recency that expected hits rely on. The helpers that
// compare against a scan or a rebuilt index close and reopen the replica, so statements prepared
// on it must be gone before they are called.
class SearchIndexTest : public ReplicaFixture {
protected:
  void SetUp() override {
    ReplicaFixture::SetUp();
    replica = openReplica();
    write(projectRow(projectA, QStringLiteral("AB"), startMs, next()), OpType::upsertProject);
    write(projectRow(projectB, QStringLiteral("CD"), startMs, next()), OpType::upsertProject);
  }

  // Each call is one millisecond later than the last, with the counter at 0, so no two versions
  // tie. The first is startMs + 1, which leaves startMs itself older than anything written through
  // here.
  HlcVersion next() { return {startMs + ++m_step, 0, otherDevice}; }

  // Each write gets a fresh op id. ASSERT_TRUE leaves only this helper when it fails, so the test
  // goes on and the printed row id tells which write was refused.
  void write(const VersionedRow &row, const char *opType) {
    ASSERT_TRUE(replica->appendOp(opOf(row, opType, newUlid()))) << row.rowId().toStdString();
  }
  // Takes its version at the time of the call, so a task built first is older than one built next,
  // even if the two are written in another order.
  TaskRow task(const QString &id, qint64 number, const QString &title, const QString &description,
               const QString &projectId = projectA) {
    TaskRow row = taskRow(id, next(), title);
    row.projectId = projectId;
    row.projectOrder = number;
    row.description = description;
    return row;
  }
  // Works on a copy and sets the version after the change, so the edit is newer than the stored
  // row and wins over it whatever the change did.
  template <typename Row, typename Change> Row later(Row row, Change change) {
    change(row);
    const HlcVersion version = next();
    row.setVersion(version.stamp(), version.deviceId);
    return row;
  }

  // Takes versions in the order T1 to T5, then comment by comment, so comments are newer than all
  // the tasks and those of T5 are the newest.
  void fill() {
    write(task("T1", 1, "Баг в отчёте", "Ёлка в Офисе"), OpType::upsertTask);
    write(task("T2", 2, "Скидка 50% на всё", "a_b и a-b, 500 штук"), OpType::upsertTask);
    write(task("T3", 3, "Текст в \"кавычки\"", "it's NEAR(a b) x OR y"), OpType::upsertTask);
    write(task("T4", 1, "İstanbul", "елка без точек", projectB), OpType::upsertTask);
    write(task("T5", 5, "Сборка", "баг* и прочее"), OpType::upsertTask);
    const char *messages[] = {"Тот же БАГ",
                              "ёЛКИ зелёные",
                              "Посчитал: 50 % или 50%",
                              "a_b в логе",
                              "«кавычки» и \"кавычки\"",
                              "сборка упала",
                              "Ещё один баг в сборке"};
    // Comment numbers run on across tasks, seven to each: message m of task k, both from 1, is
    // C(7(k - 1) + m). The third message is therefore C3 on T1, C10 on T2, C17 on T3, C24 on T4
    // and C31 on T5.
    int n = 0;
    for (const char *taskId : {"T1", "T2", "T3", "T4", "T5"}) {
      for (const char *message : messages)
        write(commentRow(QStringLiteral("C%1").arg(++n), QString::fromLatin1(taskId),
                         QString::fromUtf8(message), next()),
              OpType::upsertComment);
    }
  }

  // Each hit as its link and snippet; an empty scope is every project.
  static QStringList hits(const Replica &searched, const QString &needle, const QString &scope = {}) {
    // Keeps the order the search returned, so comparing two lists checks ranking as well as
    // membership.
    QStringList found;
    for (const TaskSearchHit &hit :
         searched.searchTasks(needle, scope.isEmpty() ? std::nullopt : std::optional(scope)))
      found << hit.link() + QLatin1Char(' ') + hit.snippet;
    return found;
  }

  // Every needle in every project and in each project alone.
  static Answers searchAll(const Replica &searched) {
    // Gives 69 answers, 23 needles in three scopes, keyed by needle and scope so that two replicas
    // can be compared entry by entry.
    Answers answers;
    for (const QString &needle : needles) {
      for (const QString &scope : {QString(), projectA, projectB})
        answers[{needle, scope}] = hits(searched, needle, scope);
    }
    return answers;
  }

  // The same searches on a copy whose index cannot be built: a view stands where one of the
  // index's tables belongs, and a rebuild cannot drop it.
  Answers scanAnswers() {
    // The replica is closed before the file is copied, so the copy is taken from a file with no
    // open replica still writing to it.
    replica->close();
    const QString copy = dir.filePath(QStringLiteral("scan.db"));
    // QFile::copy() does not overwrite, and a test may come here more than once, so the copy of
    // the earlier round has to go first.
    QFile::remove(copy);
    EXPECT_TRUE(QFile::copy(path(), copy));
    {
      // The inner block closes this connection before the replica opens the copy.
      const std::unique_ptr<SqliteDb> db = openSqliteFile(copy);
      db->exec("DROP TABLE comment_search");
      db->exec("CREATE VIEW comment_search AS SELECT 1 AS other");
      // With the mark gone, the open has to try to build the index, and that attempt is what runs
      // into the view.
      db->exec("DELETE FROM meta WHERE key = 'search_index'");
    }
    const std::unique_ptr<Replica> scanning = Replica::open(copy, localDevice, clock);
    Answers answers = searchAll(*scanning);
    scanning->close();
    // The member was closed above, so callers get a newly opened replica over the original file.
    // Anything they want from the earlier one must be read before this call.
    replica = openReplica();
    return answers;
  }

  // The ids of the tasks and comments whose index entry holds every trigram of the needle.
  static QStringList candidates(const Replica &searched, const QString &needle) {
    // Shows what the index itself names, before any check against the row's text. A stale entry is
    // visible here even where a search would filter it out and still give the right hits.
    QStringList ids;
    for (const char *sql : {"SELECT d.task_id FROM task_search s JOIN task_search_doc d ON d.doc = s.rowid "
                            "WHERE task_search MATCH ?1",
                            "SELECT d.comment_id FROM comment_search s JOIN comment_search_doc d ON d.doc = "
                            "s.rowid WHERE comment_search MATCH ?1"}) {
      SqliteStatement select = searched.db().prepare(sql);
      // The needle is lowered in the same way as in the plain search and then put in the form
      // MATCH takes, so quotes and words such as OR stay text.
      select.bind(1, SearchIndex::matchText(lowered(needle)));
      while (select.step())
        ids << select.columnText(0);
    }
    // Neither statement has an ORDER BY, so sorting makes lists from different builds of the index
    // comparable. The order is that of strings, which puts "P10" before "P2".
    ids.sort();
    return ids;
  }

  // Edits take each row's earlier entry away exactly: the index names what an index built anew
  // from the rows names, for the texts of before and after the edits.
  void expectSameAsBuiltAnew(const QStringList &probes) {
    // Taken before the rebuild below, as the entries left by the edits are gone after it.
    std::map<QString, QStringList> kept;
    for (const QString &needle : probes) {
      // Length is counted in code points, not UTF-16 units: "😀" is two units but one code point.
      // Needles below the minimum have no trigram to look up, so they are left out.
      if (needle.toUcs4().size() >= SearchIndex::minNeedleLength)
        kept[needle] = candidates(*replica, needle);
    }
    replica->close();
    // The connection is a temporary that closes at the end of this statement, before the replica
    // opens the file again and builds the index.
    openSqliteFile(path())->exec("DELETE FROM meta WHERE key = 'search_index'");
    replica = openReplica();
    for (const auto &[needle, ids] : kept)
      EXPECT_EQ(candidates(*replica, needle), ids) << needle.toStdString();
  }

  void expectSameAsScan() {
    // The indexed answers must be gathered first, since scanAnswers() closes this replica and
    // opens another.
    const Answers indexed = searchAll(*replica);
    const Answers scanned = scanAnswers();
    // Both maps are filled from the same needles and scopes, so at() finds each key. The failure
    // message names the needle and the scope, an empty scope being every project.
    for (const auto &[key, hits] : scanned)
      EXPECT_EQ(indexed.at(key), hits) << key.first.toStdString() << " in " << key.second.toStdString();
  }

  // Owned by the fixture and replaced at each reopening, so a reference to the earlier object or
  // its database must not be kept across one.
  std::unique_ptr<Replica> replica;

private:
  // Lets fill() pass plain literals. Title and description are read as UTF-8, because they hold
  // Cyrillic; the id is plain Latin-1.
  TaskRow task(const char *id, qint64 number, const char *title, const char *description,
               const QString &projectId = projectA) {
    return task(QString::fromLatin1(id), number, QString::fromUtf8(title), QString::fromUtf8(description),
                projectId);
  }

  // Starts from 0 in each test, since the test framework builds a new fixture object for every
  // one.
  qint64 m_step = 0;
};

// Texts the trigram index cannot hold as they stand (a NUL ends a text for its tokenizer, a needle
// may cut a surrogate pair) and letters whose cases differ in length, on both sides of the bound
// past which the scan takes over.
TEST_F(SearchIndexTest, GivesWhatThePlainStatementsGiveForEveryKindOfText) {
  const QString pizza = text(u"пицца 🍕 вечером");
  // Entry i becomes task T(i) with comment C(i) and number i + 1, in project CD for odd i and AB
  // for even. Entry 3, the one with "ab😀cd", is thus /CD-4.
  const std::vector<std::array<QString, 3>> tasks = {
      // title, description, comment
      {text(u"до\0после точки"), QStringLiteral("без нуля"), QStringLiteral("ничего")},
      {QStringLiteral("Заголовок"), text(u"начало\0после нуля в описании"), QStringLiteral("ничего")},
      {QStringLiteral("Просто"), QStringLiteral("просто"), text(u"до\0после в комментарии")},
      {text(u"ab😀cd"), pizza, text(u"ab😀cd в комментарии")},
      {QStringLiteral("İstanbul İİ"), text(u"i\u0307stanbul уже в нижнем"), QStringLiteral("ẞ заглавная")},
      {QStringLiteral("Straẞe"), QStringLiteral("strasse и straße"), QStringLiteral("ǅemal ǆ Ǆ")},
      {QStringLiteral("Ёлка и елка"), QStringLiteral("ЕЛЬ и ЁЖ"), text(u"е\u0308жик и cafe\u0301")},
      {QStringLiteral("50% скидка_всем"), QStringLiteral("100%% a_b a%b"), QStringLiteral("\\ и ' и \"")},
      {text(u"\0в начале"), text(u"\0"), text(u"\0\0\0после трёх нулей")},
      {text(u"сломанный \xD83D текст"), text(u"хвост \xDE00"), text(u"👍🏽 кожа 😀😀😀")},
      // A word's sigma in capitals, in its final form and as "σ" at the end.
      {QStringLiteral("ΟΔΟΣΤΡΩΜΑ"), QStringLiteral("Χάρτης"), QStringLiteral("Χάρτης")},
      {QStringLiteral("Δρόμος"), QStringLiteral("μια οδος"), QStringLiteral("στην ΟΔΟΣ")},
      {QStringLiteral("Χάρτης"), QStringLiteral("χωρίς"), QStringLiteral("λάθος οδοσ")},
  };
  // Many rows that hold one text, to pass the bound on the index's candidates.
  constexpr int many = int(SearchIndex::maxCandidates) + 50;
  // Hides the file's list of the same name within this test. One needle is split into two literals
  // because "c" and "d" are hex digits: joined, they would be read as part of the \xDE00 escape.
  const QStringList needles = {QStringLiteral("после"),
                               QStringLiteral("после точки"),
                               text(u"до\0после"),
                               text(u"\0"),
                               text(u"\0после"),
                               text(u"ab\xD83D"),
                               text(u"пицца \xD83C"),
                               text(u"\xDE00"
                                    u"cd"),
                               text(u"\xD83D"),
                               text(u"\xD83D текст"),
                               text(u"🍕 вечером"),
                               text(u"😀"),
                               text(u"ab😀"),
                               text(u"🏽"),
                               text(u"👍🏽 кожа"),
                               QStringLiteral("İ"),
                               text(u"i\u0307"),
                               QStringLiteral("istanbul"),
                               text(u"i\u0307stanbul"),
                               QStringLiteral("ß"),
                               QStringLiteral("ẞ"),
                               QStringLiteral("strasse"),
                               QStringLiteral("ǅ"),
                               QStringLiteral("ǆemal"),
                               QStringLiteral("dž"),
                               QStringLiteral("ё"),
                               QStringLiteral("е"),
                               QStringLiteral("ёлка"),
                               QStringLiteral("ЕЛКА"),
                               text(u"е\u0308"),
                               QStringLiteral("é"),
                               text(u"e\u0301"),
                               QStringLiteral("%"),
                               QStringLiteral("_"),
                               QStringLiteral("a%b"),
                               QStringLiteral("a_b"),
                               QStringLiteral("%%"),
                               QStringLiteral("\\"),
                               QStringLiteral("а"),
                               QStringLiteral("ab"),
                               QStringLiteral("  ПОСЛЕ \t"),
                               QStringLiteral(" "),
                               QStringLiteral("?"),
                               QStringLiteral("задача"),
                               QStringLiteral("номер 1"),
                               QStringLiteral("общий комментарий"),
                               QStringLiteral("комментарий 7"),
                               QStringLiteral("ΟΔΟΣ"),
                               QStringLiteral("οδος"),
                               QStringLiteral("οδοσ"),
                               QStringLiteral("ΟΔΟΣΤΡΩΜΑ"),
                               QStringLiteral("ς"),
                               QStringLiteral("Σ"),
                               QStringLiteral("μια οδοσ"),
                               QStringLiteral("στην οδος"),
                               QStringLiteral("нет такого")};

  // These rows are applied before the special ones and so are older. A needle they share, such as
  // "общий комментарий", has more matching rows than the bound, while the special rows still come
  // first among hits of the same kind.
  std::vector<Op> bulk;
  for (int i = 0; i < many; ++i) {
    const QString id = QStringLiteral("B%1").arg(i);
    // Numbers from 100 up stay clear of 1 to 13, which the special tasks take, so no two links
    // coincide.
    bulk.push_back(
        opOf(task(id, 100 + i, QStringLiteral("Задача номер %1").arg(i), QStringLiteral("описание")),
             OpType::upsertTask, newUlid()));
    bulk.push_back(opOf(
        commentRow(QStringLiteral("BC%1").arg(i), id, QStringLiteral("общий комментарий %1").arg(i), next()),
        OpType::upsertComment, newUlid()));
  }
  replica->applyRemote(std::move(bulk));
  for (size_t i = 0; i < tasks.size(); ++i) {
    const QString id = QStringLiteral("T%1").arg(i);
    // The task is written before its comment, and the pairs go in list order, so a later entry
    // ranks above an earlier one within its kind of hit.
    write(task(id, qint64(i) + 1, tasks[i][0], tasks[i][1], i % 2 ? projectB : projectA), OpType::upsertTask);
    write(commentRow(QStringLiteral("C%1").arg(i), id, tasks[i][2], next()), OpType::upsertComment);
  }
  // Not numbered yet: never found.
  TaskRow unnumbered = task(QStringLiteral("T-new"), 0, text(u"после\0после"), pizza);
  // This task is the newest and its title holds "после", so it would head that needle's hits if a
  // search let unnumbered tasks in.
  unnumbered.projectOrder = std::nullopt;
  write(unnumbered, OpType::upsertTask);

  // Run again after each change of state. SCOPED_TRACE adds the name of the state to any failure
  // inside.
  const auto expectSame = [&](const char *when) {
    SCOPED_TRACE(when);
    for (const QString &needle : needles) {
      for (const QString &scope : {QString(), projectA, projectB}) {
        // Both sides read the same open replica, so a difference comes from how the search is done
        // and not from the rows. The needle is printed as the hex of its UTF-16 units, because
        // NULs and lone surrogates would be lost or garbled as text.
        EXPECT_EQ(hits(*replica, needle, scope), plainSearch(*replica, needle, scope))
            << "UTF-16 "
            << QByteArray(reinterpret_cast<const char *>(needle.utf16()), needle.size() * 2)
                   .toHex()
                   .toStdString()
            << " in " << scope.toStdString();
      }
    }
  };
  // The faults these texts once showed, named here so a change cannot hide them.
  EXPECT_EQ(hits(*replica, QStringLiteral("после")),
            (QStringList{text(u"/AB-1 до\0после точки"), text(u"/CD-2 начало\0после нуля в описании"),
                         text(u"/AB-9?comment_id=C8 \0\0\0после трёх нулей"),
                         text(u"/AB-3?comment_id=C2 до\0после в комментарии")}));
  // The needle ends in the first half of 🍕, which is D83C DF55 in UTF-16. It is part of the
  // description unit by unit, although no whole character matches its last unit.
  EXPECT_EQ(hits(*replica, text(u"пицца \xD83C")), QStringList{QStringLiteral("/CD-4 ") + pizza});
  // One hit, though the comment on the same task also holds "ab😀cd": the title has already claimed
  // the task.
  EXPECT_EQ(hits(*replica, text(u"ab\xD83D")), QStringList{text(u"/CD-4 ab😀cd")});
  // The three spellings share one lowered form, so each finds the title of AB-11, the description
  // of CD-12 and the comment on AB-13, in that order of kinds although AB-11 is the oldest. The
  // comment "στην ΟΔΟΣ" is passed over because CD-12 already has its hit.
  for (const QString &word : {QStringLiteral("ΟΔΟΣ"), QStringLiteral("οδος"), QStringLiteral("οδοσ")})
    EXPECT_EQ(hits(*replica, word),
              (QStringList{QStringLiteral("/AB-11 ΟΔΟΣΤΡΩΜΑ"), QStringLiteral("/CD-12 μια οδος"),
                           QStringLiteral("/AB-13?comment_id=C12 λάθος οδοσ")}))
        << word.toStdString();
  EXPECT_EQ(hits(*replica, QStringLiteral("ΟΔΟΣΤΡΩΜΑ")), QStringList{QStringLiteral("/AB-11 ΟΔΟΣΤΡΩΜΑ")});
  expectSame("fresh");

  // Edits move NULs and emoji around; deleted rows drop out.
  write(later(replica->task(QStringLiteral("T0")).value(),
              [](TaskRow &row) { row.title = QStringLiteral("до после"); }),
        OpType::upsertTask);
  // T1 held "после" in its description and now holds it in the title too, so its hit moves to the
  // title group and shows another snippet.
  write(later(replica->task(QStringLiteral("T1")).value(),
              [](TaskRow &row) { row.title = text(u"новый\0заголовок после"); }),
        OpType::upsertTask);
  // Comment C2 on this task is not deleted itself, yet its "после" must vanish from the hits with
  // the task.
  write(later(replica->task(QStringLiteral("T2")).value(), [](TaskRow &row) { row.deleted = true; }),
        OpType::upsertTask);
  // The new text puts an emoji right after a NUL, so words beyond the NUL have to be found through
  // an update as well as a first insert.
  write(later(replica->comment(QStringLiteral("C7")).value(),
              [](CommentRow &row) { row.message = text(u"кожа\0👍🏽 после"); }),
        OpType::upsertComment);
  write(later(replica->comment(QStringLiteral("C0")).value(), [](CommentRow &row) { row.deleted = true; }),
        OpType::deleteComment);
  // One of the many rows behind "комментарий 7" goes away, which tries a deletion among the bulk
  // rows that were written in one page.
  write(later(replica->comment(QStringLiteral("BC7")).value(), [](CommentRow &row) { row.deleted = true; }),
        OpType::deleteComment);
  expectSame("after edits and deletes");

  replica->close();
  replica = openReplica();
  expectSame("after reopening");

  // An index written before NULs were indexed is made anew.
  replica->close();
  // Putting another format's name in front makes the mark differ from a current one while the
  // index tables stay as they were, so the mark alone has to cause the rebuild.
  openSqliteFile(path())->exec("UPDATE meta SET value = 'trigram-3 ' || value WHERE key = 'search_index'");
  replica = openReplica();
  expectSame("after the index is made anew");
}

TEST_F(SearchIndexTest, GivesTheScansHitsThroughEditsDeletionsAndPulledOps) {
  fill();
  // Plain text, not syntax: "50%" is no pattern, "ёлк" is not "елк", quotes are characters.
  EXPECT_EQ(hits(*replica, QStringLiteral("50%")),
            (QStringList{QStringLiteral("/AB-2 Скидка 50% на всё"),
                         QStringLiteral("/AB-5?comment_id=C31 Посчитал: 50 % или 50%"),
                         QStringLiteral("/CD-1?comment_id=C24 Посчитал: 50 % или 50%"),
                         QStringLiteral("/AB-3?comment_id=C17 Посчитал: 50 % или 50%"),
                         QStringLiteral("/AB-1?comment_id=C3 Посчитал: 50 % или 50%")}));
  // T1's "Ёлка" and the comments with "ёЛКИ" stay out, which they would not if the dots were
  // folded away.
  EXPECT_EQ(hits(*replica, QStringLiteral("елка")), QStringList{QStringLiteral("/CD-1 елка без точек")});
  expectSameAsScan();

  // Edits take words away and bring new ones; deleted rows drop out.
  write(later(replica->task(QStringLiteral("T1")).value(),
              [](TaskRow &row) { row.title = QStringLiteral("Новое имя"); }),
        OpType::upsertTask);
  // C6 said "сборка упала". The edit brings words that were in no row before, and it makes C6 the
  // newest comment on T1, ahead of C7, which also holds "баг".
  write(later(replica->comment(QStringLiteral("C6")).value(),
              [](CommentRow &row) { row.message = QStringLiteral("Новое: удалён баг"); }),
        OpType::upsertComment);
  write(later(replica->comment(QStringLiteral("C13")).value(), [](CommentRow &row) { row.deleted = true; }),
        OpType::deleteComment);
  // The seven comments on T3, C15 to C21, leave the hits with it although their own rows are
  // untouched.
  write(later(replica->task(QStringLiteral("T3")).value(), [](TaskRow &row) { row.deleted = true; }),
        OpType::upsertTask);
  // Pulled ops, among them one whose row loses to the stored one.
  const HlcVersion pulled{startMs + 10'000, 0, QStringLiteral("0000000c")};
  CommentRow fromService =
      commentRow(QStringLiteral("C-pulled"), QStringLiteral("T4"), QStringLiteral("Баг с сервера"), pulled);
  TaskRow stale = replica->task(QStringLiteral("T5")).value();
  stale.title = QStringLiteral("с сервера, но старое");
  // startMs is older than T5's stored version, startMs + 7, so this row must lose.
  stale.setVersion({startMs, 0}, QStringLiteral("00000000"));
  // Two ops go in and one is counted in the result: the comment. The stale task leaves the stored
  // row as it is.
  EXPECT_EQ(replica
                ->applyRemote({opOf(fromService, OpType::upsertComment, newUlid()),
                               opOf(stale, OpType::upsertTask, newUlid())})
                .size(),
            1u);
  // The stale title also begins with "с сервера". Had it reached the row, it would stand here as a
  // title hit above the comment.
  EXPECT_EQ(hits(*replica, QStringLiteral("с сервера")),
            QStringList{QStringLiteral("/CD-1?comment_id=C-pulled Баг с сервера")});
  expectSameAsScan();
  // The word stood in T1's first title and nowhere else, so an empty list shows that the edit
  // removed the entry itself and not merely the hit.
  EXPECT_EQ(candidates(*replica, QStringLiteral("отчёт")), QStringList());
  // The added probes cover a word that is gone, one that some rows lost and others kept, and
  // phrases that came with the edits.
  expectSameAsBuiltAnew(needles + QStringList{QStringLiteral("отчёт"), QStringLiteral("упала"),
                                              QStringLiteral("новое имя"), QStringLiteral("удалён баг")});
}

// A page's entries are written together at its end: a task written twice in the page, and the
// comments between its writes, are found by what they say last, and the page's entries make one
// segment of the full-text table, not one per row (a flush at every row's savepoint).
TEST_F(SearchIndexTest, APulledPageIsIndexedTogetherAsItsRowsLastRead) {
  // Holds 401 ops: 200 tasks, a comment on each, and a second write of P7.
  std::vector<Op> page;
  constexpr int tasks = 200;
  for (int i = 0; i < tasks; ++i) {
    const TaskRow row = task(QStringLiteral("P%1").arg(i), i + 1, QStringLiteral("Задача страницы %1").arg(i),
                             QStringLiteral("описание"));
    page.push_back(opOf(row, OpType::upsertTask, newUlid()));
    page.push_back(
        opOf(commentRow(QStringLiteral("PC%1").arg(i), row.id, QStringLiteral("Ответ на %1").arg(i), next()),
             OpType::upsertComment, newUlid()));
    // The second write comes after the comment PC7 and carries a newer version, so P7's first
    // title must leave no trace in the index.
    if (i == 7)
      page.push_back(opOf(later(row, [](TaskRow &edited) { edited.title = QStringLiteral("Переименована"); }),
                          OpType::upsertTask, newUlid()));
  }
  // All 401 ops must take effect, both writes of P7 included, or the checks below would not be
  // about a task written twice.
  ASSERT_EQ(replica->applyRemote(page).size(), page.size());

  EXPECT_EQ(candidates(*replica, QStringLiteral("переименована")), QStringList{QStringLiteral("P7")});
  QStringList renamedAway;
  // "страницы 7" fits the titles numbered 7 and 70 to 79. P7 was renamed within the page, so ten
  // ids remain. They are already in string order, as candidates() returns them.
  for (int i = 70; i < 80; ++i)
    renamedAway << QStringLiteral("P%1").arg(i);
  EXPECT_EQ(candidates(*replica, QStringLiteral("страницы 7")), renamedAway);
  EXPECT_EQ(candidates(*replica, QStringLiteral("ответ на 199")), QStringList{QStringLiteral("PC199")});
  // The _data tables are where FTS5 keeps its index blocks, along with a few bookkeeping rows,
  // hence a small bound and not an exact count. They are counted before the checks below, which
  // rebuild the index and would hide how the page was written.
  for (const char *segments :
       {"SELECT count(*) FROM task_search_data", "SELECT count(*) FROM comment_search_data"}) {
    SqliteStatement count = replica->db().prepare(segments);
    ASSERT_TRUE(count.step());
    EXPECT_LT(count.columnInt64(0), 10) << segments;
  }
  expectSameAsScan();
  expectSameAsBuiltAnew(
      {QStringLiteral("переименована"), QStringLiteral("страницы"), QStringLiteral("ответ")});
}

TEST_F(SearchIndexTest, FileWrittenWithoutTheIndexIsReindexedAtOpen) {
  fill();
  replica->close();
  // As an older program writes: the row and its op, nothing of the index.
  {
    // Written straight to the tables with the mark left in place, so the open has to notice by
    // itself that the index lags behind the rows.
    const std::unique_ptr<SqliteDb> db = openSqliteFile(path());
    db->exec("INSERT INTO task (id, project_id, project_order, status, author_id, title, description, "
             "created_at, hlc_ms, hlc_counter, device_id) VALUES ('T-old', 'PA', 9, 'open', 'M', "
             "'Написано без индекса', '', 1, 1, 0, '0000000c')");
    db->exec("INSERT INTO op_log (op_id, device_id, actor_id, hlc_ms, hlc_counter, op_type, entity_id, "
             "payload) VALUES ('OP-old', '0000000c', 'M', 1, 0, 'upsert_task', 'T-old', '{}')");
  }
  replica = openReplica();
  // The new task has the lowest version in the file and an empty description, so the title is the
  // one place this text can be found.
  EXPECT_EQ(hits(*replica, QStringLiteral("без индекса")),
            QStringList{QStringLiteral("/AB-9 Написано без индекса")});
  expectSameAsScan();
}

TEST_F(SearchIndexTest, IndexOfAnEarlierFormatIsMadeAnewAtOpen) {
  fill();
  // As earlier versions made it: with positions, or with a copy of each text; each its own format
  // in the mark.
  for (const char *earlier :
       {"CREATE VIRTUAL TABLE comment_search USING fts5(message, tokenize = 'trigram case_sensitive 1')",
        "CREATE VIRTUAL TABLE comment_search USING fts5(message, tokenize = 'trigram case_sensitive 1', "
        "detail = none, columnsize = 0)"}) {
    SCOPED_TRACE(earlier);
    replica->close();
    {
      // The second round starts from the index the first one rebuilt, so there is again a table to
      // drop.
      const std::unique_ptr<SqliteDb> db = openSqliteFile(path());
      db->exec("DROP TABLE comment_search");
      db->exec(earlier);
      // Row numbers are taken from comment_search_doc, so the outdated entries point at real
      // comments. The text is in no comment, which makes any candidate for it a sign that the old
      // table is still in use.
      db->exec("INSERT INTO comment_search (rowid, message) SELECT doc, 'устаревший текст' FROM "
               "comment_search_doc");
      db->exec("UPDATE meta SET value = 'trigram-2 ' || value WHERE key = 'search_index'");
    }
    replica = openReplica();
    {
      // sqlite_master keeps the CREATE statement of each table, so the text shows whether the
      // tables were made again in the current form and not just refilled.
      SqliteStatement shape = replica->db().prepare(
          "SELECT sql FROM sqlite_master WHERE name IN ('task_search', 'comment_search')");
      while (shape.step())
        EXPECT_TRUE(shape.columnText(0).contains(QStringLiteral("content = '', tokenize = 'trigram "
                                                                "case_sensitive 1', detail = none")))
            << shape.columnText(0).toStdString();
    }
    // A table kept from before would name the comments here, since each was entered under this
    // text.
    EXPECT_EQ(candidates(*replica, QStringLiteral("устаревший")), QStringList());
    expectSameAsScan();
  }
}

TEST_F(SearchIndexTest, AnIndexWhoseFinalSigmasWereKeptIsMadeAnewAtOpen) {
  write(task(QStringLiteral("T1"), 1, QStringLiteral("Η οδος"), QString()), OpType::upsertTask);
  replica->close();
  // As the earlier program indexed it: each letter lower-cased alone, "ς" kept apart from "σ".
  {
    const std::unique_ptr<SqliteDb> db = openSqliteFile(path());
    db->exec("DROP TABLE task_search");
    db->exec("CREATE VIRTUAL TABLE task_search USING fts5(title, description, content = '', tokenize = "
             "'trigram case_sensitive 1', detail = none, columnsize = 0)");
    // The numbers in task_search_doc are reused, so the old index differs from a current one in
    // its letters and not in which task an entry stands for.
    SqliteStatement rows = db->prepare(
        "SELECT d.doc, t.title, t.description FROM task_search_doc d JOIN task t ON t.id = d.task_id");
    while (rows.step()) {
      SqliteStatement add =
          db->prepare("INSERT INTO task_search (rowid, title, description) VALUES (?, ?, ?)");
      // toLower() leaves the "ς" of "οδος" as it is, so this entry holds the trigram "δος". A
      // search looks for "οδοσ", whose trigram "δοσ" is missing here, and would find nothing
      // without a rebuild.
      add.bind(1, rows.columnInt64(0))
          .bind(2, rows.columnText(1).toLower())
          .bind(3, rows.columnText(2).toLower());
      add.run();
    }
    // Swaps the format name and keeps the rest of the mark, so the format is the one thing that
    // tells this index from a current one.
    db->exec("UPDATE meta SET value = replace(value, 'trigram-5 ', 'trigram-4 ') WHERE key = 'search_index'");
  }
  replica = openReplica();
  for (const QString &word : {QStringLiteral("ΟΔΟΣ"), QStringLiteral("οδος"), QStringLiteral("οδοσ")})
    EXPECT_EQ(hits(*replica, word), QStringList{QStringLiteral("/AB-1 Η οδος")}) << word.toStdString();
}

} // namespace
} // namespace ostrel::test
