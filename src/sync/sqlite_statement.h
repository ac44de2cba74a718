#pragma once
// A prepared statement; values only ever enter SQL as bound parameters.
#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "sync/sqlite_connection.h"

namespace tellwise {

class SqliteStatement {
public:
    SqliteStatement(const SqliteConnection& connection, std::string_view sql);
    ~SqliteStatement();
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;

    // Parameters count from 1, as in SQL's "?1".
    SqliteStatement& bind(int index, std::string_view text);
    SqliteStatement& bind(int index, std::int64_t value);
    SqliteStatement& bind(int index, bool value) { return bind(index, std::int64_t{value ? 1 : 0}); }

    // Advances: true when a row is ready, false when done.
    bool step();
    // Steps to the end (for statements that return no rows).
    void run();
    // Lets the statement run again with new parameters.
    void reset();

    // NULL reads as "" and 0.
    std::string text(int column) const;
    std::int64_t integer(int column) const;

private:
    [[noreturn]] void fail(int rc) const;

    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
};

}  // namespace tellwise
