// Conformance of the client on both engines: the same cases on SQLite and
// on PostgreSQL, on tables the test makes itself.
#include "db/client/connection.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <ctime>
#include <string>
#include <vector>

#include "controller/statement_registry.h"
#include "support/temp_dir.h"
#include "support/test_database.h"
#include "support/test_pg.h"

namespace kvr {
namespace {

enum class Eng { Sqlite, Postgres };

constexpr const char* kCreateTestSqlite =
    "create table KVSYSTEM.KVRTEST (K1 varchar(14), K2 varchar(32), TXT varchar(40), NUM integer,"
    " primary key (K1, K2))";
constexpr const char* kCreateTestPg =
    "create table KVSYSTEM.KVRTEST (K1 varchar(14) COLLATE \"C\", K2 varchar(32) COLLATE \"C\","
    " TXT varchar(40) COLLATE \"C\", NUM integer, primary key (K1, K2))";
constexpr const char* kInsert =
    "insert into KVSYSTEM.KVRTEST (K1,K2,TXT,NUM) values (:b0,:b1,:b2,:b3)";
constexpr const char* kCountAll = "select count(*)  into :b0:b1  from KVSYSTEM.KVRTEST";

class ConnectionTest : public ::testing::TestWithParam<Eng> {
 protected:
  void SetUp() override {
    if (GetParam() == Eng::Sqlite) {
      connectText_ = "kvr/secret pw@sqlite:" + dir_.File("test.db");
    } else {
      KVR_PG_DATABASE(db);
      connectText_ = db.connectText();
      ASSERT_TRUE(test::PgExec(db.name, "create schema kvsystem"));
    }
    db_ = Connect();
    ASSERT_EQ(db_->LastCode(), 0) << db_->LastMessage();
    ASSERT_EQ(db_->Execute(GetParam() == Eng::Sqlite ? kCreateTestSqlite : kCreateTestPg), 0)
        << db_->LastMessage();
    ASSERT_EQ(db_->Commit(), 0);
  }

  std::unique_ptr<Connection> Connect() {
    auto c = MakeConnection();
    c->Connect(connectText_);
    return c;
  }

  int Insert(Connection& c, std::string_view k1, std::string_view k2, std::string_view txt,
             int32_t num = 0) {
    Bind in[] = {Bind::Text(k1), Bind::Text(k2), Bind::Text(txt), Bind::Int(num)};
    return c.Execute(kInsert, in);
  }

  int32_t Count(Connection& c, std::string_view sql, std::span<const Bind> in = {}) {
    int32_t n = -1;
    Out out[] = {Out::Int(&n)};
    EXPECT_EQ(c.SelectOne(sql, in, out), 0) << sql << ": " << c.LastMessage();
    return n;
  }

  std::vector<std::string> Column(Connection& c, std::string_view sql) {
    std::vector<std::string> values;
    int st = -1;
    auto cur = c.Open(sql, {}, &st);
    EXPECT_EQ(st, 0) << c.LastMessage();
    if (!cur) return values;
    for (;;) {
      FixedText<40> v;
      Out out[] = {Out::Text(v)};
      int rc = cur->Fetch(out);
      if (rc != 0) {
        EXPECT_EQ(rc, kSqlNoData);
        break;
      }
      values.push_back(v.str());
    }
    EXPECT_EQ(cur->Close(), 0);
    return values;
  }

