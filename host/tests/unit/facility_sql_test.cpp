/*
 * Runs the program's database layer against a real SQLite file in a temporary folder. Each test
 * gets its own folder and an SqlDatabases object already loaded for the window "main", and talks
 * to it through execute, select and select_lists. The tests cover how scripts, placeholders and
 * values are handled, which statements are refused, and how windows share the one connection. The
 * compact list form is checked against the plain records form, and its deflated form against the
 * text it was made from.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "shell/facilities/sql.h"
#include "inflated.h"

namespace zemro {
namespace {

namespace fs = std::filesystem;
using shell::CommandReply;

class SqlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name together keep tests that run at the same time out of each other's
    // database.
    folder = fs::temp_directory_path() / ("zemro-sql-" + std::to_string(::getpid()) + "-" +
                                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A folder left by an earlier run under the same process id would bring its old tables along.
    fs::remove_all(folder);
    dbs = std::make_unique<SqlDatabases>(folder);
    // A successful load answers with the URL it was given. A failure here is fatal, so the test
    // body does not run without a database.
    ASSERT_EQ(dbs->load(kDatabaseUrl, "main").value, kDatabaseUrl);
  }
  void TearDown() override {
    // The object that uses the files goes before the files do.
    dbs.reset();
    fs::remove_all(folder);
  }

  // Runs a script that must succeed and returns its reply value. A failure is recorded but does
  // not stop the test; the SQL is cut to 120 characters to keep the message readable.
  Json exec(const std::string& sql, Json values = Json::array()) {
    CommandReply r = dbs->execute(kDatabaseUrl, sql, values);
    EXPECT_FALSE(r.is_error()) << sql.substr(0, 120) << ": " << r.error;
    return r.value;
  }
  // The counterpart for scripts that must fail. An error that is not a string is returned as JSON
  // text, so callers can compare or search it either way.
  std::string exec_error(const std::string& sql, Json values = Json::array()) {
    CommandReply r = dbs->execute(kDatabaseUrl, sql, values);
    EXPECT_TRUE(r.is_error()) << sql.substr(0, 120);
    return r.error.is_string() ? r.error.get<std::string>() : r.error.dump();
  }
  // Answers a list with one object per row, keyed by column name.
  Json rows(const std::string& sql, Json values = Json::array()) {
    CommandReply r = dbs->select(kDatabaseUrl, sql, values);
    EXPECT_FALSE(r.is_error()) << sql.substr(0, 120) << ": " << r.error;
    return r.value;
  }

  fs::path folder;
  std::unique_ptr<SqlDatabases> dbs;
};

TEST_F(SqlTest, OpensOnlyTheProgramsOwnDatabase) {
  EXPECT_TRUE(fs::exists(folder / "zemro.db"));
  // The URL has to match as a whole: other names, paths that lead back to the same file, a memory
  // database, a missing prefix and different case are all refused.
  for (const char* url : {"sqlite:other.db", "sqlite:../zemro.db", "sqlite:/tmp/zemro.db", "sqlite:zemro.db/../x.db",
                          "sqlite::memory:", "zemro.db", "sqlite:ZEMRO.db", ""}) {
    CommandReply r = dbs->load(url, "main");
    EXPECT_TRUE(r.is_error()) << url;
  }
  // A refused load must not have created the file on the way.
  EXPECT_FALSE(fs::exists(folder / "other.db"));
  // Execute does not open a database by itself; the URL must have been loaded.
  EXPECT_TRUE(dbs->execute("sqlite:other.db", "SELECT 1", Json::array()).is_error());
}

TEST_F(SqlTest, RunsScriptsWithPlaceholdersNumberedAcrossStatements) {
  // The trigger's body has semicolons of its own, so a script cannot be cut into statements at
  // every semicolon.
  exec("CREATE TABLE t (id TEXT PRIMARY KEY, n INTEGER, r REAL, b BLOB, j TEXT);"
       "CREATE TABLE log (what TEXT);"
       "CREATE TRIGGER t_ins AFTER INSERT ON t BEGIN INSERT INTO log VALUES ('ins'); INSERT INTO log VALUES ('x'); END;");
  // The numbers run over the whole script, not per statement: both inserts take 7 from $2, and the
  // second one takes "b", 2.5 and the object from $3 to $5.
  Json out = exec("INSERT INTO t (id, n) VALUES ($1, $2);\n INSERT INTO t (id, n, r, j) VALUES ($3, $2, $4, $5);",
                  {"a", 7, "b", 2.5, Json{{"k", {1, 2}}}});
  // Trigger rows are not counted; the last statement's row id is reported.
  EXPECT_EQ(out["rowsAffected"], 2);
  // The id belongs to row "b" in t. By then the triggers have put four rows into log, so an id
  // taken from there would be higher.
  EXPECT_EQ(out["lastInsertId"], 2);
  // Two inserts, each firing a trigger that writes two rows.
  EXPECT_EQ(rows("SELECT count(*) AS c FROM log")[0]["c"], 4);

  // Statements after DML that change nothing add nothing.
  out = exec("UPDATE t SET n = n + 1 WHERE id = ?; CREATE TABLE other (x); SELECT * FROM t;", {"a"});
  // SQLite's change counter keeps its value after a statement that is not an insert, update or
  // delete. Adding it up after each of the three statements would give 3 instead of 1.
  EXPECT_EQ(out["rowsAffected"], 1);

  exec("UPDATE t SET b = x'00ff41' WHERE id = 'a'");
  Json got = rows("SELECT id, n, r, b, j, NULL AS z FROM t ORDER BY id");
  ASSERT_EQ(got.size(), 2u);
  // The 7 inserted above was raised by one. A blob comes back as a list of byte values, x'00ff41'
  // as 0, 255, 65, and columns never set come back as null.
  EXPECT_EQ(got[0], (Json{{"id", "a"}, {"n", 8}, {"r", nullptr}, {"b", {0, 255, 65}}, {"j", nullptr}, {"z", nullptr}}));
  EXPECT_EQ(got[1]["r"], 2.5);
  // A list or object is bound as its compact JSON text and stays text in the records form.
  EXPECT_EQ(got[1]["j"], "{\"k\":[1,2]}");
  // Booleans are bound as 0 and 1; a repeated placeholder takes the same value.
  EXPECT_EQ(rows("SELECT $1 AS a, $2 AS b, $1 AS c", {true, false}), (Json{{{"a", 1}, {"b", 0}, {"c", 1}}}));
}

TEST_F(SqlTest, ReportsBadInputWithTheDatabasesText) {
  exec("CREATE TABLE t (id TEXT PRIMARY KEY)");
  EXPECT_EQ(exec_error("SELECT * FROM missing"), "no such table: missing");
  // The second insert repeats the value of the first and breaks the primary key. The first one has
  // taken effect by then, so the row "a" stays; the last query of this test leaves it out for that
  // reason.
  EXPECT_EQ(exec_error("INSERT INTO t VALUES ($1); INSERT INTO t VALUES ($1)", {"a"}),
            "UNIQUE constraint failed: t.id");
  // One value is given but the statement asks for the second, which is reported instead of being
  // bound as NULL.
  EXPECT_NE(exec_error("INSERT INTO t VALUES ($2)", {"a"}).find("no value for placeholder $2"), std::string::npos);
  EXPECT_NE(exec_error("INSERT INTO t VALUES (:name)", {"a"}).find("unsupported placeholder :name"),
            std::string::npos);
  EXPECT_EQ(exec_error("ALTER TABLE t ADD COLUMN id TEXT"), "duplicate column name: id");
  // The values must be a list; anything else is an error even when the statement needs none.
  EXPECT_TRUE(dbs->execute(kDatabaseUrl, "SELECT 1", Json("not a list")).is_error());
  // Invalid UTF-8 in a text column comes back with replacement characters.
  exec("INSERT INTO t VALUES (CAST(x'61ff62' AS TEXT))");
  // The byte ff becomes one U+FFFD, written EF BF BD. The literal is split before the b, which
  // would otherwise be read as another hex digit of the escape.
  EXPECT_EQ(rows("SELECT id FROM t WHERE id <> 'a'"), (Json{{{"id", "a\xEF\xBF\xBD" "b"}}}));
}

// The compact form carries exactly the values of the records form, in column order.
TEST_F(SqlTest, ListsHoldTheRecordsValuesInColumnOrder) {
  // Column v has no declared type, so SQLite keeps each value as the type it was inserted with.
  exec("CREATE TABLE t (k INTEGER PRIMARY KEY, v)");
  struct Case {
    const char* name;
    std::string insert;  // the SQL value stored in v
  };
  // The integer lies just beyond 2^53 = 9007199254740992 in size, so a detour through a double
  // would change it. The value 9e999 overflows to infinity, which JSON cannot express.
  const std::vector<Case> cases = {
      {"integer", "-9007199254740993"},
      {"real", "2.5e-7"},
      {"whole real", "3.0"},
      {"infinite real", "9e999"},
      {"null", "NULL"},
      {"plain text", "'plain'"},
      {"escapes", "'quote \" back \\ tab ' || char(9) || ' line ' || char(10) || char(13) || char(8) || char(12)"},
      {"control and NUL", "'a' || char(1) || char(0) || char(31) || 'b'"},
      {"non-ASCII", "'Grüße 你好 \xF0\x9F\x99\x82 ' || char(8232)"},
      {"invalid UTF-8", "CAST(x'61ff62e282' AS TEXT)"},
      {"blob", "x'00ff41'"},
      {"empty text", "''"},
  };
  // The index is the key, so ordering by k lines the rows up with the cases.
  for (size_t i = 0; i < cases.size(); ++i) exec("INSERT INTO t VALUES (" + std::to_string(i) + ", " + cases[i].insert + ")");
  // The second column's name contains quotes, so names have to be escaped as well as values.
  const std::string query = "SELECT v, k AS \"odd \"\"name\"\"\", typeof(v) AS type FROM t ORDER BY k";
  Json records = rows(query);
  CommandReply lists = dbs->select_lists(kDatabaseUrl, query, Json::array());
  // This reply carries finished JSON text rather than a value, so the test has to parse it.
  ASSERT_EQ(lists.kind, CommandReply::Kind::Encoded);
  Json got = Json::parse(lists.text);  // throws on anything that is not JSON
  ASSERT_EQ(got["columns"], (Json{"v", "odd \"name\"", "type"}));
  ASSERT_EQ(got["rows"].size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    const Json& row = got["rows"][i];
    ASSERT_EQ(row.size(), 3u) << cases[i].name;
    EXPECT_EQ(row[0], records[i]["v"]) << cases[i].name;
    EXPECT_EQ(row[1], records[i]["odd \"name\""]) << cases[i].name;
  }
  // These fixed values catch a mistake that both forms would make alike.
  EXPECT_EQ(got["rows"][1][0], 2.5e-7);
  EXPECT_EQ(got["rows"][3][0], nullptr);
  // The stray ff gives one replacement character, and the cut-off sequence e2 82 gives one as a
  // whole, not one per byte.
  EXPECT_EQ(got["rows"][9][0], "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
}

// The names must come from the statement itself, since there is no first row to take them from.
TEST_F(SqlTest, ListsOfNoRowsStillNameTheColumns) {
  exec("CREATE TABLE t (a, b)");
  Json got = Json::parse(dbs->select_lists(kDatabaseUrl, "SELECT a, b FROM t", Json::array()).text);
  EXPECT_EQ(got, (Json{{"columns", {"a", "b"}}, {"rows", Json::array()}}));
  // A statement without columns names none; values are bound as in the records form.
  got = Json::parse(dbs->select_lists(kDatabaseUrl, "INSERT INTO t VALUES ($1, 2)", Json{"x"}).text);
  // The insert still runs, although it is sent as a query: the next one finds its row.
  EXPECT_EQ(got, (Json{{"columns", Json::array()}, {"rows", Json::array()}}));
  got = Json::parse(dbs->select_lists(kDatabaseUrl, "SELECT b, a FROM t WHERE a = $1", Json{"x"}).text);
  EXPECT_EQ(got, (Json{{"columns", {"b", "a"}}, {"rows", {{2, "x"}}}}));
  EXPECT_TRUE(dbs->select_lists(kDatabaseUrl, "SELECT * FROM missing", Json::array()).is_error());
}

// In a column named by the caller, text that holds a JSON list is answered as a list. Text that
// does not qualify comes back as plain text, so a bad value does not spoil the reply.
TEST_F(SqlTest, ListColumnsCarryStoredListsAsLists) {
  exec("CREATE TABLE t (k INTEGER PRIMARY KEY, v, w)");
  // Nine levels, one more than the deepest list that is still passed on as a list.
  std::string deep = std::string(9, '[') + std::string(9, ']');
  struct Case {
    const char* name;
    std::string stored;
    Json expected;  // what the list column answers
  };
  // To qualify, the whole text must be one valid list without spaces around it, at most eight
  // levels deep. Objects, quoted JSON, broken lists and two lists in a row stay text, and so does
  // a list with invalid UTF-8 inside.
  const std::vector<Case> cases = {
      {"list", R"(["a", "Grüße", 1, {"b": [2]}])", Json{"a", "Grüße", 1, {{"b", {2}}}}},
      {"empty list", "[]", Json::array()},
      {"nested within the limit", std::string(8, '[') + std::string(8, ']'), Json::parse(std::string(8, '[') + std::string(8, ']'))},
      {"nested too deep", deep, deep},
      {"broken", "[1", "[1"},
      {"two lists", "[1],[2]", "[1],[2]"},
      {"object", R"({"a":1})", R"({"a":1})"},
      {"JSON text", R"("[1]")", R"("[1]")"},
      {"spaces around", " [1] ", " [1] "},
      {"invalid UTF-8 inside", "[\"a\xff\"]", "[\"a\xEF\xBF\xBD\"]"},
      {"number", "", 7},
      {"null", "", nullptr},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    // The last two cases store a real number and a real NULL; all others store their text.
    Json value = c.expected.is_number() ? Json(7) : c.expected.is_null() && c.stored.empty() ? Json(nullptr) : Json(c.stored);
    // Using $2 twice puts the same value into v and w, so w shows what v would look like without
    // the list treatment.
    exec("INSERT INTO t VALUES ($1, $2, $2)", Json{int(i), value});
  }
  // The stored bytes as they are, invalid UTF-8 included.
  exec("UPDATE t SET v = CAST(x'5b2261ff225d' AS TEXT), w = CAST(x'5b2261ff225d' AS TEXT) WHERE k = 9");
  // Only v is named as a list column.
  Json got = Json::parse(dbs->select_lists(kDatabaseUrl, "SELECT v, w FROM t ORDER BY k", Json::array(), {"v"}).text);
  ASSERT_EQ(got["rows"].size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(got["rows"][i][0], cases[i].expected) << cases[i].name;
    // Other columns carry the same value as text.
    if (cases[i].expected.is_array()) EXPECT_EQ(got["rows"][i][1], cases[i].stored) << cases[i].name;
  }
}

TEST_F(SqlTest, DeflatedListsInflateToTheSameText) {
  // Each row gets 80 random hex digits, so 3000 rows make well over 240,000 characters of text.
  exec("CREATE TABLE t (k INTEGER PRIMARY KEY, v TEXT)");
  // Far larger than the first guess at the compressed size, and hard to compress.
  exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
       "INSERT INTO t SELECT i, hex(randomblob(40)) || ' Grüße ' || char(10) FROM n");
  // The second query matches no row, which covers a very short text as well.
  for (const char* query : {"SELECT * FROM t ORDER BY k", "SELECT * FROM t WHERE k < 0"}) {
    CommandReply lists = dbs->select_lists(kDatabaseUrl, query, Json::array());
    ASSERT_EQ(lists.kind, CommandReply::Kind::Encoded) << query;
    CommandReply packed = deflated(lists);
    ASSERT_EQ(packed.kind, CommandReply::Kind::Bytes) << query;
    // The inflated bytes are compared with the text itself, not with its parsed value.
    EXPECT_EQ(inflated(packed.bytes), lists.text) << query;
  }
  // Anything but text written as JSON goes out as it is.
  CommandReply failed = deflated(dbs->select_lists(kDatabaseUrl, "SELECT * FROM missing", Json::array()));
  ASSERT_TRUE(failed.is_error());
  EXPECT_NE(failed.error.get<std::string>().find("missing"), std::string::npos);
  // A plain value is returned untouched and stays readable as JSON.
  EXPECT_EQ(deflated(CommandReply::ok(Json{1, 2})).value, (Json{1, 2}));
}

TEST_F(SqlTest, FailedScriptLeavesNoTransactionOpen) {
  exec("CREATE TABLE t (id TEXT PRIMARY KEY, n INTEGER NOT NULL)");
  exec("INSERT INTO t VALUES ('keep', 1)");
  // The NULL breaks the script after the DELETE and before the COMMIT. Without a rollback, the
  // next query on the same connection would find "new" and miss "keep".
  exec_error("BEGIN IMMEDIATE; DELETE FROM t; INSERT INTO t VALUES ('new', 1); INSERT INTO t VALUES ('bad', NULL); COMMIT;");
  EXPECT_EQ(rows("SELECT id FROM t"), (Json{{{"id", "keep"}}}));
  // The connection is back in autocommit: a new transaction can begin and commit.
  exec("BEGIN IMMEDIATE; INSERT INTO t VALUES ('b', 2); COMMIT;");
  EXPECT_EQ(rows("SELECT count(*) AS c FROM t")[0]["c"], 2);
  // The rollback check of the front end works on the shared connection.
  EXPECT_TRUE(dbs->execute(kDatabaseUrl, "ROLLBACK", Json::array()).is_error());
  exec("BEGIN IMMEDIATE; ROLLBACK");
}

TEST_F(SqlTest, ReachesNoFileButItsOwn) {
  exec("CREATE TABLE t (x); INSERT INTO t VALUES (1)");
  // A sibling of the database's folder, made empty, so that whatever turns up in it was written by
  // the SQL under test.
  fs::path outside = folder.parent_path() / (folder.filename().string() + "-outside");
  fs::remove_all(outside);
  fs::create_directories(outside);
  const std::string target = (outside / "x.db").string();
  struct Case {
    const char* name;
    std::string sql;
  } cases[] = {
      {"attach", "ATTACH DATABASE '" + target + "' AS o"},
      {"attach through a value", "ATTACH $1 AS o"},
      {"attach a memory database", "ATTACH ':memory:' AS m"},
      {"attach then write", "ATTACH '" + target + "' AS o; CREATE TABLE o.y (z)"},
      {"vacuum into", "VACUUM INTO '" + target + "'"},
      {"vacuum into through a value", "VACUUM INTO $1"},
      {"detach", "DETACH DATABASE main"},
      {"load an extension", "SELECT load_extension('" + target + "')"},
  };
  for (const auto& c : cases) {
    // In these cases the path arrives as a bound value, where a look at the SQL text alone would
    // not find it.
    bool binds = c.sql.find("$1") != std::string::npos;
    CommandReply r = dbs->execute(kDatabaseUrl, c.sql, binds ? Json{target} : Json::array());
    EXPECT_TRUE(r.is_error()) << c.name;
    EXPECT_FALSE(fs::exists(target)) << c.name;
  }
  // Also catches files under another name than the target.
  EXPECT_TRUE(fs::is_empty(outside));
  // The own database still works.
  exec("INSERT INTO t VALUES (2)");
  EXPECT_EQ(rows("SELECT x FROM t ORDER BY x"), (Json{{{"x", 1}}, {{"x", 2}}}));
  // TearDown removes only the database's own folder.
  fs::remove_all(outside);
}

// SQLite normally leaves foreign keys off on a new connection, so the layer has to switch them on
// when it opens one.
TEST_F(SqlTest, ForeignKeysAreOn) {
  exec("CREATE TABLE p (id TEXT PRIMARY KEY); CREATE TABLE c (pid TEXT REFERENCES p(id) ON DELETE CASCADE)");
  EXPECT_EQ(rows("PRAGMA foreign_keys")[0]["foreign_keys"], 1);
  EXPECT_EQ(exec_error("INSERT INTO c VALUES ('nope')"), "FOREIGN KEY constraint failed");
  // Deleting the parent must take the child row with it through ON DELETE CASCADE.
  exec("INSERT INTO p VALUES ('a'); INSERT INTO c VALUES ('a'); DELETE FROM p;");
  EXPECT_EQ(rows("SELECT count(*) AS n FROM c")[0]["n"], 0);
}

TEST_F(SqlTest, BindsUpTo32766ValuesInOneStatement) {
  // SELECT ? AS s WHERE 1 IN (?, ..., ?): the first value is n, the others 1.
  auto statement = [](int n) {
    // Two placeholders are written out and the loop adds the rest: for n = 3 it runs once and
    // gives SELECT ? AS s WHERE 1 IN (?,?).
    std::string sql = "SELECT ? AS s WHERE 1 IN (?";
    for (int i = 3; i <= n; ++i) sql += ",?";
    return sql + ")";
  };
  auto values = [](int n) {
    Json v = Json::array({n});
    for (int i = 2; i <= n; ++i) v.push_back(1);
    return v;
  };
  // Getting the first value back shows that the row matched and that the numbering held up to the
  // limit.
  EXPECT_EQ(rows(statement(kMaxBoundValues), values(kMaxBoundValues)), (Json{{{"s", kMaxBoundValues}}}));
  CommandReply over = dbs->select(kDatabaseUrl, statement(kMaxBoundValues + 1), values(kMaxBoundValues + 1));
  ASSERT_TRUE(over.is_error());
  EXPECT_EQ(over.error, "too many SQL variables");
}

// A window holds the database from its load to its close, and the connection lasts as long as one
// window still holds it.
TEST_F(SqlTest, OneConnectionSharedByWindowsUntilTheLastLetsGo) {
  exec("CREATE TABLE t (n INTEGER)");
  ASSERT_FALSE(dbs->load(kDatabaseUrl, "win-1").is_error());
  // Calls from many threads run one at a time on the one connection: each script's
  // transaction stays whole.
  std::vector<std::thread> threads;
  // 8 threads times 5 scripts times 2 rows make the 80 counted below. If two scripts interleaved,
  // the second BEGIN would fail inside the open transaction.
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([this] {
      for (int k = 0; k < 5; ++k) {
        auto r = dbs->execute(kDatabaseUrl, "BEGIN; INSERT INTO t VALUES (1); INSERT INTO t VALUES (2); COMMIT;",
                              Json::array());
        EXPECT_FALSE(r.is_error()) << r.error;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(rows("SELECT count(*) AS c FROM t")[0]["c"], 80);

  // Close answers whether this window held the database, so the repeated close by main further
  // down gives false and leaves win-1's hold alone.
  EXPECT_EQ(dbs->close(kDatabaseUrl, "main").value, true);
  EXPECT_FALSE(dbs->execute(kDatabaseUrl, "SELECT 1", Json::array()).is_error());  // win-1 still holds it
  EXPECT_EQ(dbs->close(kDatabaseUrl, "main").value, false);
  EXPECT_EQ(dbs->close(kDatabaseUrl, "win-1").value, true);
  EXPECT_TRUE(dbs->execute(kDatabaseUrl, "SELECT 1", Json::array()).is_error());
  // Loading again reopens the same file.
  ASSERT_FALSE(dbs->load(kDatabaseUrl, "main").is_error());
  EXPECT_EQ(rows("SELECT count(*) AS c FROM t")[0]["c"], 80);
}

}  // namespace
}  // namespace zemro
