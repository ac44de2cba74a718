#pragma once
#include "sync/sqlite_connection.h"

namespace tellwise {

// BEGIN IMMEDIATE ... COMMIT, rolled back by the destructor unless committed.
// IMMEDIATE takes the write lock at the start, so a busy database makes the
// transaction wait (busy time-out) instead of failing half-way.
class SqliteTransaction {
public:
    explicit SqliteTransaction(SqliteConnection& connection);
    ~SqliteTransaction();
    SqliteTransaction(const SqliteTransaction&) = delete;
    SqliteTransaction& operator=(const SqliteTransaction&) = delete;
    void commit();

private:
    SqliteConnection& connection_;
    bool done_ = false;
};

}  // namespace tellwise
