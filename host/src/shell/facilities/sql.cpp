/*
 * Runs the pages' SQL against the program's one SQLite file and answers in JSON. A command goes
 * from sql_facility to a pool task, then to SqlDatabases, where `run` does the work behind
 * execute, select and select_lists. Windows share one connection, which opens with the first load
 * and closes when the last holding window lets go; a query before load fails. One mutex guards the
 * map of connections, and each connection has its own, held for a whole query text. Rows become
 * either a tree of records or, through ListWriter, JSON text written directly.
 */
#include "shell/facilities/sql.h"

#include <sqlite3.h>

#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <vector>

#include "shell/facilities/facilities.h"
#include "shell/ipc.h"
#include "shell/private_data.h"

namespace zemro {

namespace {

using shell::CommandReply;

// The value list's index for a placeholder: "$N", "?N", ":N" and "@N" take the
// N-th value (counted from 1 across the whole text); a bare "?" takes the next one.
bool placeholder_index(const char* name, size_t& anonymous, size_t& index, std::string& error) {
  // SQLite reports no name for a bare "?". The counter belongs to `run` and lives across
  // statements, so in "INSERT INTO t VALUES (?, ?); DELETE FROM u WHERE id = ?" the last one takes
  // index 2, the third value.
  if (!name) {
    index = anonymous++;
    return true;
  }
  std::string text(name);
  bool digits = text.size() > 1;
  for (size_t i = 1; i < text.size(); ++i) digits = digits && std::isdigit(static_cast<unsigned char>(text[i]));
  // At most six digits pass, so stoul cannot overflow: "$3" gives index 2 and "$999999" gives
  // 999998. "$0" is refused because counting starts at 1, and ":name" because it holds no number.
  if (!digits || text.size() > 7 || std::stoul(text.substr(1)) == 0) {
    error = "unsupported placeholder " + text + ": use $1, $2, ...";
    return false;
  }
  index = std::stoul(text.substr(1)) - 1;
  return true;
}

int bind_value(sqlite3_stmt* stmt, int slot, const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      return sqlite3_bind_null(stmt, slot);
    case Json::value_t::boolean:
      return sqlite3_bind_int(stmt, slot, value.get<bool>() ? 1 : 0);
    case Json::value_t::number_integer:
      return sqlite3_bind_int64(stmt, slot, value.get<int64_t>());
    case Json::value_t::number_unsigned: {
      uint64_t u = value.get<uint64_t>();
      // SQLite integers are signed 64-bit. 9223372036854775807 still binds exactly; one more is
      // bound as a double and may lose its last digits.
      if (u <= uint64_t(std::numeric_limits<int64_t>::max())) return sqlite3_bind_int64(stmt, slot, int64_t(u));
      return sqlite3_bind_double(stmt, slot, double(u));
    }
    case Json::value_t::number_float:
      return sqlite3_bind_double(stmt, slot, value.get<double>());
    case Json::value_t::string: {
      const auto& s = value.get_ref<const std::string&>();
      // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the binding does not
      // depend on how long the value lives. Below it is essential, as `text` is gone on return.
      return sqlite3_bind_text64(stmt, slot, s.data(), s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    }
    // Arrays and objects are stored as their JSON text. Such a list can come back as a list
    // through append_json_list.
    default: {
      std::string text = value.dump();
      return sqlite3_bind_text64(stmt, slot, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    }
  }
}

Json column_value(sqlite3_stmt* stmt, int column) {
  switch (sqlite3_column_type(stmt, column)) {
    case SQLITE_INTEGER:
      return Json(int64_t(sqlite3_column_int64(stmt, column)));
    case SQLITE_FLOAT: {
      double d = sqlite3_column_double(stmt, column);
      // JSON has no infinity or NaN, so these become null; append_column does the same.
      return std::isfinite(d) ? Json(d) : Json(nullptr);
    }
    case SQLITE_TEXT: {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
      // The text is fetched before its length, since fetching may convert the value and change its
      // byte count. The explicit length also keeps zero bytes inside the text.
      return Json(utf8_lossy(std::string(text ? text : "", size_t(sqlite3_column_bytes(stmt, column)))));
    }
    case SQLITE_BLOB: {
      const auto* data = static_cast<const uint8_t*>(sqlite3_column_blob(stmt, column));
      // A blob becomes a list of numbers from 0 to 255, one for each byte.
      Json bytes = Json::array();
      for (int i = 0, n = sqlite3_column_bytes(stmt, column); i < n; ++i) bytes.push_back(data[i]);
      return bytes;
    }
    default:
      return Json(nullptr);
  }
}

// Appends the text as a JSON string; invalid UTF-8 is repaired as everywhere
// (`utf8_lossy`). Runs of plain characters are copied whole.
void append_json_text(std::string& out, std::string_view text) {
  std::string repaired;
  if (!is_valid_utf8(text)) {
    // `text` is pointed at the repaired copy, so `repaired` has to live until the end of the
    // function.
    repaired = utf8_lossy(text);
    text = repaired;
  }
  static const char* const kHex = "0123456789abcdef";
  out += '"';
  // Start of the run not yet copied. For a"b the loop stops at i = 1, copies "a", sets `plain` to
  // 2 and writes the escaped quote; the append after the loop brings the "b".
  size_t plain = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.data() + plain, i - plain);
    plain = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
  }
  out.append(text.data() + plain, text.size() - plain);
  out += '"';
}

// One column of the current row as JSON text, with the values `column_value` gives.
void append_column(std::string& out, sqlite3_stmt* stmt, int column) {
  // Large enough for each number written here: a 64-bit integer takes at most 20 characters and
  // the shortest form of a double at most 24. to_chars also ignores the locale, so the decimal
  // mark stays a point.
  char number[32];
  switch (sqlite3_column_type(stmt, column)) {
    case SQLITE_INTEGER: {
      auto end = std::to_chars(number, number + sizeof number, sqlite3_column_int64(stmt, column)).ptr;
      out.append(number, end);
      return;
    }
    case SQLITE_FLOAT: {
      double d = sqlite3_column_double(stmt, column);
      // Leaves the switch, so the value is written as null at the end.
      if (!std::isfinite(d)) break;
      auto end = std::to_chars(number, number + sizeof number, d).ptr;
      out.append(number, end);
      return;
    }
    case SQLITE_TEXT: {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
      append_json_text(out, std::string_view(text ? text : "", size_t(sqlite3_column_bytes(stmt, column))));
      return;
    }
    case SQLITE_BLOB: {
      const auto* data = static_cast<const uint8_t*>(sqlite3_column_blob(stmt, column));
      out += '[';
      for (int i = 0, n = sqlite3_column_bytes(stmt, column); i < n; ++i) {
        if (i > 0) out += ',';
        auto end = std::to_chars(number, number + sizeof number, unsigned(data[i])).ptr;
        out.append(number, end);
      }
      out += ']';
      return;
    }
    default:
      break;
  }
  out += "null";
}

// Nesting allowed in a list written as it is: deeper ones stay text, so that
// no stored value can make the page's reading of the whole answer fail.
constexpr int kMaxListDepth = 8;

// Appends a text column that holds a JSON list as that list rather than as text;
// false (nothing appended) for anything else.
bool append_json_list(std::string& out, sqlite3_stmt* stmt, int column) {
  if (sqlite3_column_type(stmt, column) != SQLITE_TEXT) return false;
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
  std::string_view text(data ? data : "", size_t(sqlite3_column_bytes(stmt, column)));
  // A cheap look at both ends spares most texts the parse. Nothing is trimmed, so a list with a
  // space before its bracket stays text.
  if (text.size() < 2 || text.front() != '[' || text.back() != ']') return false;
  // Json::accept makes sure that the raw copy cannot break the answer around it. It also turns
  // down invalid UTF-8, which then goes through append_column and is repaired there.
  if (!shell::is_nested_within(text, kMaxListDepth) || !Json::accept(text)) return false;
  out.append(text);
  return true;
}

// Writes {"columns": [...], "rows": [[...], ...]} as it steps: without a value
// tree for every row, a read of many rows costs a fraction of the records form.
class ListWriter {
 public:
  // Only a reference is kept, so the set must outlive the writer; `run` passes its own parameter,
  // which does.
  explicit ListWriter(const std::set<std::string>& list_columns) : list_columns_(list_columns) {}