  test::TempDir dir_;
  std::string connectText_;
  std::unique_ptr<Connection> db_;
};

TEST_P(ConnectionTest, ResultCodesAndMessages) {
  Connection& c = *db_;
  EXPECT_EQ(Insert(c, "1", "A", "x"), 0);
  EXPECT_EQ(c.LastMessage(), "");
  EXPECT_EQ(Insert(c, "1", "A", "y"), kSqlDuplicateKey);
  EXPECT_EQ(c.LastMessage().rfind("ORA-00001", 0), 0u) << c.LastMessage();
  Bind key[] = {Bind::Text("9"), Bind::Text("none")};
  EXPECT_EQ(c.Execute("update KVSYSTEM.KVRTEST  set NUM=1 where (K1=:b0 and K2=:b1)", key),
            kSqlNoData);
  EXPECT_EQ(c.Execute("delete  from KVSYSTEM.KVRTEST  where (K1=:b0 and K2=:b1)", key), kSqlNoData);
  int32_t n = 0;
  Out out[] = {Out::Int(&n)};
  EXPECT_EQ(c.SelectOne("select NUM from KVSYSTEM.KVRTEST where K1=:b0 and K2=:b1", key, out),
            kSqlNoData);
  EXPECT_EQ(c.Execute("select * from KVSYSTEM.NOSUCHTABLE"), kSqlTableMissing);
  EXPECT_EQ(c.LastMessage(), "ORA-00942: table or view does not exist");
  EXPECT_EQ(c.Execute("select NOSUCHCOL from KVSYSTEM.KVRTEST"), kSqlInvalidIdentifier);
  EXPECT_LE(c.LastMessage().size(), 70u);
  // Two statements in one text are refused whole on either engine, never
  // run in part and reported as success.
  EXPECT_LT(c.Execute("insert into KVSYSTEM.KVRTEST (K1,K2) values ('5','E'); "
                      "delete  from KVSYSTEM.KVRTEST"),
            0);
  EXPECT_LT(c.Execute("delete  from KVSYSTEM.KVRTEST where K1='5';insert into "
                      "KVSYSTEM.KVRTEST (K1,K2) values ('6','F') -- more"),
            0);
  EXPECT_EQ(c.Execute("update KVSYSTEM.KVRTEST  set NUM=2 where K1='1' -- note"), 0);
  EXPECT_EQ(Count(c, kCountAll), 1);  // the failures left the earlier insert alone
  EXPECT_EQ(c.LastCode(), 0);
  EXPECT_EQ(c.LastMessage(), "");
}

TEST_P(ConnectionTest, EmptyTextIsNullBoundOrLiteral) {
  Connection& c = *db_;
  EXPECT_EQ(Insert(c, "1", "bound", ""), 0);
  EXPECT_EQ(c.Execute("insert into KVSYSTEM.KVRTEST (K1,K2,TXT,NUM) values ('2','lit','',0)"), 0);
  EXPECT_EQ(c.Execute("insert into KVSYSTEM.KVRTEST (K1,K2,TXT,NUM) values ('3','blank','  ',0)"),
            0);
  EXPECT_EQ(Count(c, "select count(*) from KVSYSTEM.KVRTEST where TXT is null"), 2);
  EXPECT_EQ(Count(c, "select count(*) from KVSYSTEM.KVRTEST where TXT = ''"), 0);
  EXPECT_EQ(Count(c, "select count(*) from KVSYSTEM.KVRTEST where TXT = '  '"), 1);
  // The same for an update with '' in the statement.
  EXPECT_EQ(c.Execute("update KVSYSTEM.KVRTEST  set TXT='' where K1='3'"), 0);
  EXPECT_EQ(Count(c, "select count(*) from KVSYSTEM.KVRTEST where TXT is null"), 3);
}

TEST_P(ConnectionTest, TextsCompareByteByByte) {
  Connection& c = *db_;
  const char* values[] = {"90", "a", "  ", "B", "01", "\xFC", "z"};
  int k = 0;
  for (const char* v : values) ASSERT_EQ(Insert(c, std::to_string(k++), "K", v), 0);
  EXPECT_EQ(Column(c, "select TXT from KVSYSTEM.KVRTEST order by TXT"),
            (std::vector<std::string>{"  ", "01", "90", "B", "a", "z", "\xFC"}));
  EXPECT_EQ(Count(c, "select count(*) from KVSYSTEM.KVRTEST where TXT >= '90'"), 5);
}

TEST_P(ConnectionTest, FailingStatementUndoesOnlyItself) {
  auto other = Connect();
  ASSERT_EQ(Insert(*db_, "1", "A", "first"), 0);
  ASSERT_EQ(Insert(*db_, "1", "A", "again"), kSqlDuplicateKey);
  ASSERT_EQ(Insert(*db_, "2", "B", "after"), 0);
  EXPECT_EQ(Count(*other, kCountAll), 0);  // not committed yet
  ASSERT_EQ(db_->Commit(), 0);
  EXPECT_EQ(Count(*other, kCountAll), 2);
  EXPECT_EQ(Column(*other, "select TXT from KVSYSTEM.KVRTEST order by K1"),
            (std::vector<std::string>{"first", "after"}));
  // A failure as the very first statement of a transaction leaves it usable.
  ASSERT_EQ(Insert(*db_, "1", "A", "dup"), kSqlDuplicateKey);
  ASSERT_EQ(Insert(*db_, "3", "C", "next"), 0);
  ASSERT_EQ(db_->Commit(), 0);
  EXPECT_EQ(Count(*other, kCountAll), 3);
}

// A failing statement after reads only, after a change, after an update
// that touched nothing, and after a table made in the transaction: the
// transaction goes on, and what it changed before the failure is kept.
TEST_P(ConnectionTest, FailureAfterReadsOrChangesKeepsWhatWasDone) {
  struct Case {
    const char* name;
    std::vector<const char*> before;  // statements before the failing one
    int32_t rows;                     // rows of the table after the commit
  } cases[] = {
      {"reads only", {"select count(*) from KVSYSTEM.KVRTEST"}, 2},
      {"a change", {"insert into KVSYSTEM.KVRTEST (K1,K2) values ('7','G')"}, 3},
      {"an update of no row", {"update KVSYSTEM.KVRTEST set NUM=1 where K1='none'"}, 2},
      {"a change after reads",
       {"select count(*) from KVSYSTEM.KVRTEST",
        "insert into KVSYSTEM.KVRTEST (K1,K2) values ('8','H')"},
       3},
      {"a table made", {"create table KVSYSTEM.KVRMADE (X integer)"}, 2},
  };
  auto other = Connect();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int cleared = db_->Execute("delete from KVSYSTEM.KVRTEST");
    ASSERT_TRUE(cleared == 0 || cleared == kSqlNoData) << db_->LastMessage();
    ASSERT_EQ(Insert(*db_, "1", "A", "a"), 0);
    ASSERT_EQ(Insert(*db_, "2", "B", "b"), 0);
    ASSERT_EQ(db_->Commit(), 0);
    for (const char* sql : c.before) {
      int rc = db_->Execute(sql);
      ASSERT_TRUE(rc == 0 || rc == kSqlNoData) << sql << ": " << db_->LastMessage();
    }
    EXPECT_EQ(db_->Execute("select * from KVSYSTEM.NOSUCHTABLE"), kSqlTableMissing);
    ASSERT_EQ(Insert(*db_, "9", "Z", "after"), 0);  // the transaction goes on
    ASSERT_EQ(db_->Commit(), 0);
    EXPECT_EQ(Count(*other, kCountAll), c.rows + 1);
    ASSERT_EQ(other->Commit(), 0);
  }
  EXPECT_EQ(db_->Execute("drop table KVSYSTEM.KVRMADE"), 0) << "the table made was kept";
}

TEST_P(ConnectionTest, CurrentSchema) {
  Connection& c = *db_;
  EXPECT_EQ(c.Execute("ALTER SESSION SET CURRENT_SCHEMA=NOSUCHSCHEMA"), kSqlSchemaMissing);
  EXPECT_EQ(c.LastMessage(), "ORA-01435: user does not exist");
  EXPECT_LT(c.Execute("ALTER SESSION SET CURRENT_SCHEMA="), 0);
  ASSERT_EQ(c.Execute("ALTER SESSION SET CURRENT_SCHEMA=KvSystem"), 0) << c.LastMessage();
  EXPECT_EQ(Insert(c, "1", "A", "x"), 0);
  EXPECT_EQ(Count(c, "select count(*) from kvrtest"), 1);
  EXPECT_EQ(Count(c, "select count(*) from KvSystem.KvrTest"), 1);
}

TEST_P(ConnectionTest, CursorAndFixedWidthOutputs) {
  Connection& c = *db_;
  ASSERT_EQ(Insert(c, "1", "A", "ABCDEFGHIJ", 7), 0);
  ASSERT_EQ(Insert(c, "2", "B", "", 0), 0);
  ASSERT_EQ(c.Execute("update KVSYSTEM.KVRTEST set NUM=NULL where K1='2'"), 0);
  int st = -1;
  auto cur = c.Open("select TXT, NUM from KVSYSTEM.KVRTEST order by K1", {}, &st);
  ASSERT_TRUE(cur) << c.LastMessage();
  char txt[5];
  int32_t num = -5;
  Out out[] = {Out::Text(txt, 4), Out::Int(&num)};
  ASSERT_EQ(cur->Fetch(out), 0);
  EXPECT_STREQ(txt, "ABCD");
  EXPECT_EQ(num, 7);
  std::snprintf(txt, sizeof txt, "keep");
  num = -5;
  ASSERT_EQ(cur->Fetch(out), 0);
  EXPECT_STREQ(txt, "keep");  // NULL leaves the fields as they were
  EXPECT_EQ(num, -5);
  EXPECT_EQ(cur->Fetch(out), kSqlNoData);
  EXPECT_EQ(cur->Close(), 0);
  EXPECT_EQ(cur->Close(), 0);
  EXPECT_FALSE(c.Open("select X from KVSYSTEM.NOSUCHTABLE", {}, &st));
  EXPECT_EQ(st, kSqlTableMissing);
}

TEST_P(ConnectionTest, Windows1252RoundTrip) {
  Connection& c = *db_;
  const std::string text =
      "Laufzeit\xFC"
      "berschreitung \x80";
  ASSERT_EQ(Insert(c, "1", "bound", text), 0);
  ASSERT_EQ(c.Execute("insert into KVSYSTEM.KVRTEST (K1,K2,TXT,NUM) values ('2','lit','"
                      "Laufzeit\xFC"
                      "berschreitung \x80',0)"),
            0)
      << c.LastMessage();
  ASSERT_EQ(c.Commit(), 0);
  EXPECT_EQ(Column(c, "select TXT from KVSYSTEM.KVRTEST order by K1"),
            (std::vector<std::string>{text, text}));
  Bind in[] = {Bind::Text(text)};
  EXPECT_EQ(Count(c, "select count(*) from KVSYSTEM.KVRTEST where TXT=:b0", in), 2);
  // The bytes Windows-1252 leaves undefined occur in Linux program names
  // (inside UTF-8 characters, "\xC5\x81" is an L with stroke); they must
  // survive too, bound and as literals.
  const std::string undefined = "prog\xC5\x81\x8D\x8F\x90\x9D";
  ASSERT_EQ(Insert(c, "3", "undef", undefined), 0) << c.LastMessage();
  ASSERT_EQ(c.Execute("update KVSYSTEM.KVRTEST set TXT='" + undefined + "x' where K1='3'"), 0)
      << c.LastMessage();
  ASSERT_EQ(c.Commit(), 0);
  EXPECT_EQ(Column(c, "select TXT from KVSYSTEM.KVRTEST where K1='3'"),
            (std::vector<std::string>{undefined + "x"}));
  if (GetParam() != Eng::Sqlite) return;
  // Other programs read the file as UTF-8.
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(dir_.File("test.db").c_str(), &raw), SQLITE_OK);
  sqlite3_stmt* s = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(raw, "select TXT from \"KVSYSTEM.KVRTEST\" where K1 <> '3'", -1, &s,
                               nullptr),
            SQLITE_OK);
  int rows = 0;
  while (sqlite3_step(s) == SQLITE_ROW) {
    ++rows;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(sqlite3_column_text(s, 0))),
              "Laufzeit\xC3\xBC"
              "berschreitung \xE2\x82\xAC");
  }
  EXPECT_EQ(rows, 2);
  sqlite3_finalize(s);
  sqlite3_close(raw);
}

