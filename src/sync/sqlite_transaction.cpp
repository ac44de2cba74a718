#include "sync/sqlite_transaction.h"

namespace tellwise {

SqliteTransaction::SqliteTransaction(SqliteConnection& connection) : connection_(connection) {
    connection_.execute("BEGIN IMMEDIATE");
}

SqliteTransaction::~SqliteTransaction() {
    if (done_) return;
    try {
        connection_.execute("ROLLBACK");
    } catch (...) {
        // Nothing more to undo: SQLite already rolled back, or the
        // connection is gone.
    }
}

void SqliteTransaction::commit() {
    connection_.execute("COMMIT");
    done_ = true;
}

}  // namespace tellwise