  // Runs once for each statement that has result columns, before its first row. Names and list
  // flags start afresh but `rows_` stays, so with several such statements the answer carries the
  // last one's names and the rows of all.
  void name_columns(sqlite3_stmt* stmt, int columns) {
    names_.clear();
    lists_.assign(size_t(columns), false);
    for (int c = 0; c < columns; ++c) {
      if (c > 0) names_ += ',';
      const char* name = sqlite3_column_name(stmt, c);
      append_json_text(names_, name ? name : "");
      lists_[size_t(c)] = list_columns_.count(name ? name : "") > 0;
    }
  }

  void add_row(sqlite3_stmt* stmt, int columns) {
    rows_ += rows_.empty() ? "[" : ",[";
    for (int c = 0; c < columns; ++c) {
      if (c > 0) rows_ += ',';
      // When the value is no acceptable list nothing has been appended, so append_column can still
      // write it. In a listed column the text [1,2] comes out as [1,2], elsewhere as "[1,2]".
      if (lists_[size_t(c)] && append_json_list(rows_, stmt, c)) continue;
      append_column(rows_, stmt, c);
    }
    rows_ += ']';
  }

  // For columns a and b and one row this gives {"columns":["a","b"],"rows":[[1,"x"]]}. Without any
  // result columns both lists are empty.
  std::string finish() { return R"({"columns":[)" + names_ + R"(],"rows":[)" + rows_ + "]}"; }

