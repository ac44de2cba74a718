/*
 * Keeps notes and devices in SQLite, with the database work written as lambdas that guarded runs
 * on the calling thread's own connection. connection finds or opens it in a thread-local map keyed
 * by the object's id, and notes it in a registry so the destructor can close those of other
 * threads. Writers take write_mutex_, then open a transaction, then prepare their statement;
 * readers skip the first two. Errors leave through guarded, which logs them and gives them one
 * type.
 */
#include "sync/sync_database.h"

#include <unordered_map>

#include <fmt/format.h>

#include "core/logging_config.h"
#include "sync/sqlite_statement.h"
#include "sync/sqlite_transaction.h"
#include "sync/sync_paths.h"

namespace fs = std::filesystem;

namespace tellwise {
namespace {

Logger& log() { return get_logger("tellwise.sync.database"); }

// Runs whenever a SyncDatabase is constructed, and IF NOT EXISTS leaves present tables as they
// are, so a column added here does not reach a file that already has the table.
constexpr const char* SCHEMA = R"sql(
CREATE TABLE IF NOT EXISTS transcriptions (
    uuid TEXT PRIMARY KEY,
    title TEXT NOT NULL,
    content TEXT NOT NULL,
    starred INTEGER DEFAULT 0,
    formatting TEXT DEFAULT '',
    text_align TEXT DEFAULT 'Start',
    recording_path TEXT DEFAULT '',
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL,
    device_id TEXT NOT NULL,
    has_audio INTEGER DEFAULT 0,
    sync_status TEXT DEFAULT 'pending'
);
CREATE TABLE IF NOT EXISTS devices (
    device_id TEXT PRIMARY KEY,
    device_name TEXT NOT NULL,
    platform TEXT NOT NULL,
    last_seen INTEGER NOT NULL,
    ip_address TEXT DEFAULT ''
);
CREATE TABLE IF NOT EXISTS sync_queue (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    note_uuid TEXT NOT NULL,
    action TEXT NOT NULL,
    timestamp INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_transcriptions_updated ON transcriptions(updated_at);
CREATE INDEX IF NOT EXISTS idx_transcriptions_sync ON transcriptions(sync_status);
CREATE INDEX IF NOT EXISTS idx_devices_last_seen ON devices(last_seen);
)sql";

// read_note reads these by position, uuid as 0 up to has_audio as 10, so a change of order here
// has to be made there too.
constexpr const char* NOTE_COLUMNS =
    "uuid, title, content, starred, formatting, text_align, recording_path, created_at, updated_at, device_id, "
    "has_audio";

SyncTranscription read_note(const SqliteStatement& row) {
    SyncTranscription t;
    t.uuid = row.text(0);
    t.title = row.text(1);
    t.content = row.text(2);
    t.starred = row.integer(3) != 0;
    t.formatting = row.text(4);
    t.text_align = row.text(5);
    t.recording_path = row.text(6);
    t.created_at = row.integer(7);
    t.updated_at = row.integer(8);
    t.device_id = row.text(9);
    t.has_audio = row.integer(10) != 0;
    return t;
}

// Ids are not reused, so a new SyncDatabase placed at the address of a destroyed one cannot pick
// up that one's leftover connection in some thread's map.
std::atomic<std::uint64_t> next_id{1};

// This thread's connections, one per SyncDatabase object (by id). They close
// when the thread ends, or earlier when their object goes.
std::unordered_map<std::uint64_t, std::shared_ptr<SqliteConnection>>& thread_connections() {
    thread_local std::unordered_map<std::uint64_t, std::shared_ptr<SqliteConnection>> connections;
    return connections;
}

}  // namespace

SyncDatabase::SyncDatabase(std::optional<fs::path> file)
    : path_(file ? std::move(*file) : get_sync_db_path()), id_(next_id++) {
    guarded([this](SqliteConnection& db) {
        // WAL: readers never wait for the writer, and writers wait for each
        // other (busy time-out) instead of failing. The mode is kept in the
        // file, so later connections find it set.
        db.execute("PRAGMA journal_mode=WAL");
        // The journal mode is set before this point because SQLite cannot switch to WAL inside a
        // transaction.
        std::lock_guard writer(write_mutex_);
        SqliteTransaction tx(db);
        db.execute(SCHEMA);
        tx.commit();
        return 0;
    });
    log().info(fmt::format("Sync database initialized at {}", path_.string()));
}

// The calling thread's entry can simply be erased. The maps of other threads cannot be reached
// from here, so their connections are closed through the registry; the closed entries stay in
// those maps until connection opens a new one there or the thread ends.
SyncDatabase::~SyncDatabase() {
    thread_connections().erase(id_);
    std::lock_guard lock(registry_mutex_);
    for (auto& weak : registry_)
        if (auto c = weak.lock()) c->close();
}

SqliteConnection& SyncDatabase::connection() {
    auto& mine = thread_connections();
    if (auto it = mine.find(id_); it != mine.end()) {
        if (it->second->is_open()) return *it->second;
        mine.erase(it);
    }
    // Connections of objects that are gone were closed by them; drop ours.
    std::erase_if(mine, [](const auto& entry) { return !entry.second->is_open(); });
    auto created = std::make_shared<SqliteConnection>(path_);
    {
        std::lock_guard lock(registry_mutex_);
        // The registry holds weak pointers so that it does not keep a finished thread's connection
        // alive; expired ones are cleared whenever a new one is added, which bounds its growth.
        std::erase_if(registry_, [](const auto& weak) { return weak.expired(); });
        registry_.push_back(created);
    }
    mine.emplace(id_, created);
    return *created;
}

template <class F>
auto SyncDatabase::guarded(F&& operation) -> decltype(operation(std::declval<SqliteConnection&>())) {
    try {
        return operation(connection());
    } catch (const std::exception& e) {
        // The transaction inside `operation` has rolled back by now.
        log().error(fmt::format("Database error: {}", e.what()));
        // A bare throw keeps the original exception object; other standard exceptions are
        // rewrapped with their message, so callers need to catch just SyncDatabaseError.
        if (dynamic_cast<const SyncDatabaseError*>(&e)) throw;
        throw SyncDatabaseError(e.what());
    }
}

// The where text is pasted into the SQL, so it has to be fixed text, with the value passed through
// ?1. Give since exactly when where contains ?1: binding a parameter that is not there fails, and
// an unbound one counts as NULL, which matches no row.
std::vector<SyncTranscription> SyncDatabase::query_notes(std::string_view where, std::optional<std::int64_t> since) {
    return guarded([&](SqliteConnection& db) {
        SqliteStatement q(db, fmt::format("SELECT {} FROM transcriptions {} ORDER BY updated_at DESC", NOTE_COLUMNS, where));
        if (since) q.bind(1, *since);
        std::vector<SyncTranscription> notes;
        while (q.step()) notes.push_back(read_note(q));
        return notes;
    });
}

std::vector<SyncTranscription> SyncDatabase::get_all_transcriptions() { return query_notes(""); }

// With since 1000, a note updated at 1000 is left out and one at 1001 is returned, so passing the
// newest updated_at already seen does not fetch that note again.
std::vector<SyncTranscription> SyncDatabase::get_transcriptions_since(std::int64_t since) {
    return query_notes("WHERE updated_at > ?1", since);
}

std::vector<SyncTranscription> SyncDatabase::get_unsynced_transcriptions() {
    return query_notes("WHERE sync_status = 'pending'");
}

std::optional<SyncTranscription> SyncDatabase::get_transcription_by_uuid(std::string_view uuid) {
    return guarded([&](SqliteConnection& db) -> std::optional<SyncTranscription> {
        SqliteStatement q(db, fmt::format("SELECT {} FROM transcriptions WHERE uuid = ?1", NOTE_COLUMNS));
        q.bind(1, uuid);
        if (!q.step()) return std::nullopt;
        return read_note(q);
    });
}

std::optional<std::string> SyncDatabase::get_sync_status(std::string_view uuid) {
    return guarded([&](SqliteConnection& db) -> std::optional<std::string> {
        SqliteStatement q(db, "SELECT sync_status FROM transcriptions WHERE uuid = ?1");
        q.bind(1, uuid);
        if (!q.step()) return std::nullopt;
        return q.text(0);
    });
}

void SyncDatabase::upsert_transcription(const SyncTranscription& t, std::string_view status) {
    guarded([&](SqliteConnection& db) {
        // Declaration order matters here and in the other writers: the statement is finalized
        // first, then an uncommitted transaction rolls back, and only then is write_mutex_ freed
        // for the next writer.
        std::lock_guard writer(write_mutex_);
        SqliteTransaction tx(db);
        // A known uuid takes the update branch, which leaves out created_at and device_id: a note
        // first stored with created_at 100 and sent again with 200 keeps 100.
        SqliteStatement q(db, R"sql(
            INSERT INTO transcriptions (uuid, title, content, starred, formatting, text_align, recording_path,
                                        created_at, updated_at, device_id, has_audio, sync_status)
            VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)
            ON CONFLICT(uuid) DO UPDATE SET
                title = excluded.title, content = excluded.content, starred = excluded.starred,
                formatting = excluded.formatting, text_align = excluded.text_align,
                recording_path = excluded.recording_path, updated_at = excluded.updated_at,
                has_audio = excluded.has_audio, sync_status = excluded.sync_status)sql");
        q.bind(1, t.uuid).bind(2, t.title).bind(3, t.content).bind(4, t.starred).bind(5, t.formatting);
        q.bind(6, t.text_align).bind(7, t.recording_path).bind(8, t.created_at).bind(9, t.updated_at);
        q.bind(10, t.device_id).bind(11, t.has_audio).bind(12, status);
        q.run();
        tx.commit();
        return 0;
    });
}

