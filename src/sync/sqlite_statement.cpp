/*
 * Wraps one prepared SQLite statement for its whole life: the constructor compiles the SQL, bind
 * fills the parameters, step moves through the rows that text and integer read, and the destructor
 * finalizes it. Error codes from preparing, binding and stepping go to fail, which throws.
 */
#include "sync/sqlite_statement.h"

namespace tellwise {

SqliteStatement::SqliteStatement(const SqliteConnection& connection, std::string_view sql) : db_(connection.handle()) {
    const int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr);
    if (rc != SQLITE_OK) fail(rc);
}

SqliteStatement::~SqliteStatement() { sqlite3_finalize(stmt_); }

void SqliteStatement::fail(int rc) const {
    const char* message = sqlite3_errmsg(db_);
    throw SyncDatabaseError(message && *message ? message : sqlite3_errstr(rc));
}

SqliteStatement& SqliteStatement::bind(int index, std::string_view text) {
    // SQLITE_TRANSIENT makes SQLite copy the text, so the caller's buffer may go as soon as bind
    // returns.
    const int rc = sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    if (rc != SQLITE_OK) fail(rc);
    return *this;
}

SqliteStatement& SqliteStatement::bind(int index, std::int64_t value) {
    const int rc = sqlite3_bind_int64(stmt_, index, value);
    if (rc != SQLITE_OK) fail(rc);
    return *this;
}

bool SqliteStatement::step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    fail(rc);
}

void SqliteStatement::run() {
    while (step()) {
    }
}

void SqliteStatement::reset() {
    // Both calls are needed: sqlite3_reset alone keeps the old parameter values.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

std::string SqliteStatement::text(int column) const {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    if (!p) return {};
    // The byte count, not the first NUL, sets the length, so text with embedded zeros comes out
    // whole.
    return std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
}

std::int64_t SqliteStatement::integer(int column) const { return sqlite3_column_int64(stmt_, column); }

}  // namespace tellwise