 private:
  const std::set<std::string>& list_columns_;
  std::vector<bool> lists_;  // per column of the current statement: named in `list_columns_`
  std::string names_;
  std::string rows_;
};

// Refuses ATTACH and DETACH in any form; everything else the statement may do.
int refuse_other_files(void*, int action, const char*, const char*, const char*, const char*) {
  return action == SQLITE_ATTACH || action == SQLITE_DETACH ? SQLITE_DENY : SQLITE_OK;
}

}  // namespace

SqlDatabases::SqlDatabases(std::filesystem::path folder) : folder_(std::move(folder)) {}

SqlDatabases::~SqlDatabases() {
  std::lock_guard lock(mutex_);
  for (auto& [url, conn] : open_) {
    // Waits for a query that is still running. Setting `db` to null afterwards tells a caller that
    // got the connection from `find` earlier that it is closed.
    std::lock_guard conn_lock(conn->mutex);
    sqlite3_close_v2(conn->db);
    conn->db = nullptr;
  }
}

CommandReply SqlDatabases::load(const std::string& url, const std::string& window) {
  if (url != kDatabaseUrl) {
    return CommandReply::fail("only the program's own database " + std::string(kDatabaseUrl) + " can be opened");
  }
  // Held through the whole opening, so two windows that load at the same time end up with one
  // connection.
  std::lock_guard lock(mutex_);
  auto it = open_.find(url);
  if (it == open_.end()) {
    std::error_code ec;
    // The error is not looked at here: without the folder, the open below fails and reports it.
    std::filesystem::create_directories(folder_, ec);
    auto conn = std::make_shared<Connection>();
    std::string path = (folder_ / kDatabaseFile).string();
    // SQLite gives a new database 0644, and its journals the database's mode.
    create_private_file(path);
    // NOMUTEX switches off SQLite's own locking of the connection, so each use of `db` must hold
    // the connection's mutex. Up to the emplace below no other thread can see it.
    int rc = sqlite3_open_v2(path.c_str(), &conn->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                             nullptr);
    if (rc != SQLITE_OK) {
      // A failed open usually still yields a handle, which holds the message and has to be closed.
      // It is null only when SQLite could not allocate one; closing null does nothing.
      std::string error = conn->db ? sqlite3_errmsg(conn->db) : sqlite3_errstr(rc);
      sqlite3_close_v2(conn->db);
      return CommandReply::fail(error);
    }
    sqlite3_limit(conn->db, SQLITE_LIMIT_VARIABLE_NUMBER, kMaxBoundValues);
    // The pages reach only this one file: no other database can be attached or
    // written (VACUUM INTO attaches its target too), and no extension loaded.
    sqlite3_limit(conn->db, SQLITE_LIMIT_ATTACHED, 0);
    sqlite3_db_config(conn->db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
    sqlite3_set_authorizer(conn->db, refuse_other_files, nullptr);
    // Waits up to 5000 ms for a lock held by another connection to the file before a statement
    // fails as busy.
    sqlite3_busy_timeout(conn->db, 5000);
    char* err = nullptr;
    // SQLite keeps this setting per connection, so it has to be made on each newly opened one.
    if (sqlite3_exec(conn->db, "PRAGMA foreign_keys = ON", nullptr, nullptr, &err) != SQLITE_OK) {
      std::string error = err ? err : "could not switch foreign keys on";
      sqlite3_free(err);
      sqlite3_close_v2(conn->db);
      return CommandReply::fail(error);
    }
    // Only a fully configured connection enters the map. After any failure above the map is
    // unchanged, and the next load starts from the beginning.
    it = open_.emplace(url, std::move(conn)).first;
  }
  // Holders are kept by window label, so a single close releases a window however often it has
  // loaded.
  it->second->holders.insert(window);
  return CommandReply::ok(url);
}

// Hands out shared ownership, so the Connection and its mutex survive a `close` on another thread.
// Its `db` may be null by the time the caller has the lock.
std::shared_ptr<SqlDatabases::Connection> SqlDatabases::find(const std::string& url) {
  std::lock_guard lock(mutex_);
  auto it = open_.find(url);
  return it == open_.end() ? nullptr : it->second;
}

CommandReply SqlDatabases::execute(const std::string& url, const std::string& query, const Json& values) {
  return run(url, query, values, Answer::Changes);
}

CommandReply SqlDatabases::select(const std::string& url, const std::string& query, const Json& values) {
  return run(url, query, values, Answer::Records);
}

CommandReply SqlDatabases::select_lists(const std::string& url, const std::string& query, const Json& values,
                                        const std::set<std::string>& list_columns) {
  return run(url, query, values, Answer::Lists, list_columns);
}

CommandReply SqlDatabases::run(const std::string& url, const std::string& query, const Json& values, Answer answer,
                              const std::set<std::string>& list_columns) {
  if (!values.is_array() && !values.is_null()) return CommandReply::fail("values must be a list");
  // Null counts as no values.
  const Json list = values.is_array() ? values : Json::array();
  auto conn = find(url);
  if (!conn) return CommandReply::fail("database " + url + " is not loaded");
  std::lock_guard lock(conn->mutex);
  sqlite3* db = conn->db;
  // `close` may have run between `find` and the lock.
  if (!db) return CommandReply::fail("database " + url + " is not loaded");

  // A text that opens a transaction and then fails must not leave it open on the
  // one connection every window shares.
  const bool was_autocommit = sqlite3_get_autocommit(db) != 0;
  // The message arrives as a string made before the ROLLBACK, which would otherwise replace it. A
  // transaction that was already open when this call began is left open, for its owner to end.
  auto failure = [&](std::string error) {
    if (was_autocommit && !sqlite3_get_autocommit(db)) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    return CommandReply::fail(std::move(error));
  };

  const char* tail = query.data();
  const char* end = query.data() + query.size();
  size_t anonymous = 0;
  int64_t affected = 0;
  Json rows = Json::array();
  ListWriter lists(list_columns);
  // SQLite compiles one statement at a time and sets `next` to the rest of the text. Each is run
  // before the following one is compiled, so a later statement can use a table created by an
  // earlier one.
  while (tail < end) {
    sqlite3_stmt* stmt = nullptr;
    const char* next = nullptr;
    if (sqlite3_prepare_v2(db, tail, int(end - tail), &stmt, &next) != SQLITE_OK) {
      return failure(sqlite3_errmsg(db));
    }
    tail = next;
    if (!stmt) continue;  // white space or a comment
    // Finalizes the statement at the end of each pass and on each early return.
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> guard(stmt, sqlite3_finalize);

    for (int slot = 1, count = sqlite3_bind_parameter_count(stmt); slot <= count; ++slot) {
      size_t index = 0;
      std::string error;
      if (!placeholder_index(sqlite3_bind_parameter_name(stmt, slot), anonymous, index, error)) return failure(error);
      // Too few values is an error; surplus ones are ignored.
      if (index >= list.size()) {
        const char* name = sqlite3_bind_parameter_name(stmt, slot);
        return failure("no value for placeholder " + std::string(name ? name : "?") + " (" +
                       std::to_string(list.size()) + " given)");
      }
      if (bind_value(stmt, slot, list[index]) != SQLITE_OK) return failure(sqlite3_errmsg(db));
    }

    // Example: an UPDATE of 3 rows followed by a SELECT. sqlite3_changes64 still says 3 after the
    // SELECT, but the total has not moved, so `affected` stays 3 and does not become 6.
    const int64_t before = sqlite3_total_changes64(db);
    int rc;
    const int columns = sqlite3_column_count(stmt);
    if (answer == Answer::Lists && columns > 0) lists.name_columns(stmt, columns);
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      // Rows are dropped but stepped through to the end, so the statement finishes properly.
      if (answer == Answer::Changes) continue;
      if (answer == Answer::Lists) {
        lists.add_row(stmt, columns);
        continue;
      }
      Json row = Json::object();
      for (int c = 0; c < columns; ++c) {
        const char* name = sqlite3_column_name(stmt, c);
        // Records are keyed by column name: if two columns are both called id, the later value
        // replaces the earlier. The lists form keeps both.
        row[utf8_lossy(name ? name : "")] = column_value(stmt, c);
      }
      rows.push_back(std::move(row));
    }
    // An error halfway through discards the rows gathered so far; the caller gets only the
    // message.
    if (rc != SQLITE_DONE) return failure(sqlite3_errmsg(db));
    // sqlite3_changes keeps the count of the last DML statement; count it only
    // for a statement that changed rows itself.
    if (sqlite3_total_changes64(db) != before) affected += sqlite3_changes64(db);
  }
  if (answer == Answer::Records) return CommandReply::ok(std::move(rows));
  if (answer == Answer::Lists) return CommandReply::encoded(lists.finish());
  // The row id belongs to the connection, so without an insert in this text it is the one from an
  // earlier call, or 0 if there was none. The lock is still held, so no other window's insert can
  // slip in before it is read.
  return CommandReply::ok({{"rowsAffected", affected}, {"lastInsertId", int64_t(sqlite3_last_insert_rowid(db))}});
}