void SyncDatabase::mark_synced(std::string_view uuid) { mark_all_synced({std::string(uuid)}); }

// An empty list still opens and commits a transaction, and a uuid without a row updates nothing
// and is no error.
void SyncDatabase::mark_all_synced(const std::vector<std::string>& uuids) {
    guarded([&](SqliteConnection& db) {
        std::lock_guard writer(write_mutex_);
        SqliteTransaction tx(db);
        SqliteStatement q(db, "UPDATE transcriptions SET sync_status = 'synced' WHERE uuid = ?1");
        for (const auto& uuid : uuids) {
            q.bind(1, uuid);
            q.run();
            // SQLite refuses new bindings on a statement that has been stepped and not reset, so
            // the second uuid would fail without this.
            q.reset();
        }
        tx.commit();
        return 0;
    });
}

void SyncDatabase::delete_transcription(std::string_view uuid) {
    guarded([&](SqliteConnection& db) {
        std::lock_guard writer(write_mutex_);
        SqliteTransaction tx(db);
        SqliteStatement q(db, "DELETE FROM transcriptions WHERE uuid = ?1");
        q.bind(1, uuid);
        q.run();
        tx.commit();
        return 0;
    });
}

std::int64_t SyncDatabase::get_transcription_count() {
    return guarded([](SqliteConnection& db) {
        SqliteStatement q(db, "SELECT COUNT(*) FROM transcriptions");
        // COUNT(*) gives exactly one row even for an empty table, so a false result from step
        // needs no handling.
        q.step();
        return q.integer(0);
    });
}

