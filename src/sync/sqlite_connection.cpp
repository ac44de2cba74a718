#include "sync/sqlite_connection.h"

namespace tellwise {

SqliteConnection::SqliteConnection(const std::filesystem::path& file) {
    const auto name = file.u8string();
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(reinterpret_cast<const char*>(name.c_str()), &db,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc != SQLITE_OK) {
        std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        sqlite3_close(db);
        throw SyncDatabaseError(message + ": '" + file.string() + "'");
    }
    db_ = db;
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_busy_timeout(db_, BUSY_TIMEOUT_MS);
    // With the WAL journal this still keeps the file consistent on power
    // loss (the last commits may be lost, the phone still has them), without
    // a disk flush per commit. A per-connection setting.
    sqlite3_exec(db_, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
}

SqliteConnection::~SqliteConnection() { close(); }

void SqliteConnection::close() {
    std::lock_guard lock(mutex_);
    if (db_) sqlite3_close_v2(db_);
    db_ = nullptr;
}

bool SqliteConnection::is_open() const {
    std::lock_guard lock(mutex_);
    return db_ != nullptr;
}

sqlite3* SqliteConnection::handle() const {
    std::lock_guard lock(mutex_);
    if (!db_) throw SyncDatabaseError("the database connection is closed");
    return db_;
}

void SqliteConnection::execute(const std::string& sql) {
    sqlite3* db = handle();
    char* error = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        std::string message = error ? error : sqlite3_errmsg(db);
        sqlite3_free(error);
        throw SyncDatabaseError(message);
    }
}

}  // namespace tellwise