// Answers false if the database is not loaded or this window does not hold it, and true if its
// hold was released. Only the last holder's close really closes the connection.
CommandReply SqlDatabases::close(const std::string& url, const std::string& window) {
  std::shared_ptr<Connection> conn;
  {
    std::lock_guard lock(mutex_);
    auto it = open_.find(url);
    if (it == open_.end()) return CommandReply::ok(false);
    if (it->second->holders.erase(window) == 0) return CommandReply::ok(false);
    if (!it->second->holders.empty()) return CommandReply::ok(true);
    // Taken out of the map first and closed after the map's lock is released, so waiting for a
    // long query does not block other callers. A load in the meantime opens a new connection.
    conn = it->second;
    open_.erase(it);
  }
  std::lock_guard conn_lock(conn->mutex);
  sqlite3_close_v2(conn->db);
  conn->db = nullptr;
  return CommandReply::ok(true);
}

}  // namespace zemro

namespace zemro {

namespace {

// The connections live as long as the process; the data folder is known only once
// the shell runs.
SqlDatabases& databases(shell::App& app) {
  // Pool tasks can get here at the same time; call_once lets one of them create the object while
  // the others wait. `app` is used only that first time.
  static std::once_flag once;
  static SqlDatabases* dbs = nullptr;
  std::call_once(once, [&app] { dbs = new SqlDatabases(app.data_dir()); });
  return *dbs;
}

std::string text_arg(const Json& args, const char* key) {
  if (args.is_object() && args.contains(key) && args[key].is_string()) return args[key].get<std::string>();
  return {};
}

}  // namespace

// Every call runs on the task pool; the connection's lock keeps them in order.
shell::Facility sql_facility() {
  shell::Facility f;
  f.name = "sql";
  // Wraps a command body so that it runs on the pool, with the check for `db` made in one place.
  // The bodies below therefore read args["db"] as text without testing it.
  auto on_pool = [](auto body) {
    return [body](shell::App& app, shell::CommandCall& call) {
      // The task runs after this handler has returned, so the call is moved into shared ownership
      // that the lambda keeps. `app` is captured by reference and must outlive the task.
      auto shared = std::make_shared<shell::CommandCall>(std::move(call));
      app.spawn([&app, body, shared] {
        const Json& args = shared->json();
        if (!args.is_object() || !args.contains("db") || !args["db"].is_string()) {
          shared->reply->send(shell::CommandReply::fail("missing text argument `db`"));
          return;
        }
        shared->reply->send(body(databases(app), *shared, args));
      });
    };
  };
  f.commands["load"] = on_pool([](SqlDatabases& dbs, shell::CommandCall& call, const Json& args) {
    return dbs.load(args["db"], call.label);
  });
  f.commands["execute"] = on_pool([](SqlDatabases& dbs, shell::CommandCall&, const Json& args) {
    return dbs.execute(args["db"], text_arg(args, "query"), args.value("values", Json::array()));
  });
  f.commands["select"] = on_pool([](SqlDatabases& dbs, shell::CommandCall&, const Json& args) {
    Json values = args.value("values", Json::array());
    if (text_arg(args, "shape") == "lists") {
      std::set<std::string> list_columns;
      if (args.contains("lists") && args["lists"].is_array()) {
        for (const Json& name : args["lists"]) {
          // Entries that are not text are skipped rather than failing the query.
          if (name.is_string()) list_columns.insert(name.get<std::string>());
        }
      }
      CommandReply lists = dbs.select_lists(args["db"], text_arg(args, "query"), values, list_columns);
      // Outside the connection's lock: the next query runs meanwhile.
      const bool deflate = args.contains("deflate") && args["deflate"] == true;
      return deflate ? shell::deflated(std::move(lists)) : lists;
    }
    return dbs.select(args["db"], text_arg(args, "query"), values);
  });
  f.commands["close"] = on_pool([](SqlDatabases& dbs, shell::CommandCall& call, const Json& args) {
    return dbs.close(args["db"], call.label);
  });
  return f;
}

}  // namespace zemro