TEST_P(ConnectionTest, RepeatedHostVariableBindsOneValue) {
  ASSERT_EQ(Insert(*db_, "5", "5", "5", 5), 0);
  Bind in[] = {Bind::Text("5"), Bind::Int(5)};
  EXPECT_EQ(Count(*db_,
                  "select count(*) from KVSYSTEM.KVRTEST where K1=:b0 and K2=:b0 and "
                  "TXT=:b0 and NUM=:b1",
                  in),
            1);
}

// Minimal tables for the system's own statements.
std::vector<std::string> SystemTables(Eng e) {
  std::string c = e == Eng::Postgres ? " COLLATE \"C\"" : "";
  auto v = [&](int n) { return " varchar(" + std::to_string(n) + ")" + c; };
  std::string job = "create table KVSYSTEM.KVR500JOB (JOBDA1" + v(14) + ", JOBKE2" + v(32) +
                    ", JOBURV" + v(256) + ", JOBCMD" + v(256) + ", JOBCDI" + v(256) + ", JOBPRM" +
                    v(512) + ", JOBRUS" + v(128) + ", JOBMRT integer, JOBRTY" + v(2) +
                    ", JOBPRI integer, JOBDLS integer, JOBDLT" + v(14) + ", JOBBEM" + v(256) +
                    ", JOBSCD" + v(10) + ", JOBSTS" + v(2) + ", JOBNAM" + v(64) + ", JOBUSR" +
                    v(128) + ", JOBNUM" + v(8) + ", JOBSDA" + v(14) + ", JOBEDA" + v(14) +
                    ", JOBNRT" + v(14) + ", JOBSTV integer, primary key (JOBDA1, JOBKE2))";
  std::string msg =
      "create table KVSYSTEM.KVR200MSG (MSGUID" + v(24) + " primary key, MSGTNR integer, MSGTXT" +
      v(250) + ", MSGLNK" + v(250) + ", MSGMOD" + v(50) + ", MSGSRC" + v(50) + ", MSGSCH" + v(20) +
      ", MSGCAT" + v(25) + ", MSGADR" + v(10) + ", MSGBER" + v(20) + ", MSGPRI integer, MSGTYP" +
      v(5) + ", MSGBRK" + v(5) + ", MSGVAL integer, MSGDBG" + v(1024) + ", MSGMND" + v(5) +
      ", MSGLIZ" + v(5) + ", MSGTIN" + v(14) + ", MSGSTS integer, MSGERF" + v(50) + ")";
  std::string dnl = "create table KVSYSTEM.KVRAUTODNL (DNLKEY integer, DNLUSR" + v(50) +
                    ", DNLSTA integer, DNLERR integer)";
  return {job, msg, dnl};
}

