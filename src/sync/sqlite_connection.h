#pragma once
// Thin RAII wrappers over the SQLite C API for the sync database: a
// connection, a prepared statement with bound parameters, and a transaction
// that rolls back unless committed. Every failure throws SyncDatabaseError
// with SQLite's message.
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tellwise {

class SyncDatabaseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class SqliteConnection {
public:
    // How long a writer waits for another connection's write to finish
    // before SQLite gives up with "database is locked".
    static constexpr int BUSY_TIMEOUT_MS = 15000;

    // Opens (creating when missing) the file in read-write mode.
    explicit SqliteConnection(const std::filesystem::path& file);
    ~SqliteConnection();
    SqliteConnection(const SqliteConnection&) = delete;
    SqliteConnection& operator=(const SqliteConnection&) = delete;

    // Safe from any thread, and more than once; later use throws.
    void close();
    bool is_open() const;

    // Runs SQL text without parameters (several statements allowed).
    void execute(const std::string& sql);
    sqlite3* handle() const;

private:
    mutable std::mutex mutex_;  // guards close against a concurrent close
    sqlite3* db_ = nullptr;
};

}  // namespace tellwise
