#pragma once
// The SQL facility: SQLite databases for the pages, one connection per database
// shared by every window, each call run whole under that connection's lock.
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "shell/json.h"
#include "shell/reply.h"

struct sqlite3;

namespace zemro {

using shell::Json;

// The one database the pages may open, in the program's data folder.
inline constexpr const char* kDatabaseUrl = "sqlite:zemro.db";
inline constexpr const char* kDatabaseFile = "zemro.db";
// Bound values per statement.
inline constexpr int kMaxBoundValues = 32766;

class SqlDatabases {
 public:
  explicit SqlDatabases(std::filesystem::path folder);
  ~SqlDatabases();
  SqlDatabases(const SqlDatabases&) = delete;
  SqlDatabases& operator=(const SqlDatabases&) = delete;

  // Opens (or creates) the database for the window and answers its name. Only the
  // program's own database is accepted.
  shell::CommandReply load(const std::string& url, const std::string& window);
  // Runs every statement of the text in order with one list of values; answers
  // {rowsAffected, lastInsertId}. A failure rolls back a transaction the text opened.
  shell::CommandReply execute(const std::string& url, const std::string& query, const Json& values);
  // Runs the text and answers the rows as records keyed by column name.
  shell::CommandReply select(const std::string& url, const std::string& query, const Json& values);
  // The same rows as {"columns": names, "rows": value lists in column order}, the
  // compact form for large reads; the names are the last statement's that has columns.
  // A text in a column named in `list_columns` that holds a JSON list (nested at
  // most 8 deep) comes as that list, sparing the page a parse of each; any other
  // value of such a column comes as the other columns' do.
  shell::CommandReply select_lists(const std::string& url, const std::string& query, const Json& values,
                                   const std::set<std::string>& list_columns = {});
  // The window lets go of the database; the connection closes when no window holds it.
  // Answers whether the window held it.
  shell::CommandReply close(const std::string& url, const std::string& window);

 private:
  struct Connection {
    std::mutex mutex;
    sqlite3* db = nullptr;
    std::set<std::string> holders;
  };

  enum class Answer { Changes, Records, Lists };

  std::shared_ptr<Connection> find(const std::string& url);
  shell::CommandReply run(const std::string& url, const std::string& query, const Json& values, Answer answer,
                          const std::set<std::string>& list_columns = {});

  std::filesystem::path folder_;
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Connection>> open_;
};

}  // namespace zemro