const char* Statement(std::string_view name) {
  static const StatementList kAll = StatementRegistry();
  for (const NamedStatement& s : kAll) {
    if (name == s.name) return s.text.c_str();
  }
  ADD_FAILURE() << name << " is not registered";
  return "";
}

std::string DaysBack(int days) {
  std::time_t now = std::time(nullptr);
  std::tm tm = *std::localtime(&now);
  tm.tm_mday -= days;
  tm.tm_hour = 12;
  tm.tm_isdst = -1;
  std::time_t t = std::mktime(&tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y%m%d%H%M%S", std::localtime(&t));
  return buf;
}

// The system's statements do on each engine what the controller expects.
TEST_P(ConnectionTest, SystemStatementsRun) {
  Connection& c = *db_;
  for (const std::string& ddl : SystemTables(GetParam())) ASSERT_EQ(c.Execute(ddl), 0) << ddl;
  const char* insertJob = Statement("InsertJob");
  auto insert = [&](std::string da1, std::string ke2, std::string urv, std::string rty) {
    Bind in[] = {Bind::Text(da1),   Bind::Text(ke2), Bind::Text(urv),
                 Bind::Text("cmd"), Bind::Int(0),    Bind::Text(rty)};
    return c.Execute(insertJob, in);
  };
  // Inserted against key order: the selection still gives the first key.
  ASSERT_EQ(insert("20260103000000", "C", "", "04"), 0);
  ASSERT_EQ(insert("20260102000000", "B", "ORIGIN1", "04"), 0);
  ASSERT_EQ(insert("20260101000000", "A", "", "04"), 0);
  ASSERT_EQ(insert("20260101000000", "A", "", "04"), kSqlDuplicateKey);
  ASSERT_EQ(c.Execute("update KVSYSTEM.KVR500JOB set JOBSTV=0"), 0);
  FixedText<14> da1;
  FixedText<32> ke2;
  Out out[] = {Out::Text(da1), Out::Text(ke2)};
  ASSERT_EQ(c.SelectOne(Statement("Select04"), {}, out), 0) << c.LastMessage();
  EXPECT_EQ(da1, "20260101000000");
  EXPECT_EQ(c.SelectOne(Statement("Select05"), {}, out), kSqlNoData);
  // Exclusion by origin: with A started, B's origin is held back, C is next.
  Bind run[] = {Bind::Text("01"),
                Bind::Text("p"),
                Bind::Text(""),
                Bind::Text("42"),
                Bind::Text("20260101000001"),
                Bind::Text(""),
                Bind::Int(1),
                Bind::Text("20260101000000"),
                Bind::Text("A")};
  ASSERT_EQ(c.Execute(Statement("UpdateJobRun"), run), 0);
  std::string sel04 = Statement("Select04");
  sel04.replace(sel04.find("( ' ' )"), 7, "( 'ORIGIN1' )");
  ASSERT_EQ(c.SelectOne(sel04, {}, out), 0);
  EXPECT_EQ(ke2, "C");
  Bind running[] = {Bind::Text("01")};
  int st = -1;
  auto cur = c.Open(Statement("RunningJobsCursor"), running, &st);
  ASSERT_TRUE(cur) << c.LastMessage();
  ASSERT_EQ(cur->Fetch(out), 0);
  EXPECT_EQ(ke2, "A");
  EXPECT_EQ(cur->Fetch(out), kSqlNoData);
  // Expired run type 01 rows: exactly 30 days back stays, 31 days goes.
  ASSERT_EQ(insert(DaysBack(30), "KEEP", "", "01"), 0);
  ASSERT_EQ(insert(DaysBack(31), "GONE", "", "01"), 0);
  ASSERT_EQ(insert("20010101120000", "MAP VERARBEITUNG", "", "01"), 0);
  ASSERT_EQ(c.Execute(Statement("DeleteExpiredRT01Jobs")), 0) << c.LastMessage();
  EXPECT_EQ(Count(c, "select count(*) from KVSYSTEM.KVR500JOB where JOBRTY='01'"), 2);
  EXPECT_EQ(Count(c, "select count(*) from KVSYSTEM.KVR500JOB where JOBKE2='GONE'"), 0);
  EXPECT_EQ(c.Execute(Statement("DeleteExpiredRT01Jobs")), kSqlNoData);
  // The MAP job's re-arming writes '  ' and NULLs.
  ASSERT_EQ(c.Execute("update KVSYSTEM.KVR500JOB set JOBSTS='98',JOBPRM='1',JOBSDA='x' "
                      "where JOBKE2='MAP VERARBEITUNG'"),
            0);
  Bind map[] = {Bind::Text("20010101120000"), Bind::Text("MAP VERARBEITUNG")};
  ASSERT_EQ(c.Execute(Statement("StartMAPJob"), map), 0) << c.LastMessage();
  EXPECT_EQ(c.Execute(Statement("StartMAPJob"), map), kSqlNoData);  // status now '  '
  EXPECT_EQ(
      Count(c, "select count(*) from KVSYSTEM.KVR500JOB where JOBSTS='  ' and JOBSDA is null"), 1);
  // The message insert (with a 0xFC byte and '' values) and the download count.
  ASSERT_EQ(c.Execute(Statement("MessageInsert")), 0) << c.LastMessage();
  EXPECT_EQ(c.Execute(Statement("MessageInsert")), kSqlDuplicateKey);
  EXPECT_EQ(Count(c, "select count(*) from KVSYSTEM.KVR200MSG where MSGLNK is null"), 1);
  ASSERT_EQ(c.Execute("insert into KVSYSTEM.KVRAUTODNL values (1,'x',9,0)"), 0);
  ASSERT_EQ(c.Execute("insert into KVSYSTEM.KVRAUTODNL values (2,'x',3,0)"), 0);
  ASSERT_EQ(c.Execute("insert into KVSYSTEM.KVRAUTODNL values (3,'DNL-Plan Antrag',3,0)"), 0);
  EXPECT_EQ(Count(c, Statement("CountUnfinishedDnlJobs")), 1);
  EXPECT_EQ(c.Commit(), 0);
}

INSTANTIATE_TEST_SUITE_P(Engines, ConnectionTest, ::testing::Values(Eng::Sqlite, Eng::Postgres),
                         [](const auto& info) {
                           return std::string(info.param == Eng::Sqlite ? "Sqlite" : "Postgres");
                         });

// --- Engine-specific failures -------------------------------------------

TEST(SqliteConnection, FileThatIsNoDatabase) {
  test::TempDir dir;
  dir.Write("junk.db", std::string(4096, 'x'));
  auto c = MakeConnection();
  int rc = c->Connect("kvr/pw@sqlite:" + dir.File("junk.db"));
  EXPECT_LT(rc, 0);
  EXPECT_EQ(c->LastMessage().rfind("ORA-", 0), 0u) << c->LastMessage();
  EXPECT_EQ(c->Execute("select 1"), kSqlNotConnected);
}

TEST(SqliteConnection, ReadOnlyFileRefusesChanges) {
  test::TempDir dir;
  std::string path = dir.File("ro.db");
  {
    auto c = MakeConnection();
    ASSERT_EQ(c->Connect("kvr/pw@sqlite:" + path), 0);
    ASSERT_EQ(c->Execute(kCreateTestSqlite), 0);
    ASSERT_EQ(c->Commit(), 0);
  }
  auto c = MakeConnection();
  ASSERT_EQ(c->Connect("kvr/pw@sqlite:file:" + path + "?mode=ro"), 0) << c->LastMessage();
  EXPECT_EQ(c->Execute("insert into KVSYSTEM.KVRTEST (K1,K2) values ('1','2')"), -16000);
  int32_t n = -1;
  Out out[] = {Out::Int(&n)};
  EXPECT_EQ(c->SelectOne(kCountAll, {}, out), 0) << c->LastMessage();
  EXPECT_EQ(n, 0);
}

TEST(SqliteConnection, LockHeldLongerThanBusyTimeout) {
  test::TempDir dir;
  std::string path = dir.File("lock.db");
  ConnectionOptions fast;
  fast.sqliteBusyTimeoutMs = 100;
  auto c = MakeConnection(fast);
  ASSERT_EQ(c->Connect("kvr/pw@sqlite:" + path), 0);
  ASSERT_EQ(c->Execute(kCreateTestSqlite), 0);
  ASSERT_EQ(c->Commit(), 0);
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(raw, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  EXPECT_EQ(c->Execute("insert into KVSYSTEM.KVRTEST (K1,K2) values ('1','2')"), -54);
  int32_t n = -1;
  Out out[] = {Out::Int(&n)};
  EXPECT_EQ(c->SelectOne(kCountAll, {}, out), 0);  // readers are not blocked
  sqlite3_exec(raw, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(raw);
  EXPECT_EQ(c->Execute("insert into KVSYSTEM.KVRTEST (K1,K2) values ('1','2')"), 0);
}

// The first due row of the job queue that another session holds locked (an
// editor left open) is passed over: the selection takes the next row
// rather than one whose update would wait for the editor.
TEST(PgConnection, FirstRowSelectionPassesOverLockedJobRows) {
  test::TempDir dir;
  KVR_TEST_DATABASE(db, Engine::Postgres, dir.path());
  const std::string text = db.login + "/" + db.password + "@" + db.service;
  auto editor = MakeConnection();
  auto controller = MakeConnection();
  ASSERT_EQ(editor->Connect(text), 0) << editor->LastMessage();
  ASSERT_EQ(controller->Connect(text), 0) << controller->LastMessage();
  ASSERT_EQ(editor->Execute("insert into KVSYSTEM.KVR500JOB (JOBDA1,JOBKE2,JOBRTY) values "
                            "('20260101000000','A','01'), ('20260101000000','B','01')"),
            0)
      << editor->LastMessage();
  ASSERT_EQ(editor->Commit(), 0);
  ASSERT_EQ(editor->Execute("update KVSYSTEM.KVR500JOB set JOBBEM='open' where JOBKE2='A'"), 0);
  auto first = [&controller] {
    FixedText<32> ke2;
    const Out out[] = {Out::Text(ke2)};
    int status = 0;
    auto cursor = controller->Open(
        "select JOBKE2 from KVSYSTEM.KVR500JOB where JOBRTY = '01' and ROWNUM = 1 "
        "order by JOBDA1, JOBKE2",
        {}, &status);
    if (!cursor || cursor->Fetch(out) != 0) return std::string("-");
    cursor->Close();
    return ke2.str();
  };
  EXPECT_EQ(first(), "B");
  ASSERT_EQ(controller->Commit(), 0);
  ASSERT_EQ(editor->Commit(), 0);
  EXPECT_EQ(first(), "A");
}

TEST(PgConnection, WrongPasswordGivesInvalidLogin) {
  KVR_PG_DATABASE(db);
  auto c = MakeConnection();
  const std::string wrong = "Wr0ng pass/word@x";
  EXPECT_EQ(c->Connect(db.login + "/" + wrong + "@" + db.service), kSqlInvalidLogin);
  EXPECT_EQ(c->LastMessage().find(wrong), std::string::npos);
  EXPECT_EQ(c->LastMessage().rfind("ORA-01017", 0), 0u) << c->LastMessage();
  // A URI carrying a password of its own never shows it either.
  EXPECT_LT(c->Connect("u/p@postgresql://u:UriSecret99@127.0.0.1:1/none?connect_timeout=2"), 0);
  EXPECT_EQ(c->LastMessage().find("UriSecret99"), std::string::npos);
  // The socket form reaches the same server.
  if (!db.socketService.empty()) {
    EXPECT_EQ(c->Connect(db.socketConnectText()), 0) << c->LastMessage();
    EXPECT_EQ(c->BackendName(), "postgres");
  }
}

// The current schema is a setting of the session: a commit that fails and
// rolls back the transaction in which it was switched leaves it switched.
TEST(PgConnection, FailedCommitKeepsTheCurrentSchema) {
  KVR_PG_DATABASE(db);
  std::string error;
  ASSERT_TRUE(
      test::PgExec(db.name,
                   "create schema kvsystem; create schema other;"
                   "create table kvsystem.kvrtest (k1 varchar(14), k2 varchar(32), txt varchar(40),"
                   " num integer, primary key (k1, k2));"
                   "create table other.kvrtest (k1 varchar(14), k2 varchar(32), txt varchar(40),"
                   " num integer, primary key (k1, k2));"
                   "create function kvsystem.refuse_late() returns trigger language plpgsql as"
                   " 'begin raise exception ''refused at commit''; end';"
                   "create constraint trigger refuse_late after insert on kvsystem.kvrtest"
                   " deferrable initially deferred for each row when (new.txt = 'late')"
                   " execute function kvsystem.refuse_late()",
                   &error))
      << error;
  auto c = MakeConnection();
  ASSERT_EQ(c->Connect(db.connectText()), 0) << c->LastMessage();
  ASSERT_EQ(c->Execute("ALTER SESSION SET CURRENT_SCHEMA=KVSYSTEM"), 0);
  ASSERT_EQ(c->Commit(), 0);
  ASSERT_EQ(c->Execute("insert into KVRTEST (K1,K2,TXT) values ('1','A','late')"), 0);
  ASSERT_EQ(c->Execute("ALTER SESSION SET CURRENT_SCHEMA=OTHER"), 0);
  EXPECT_LT(c->Commit(), 0);
  ASSERT_EQ(c->Execute("insert into KVRTEST (K1,K2,TXT) values ('2','B','x')"), 0)
      << c->LastMessage();
  ASSERT_EQ(c->Commit(), 0);
  int32_t n = -1;
  Out out[] = {Out::Int(&n)};
  EXPECT_EQ(c->SelectOne("select count(*) from OTHER.KVRTEST", {}, out), 0);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(c->SelectOne("select count(*) from KVSYSTEM.KVRTEST", {}, out), 0);
  EXPECT_EQ(n, 0);
}

TEST(PgConnection, LostConnectionAnswersNotConnectedUntilReconnect) {
  test::PrivatePgCluster cluster;
  if (!cluster.Init()) KVR_PG_SKIP_OR_FAIL(cluster.error());
  ASSERT_TRUE(cluster.CreateDatabase("lost")) << cluster.error();
  auto c = MakeConnection();
  ASSERT_EQ(c->Connect(cluster.connectText("lost")), 0) << c->LastMessage();
  ASSERT_EQ(c->Execute("create schema kvsystem"), 0);
  ASSERT_EQ(c->Execute(kCreateTestPg), 0);
  ASSERT_EQ(c->Commit(), 0);
  ASSERT_EQ(c->Execute("insert into KVSYSTEM.KVRTEST (K1,K2) values ('1','2')"), 0);
  ASSERT_TRUE(cluster.Stop()) << cluster.error();
  EXPECT_EQ(c->Execute("insert into KVSYSTEM.KVRTEST (K1,K2) values ('3','4')"), kSqlNotConnected);
  EXPECT_EQ(c->LastMessage(), "ORA-03114: not connected to ORACLE");
  EXPECT_EQ(c->Commit(), kSqlNotConnected);
  int st = 0;
  EXPECT_FALSE(c->Open(kCountAll, {}, &st));
  EXPECT_EQ(st, kSqlNotConnected);
  ASSERT_TRUE(cluster.Start()) << cluster.error();
  int32_t n = -1;
  Out out[] = {Out::Int(&n)};
  EXPECT_EQ(c->SelectOne(kCountAll, {}, out), kSqlNotConnected);  // still until Connect
  ASSERT_EQ(c->Connect(cluster.connectText("lost")), 0) << c->LastMessage();
  EXPECT_EQ(c->SelectOne(kCountAll, {}, out), 0);
  EXPECT_EQ(n, 0);  // the uncommitted insert died with the old session
  // With the server gone, connecting fails with a code and returns.
  ASSERT_TRUE(cluster.Stop());
  EXPECT_EQ(c->Connect(cluster.connectText("lost")), kSqlCannotConnect);
}

}  // namespace
}  // namespace kvr