// device_id is the key, so a returning device overwrites its row instead of adding one, and
// get_device_count counts distinct devices, not visits.
void SyncDatabase::upsert_device(const DeviceInfo& d) {
    guarded([&](SqliteConnection& db) {
        std::lock_guard writer(write_mutex_);
        SqliteTransaction tx(db);
        SqliteStatement q(db, R"sql(
            INSERT INTO devices (device_id, device_name, platform, last_seen, ip_address)
            VALUES (?1, ?2, ?3, ?4, ?5)
            ON CONFLICT(device_id) DO UPDATE SET
                device_name = excluded.device_name, platform = excluded.platform,
                last_seen = excluded.last_seen, ip_address = excluded.ip_address)sql");
        q.bind(1, d.device_id).bind(2, d.device_name).bind(3, d.platform).bind(4, d.last_seen).bind(5, d.ip_address);
        q.run();
        tx.commit();
        return 0;
    });
}

std::vector<DeviceInfo> SyncDatabase::get_all_devices() {
    return guarded([](SqliteConnection& db) {
        SqliteStatement q(db,
                          "SELECT device_id, device_name, platform, last_seen, ip_address FROM devices "
                          "ORDER BY last_seen DESC");
        std::vector<DeviceInfo> devices;
        while (q.step()) {
            DeviceInfo d;
            d.device_id = q.text(0);
            d.device_name = q.text(1);
            d.platform = q.text(2);
            d.last_seen = q.integer(3);
            d.ip_address = q.text(4);
            devices.push_back(std::move(d));
        }
        return devices;
    });
}

std::int64_t SyncDatabase::get_device_count() {
    return guarded([](SqliteConnection& db) {
        SqliteStatement q(db, "SELECT COUNT(*) FROM devices");
        q.step();
        return q.integer(0);
    });
}

// Other threads' connections stay open. The registry's weak pointer to this one is dropped when a
// connection is next opened.
void SyncDatabase::close() {
    auto& mine = thread_connections();
    if (auto it = mine.find(id_); it != mine.end()) {
        it->second->close();
        mine.erase(it);
    }
}

}  // namespace tellwise
