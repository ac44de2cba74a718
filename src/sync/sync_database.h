#pragma once
// The notes that take part in network sync and the phones that pushed to the
// desktop, in one SQLite file (sync.db).
//
//   tellwise::SyncDatabase db;                       // default file, schema ensured
//   db.upsert_transcription(note, "synced");
//   auto newer = db.get_transcriptions_since(t);     // newest first
//
// Thread-safe: every thread gets its own connection to the file on first use;
// SQLite's locking (WAL journal, busy time-out) lets readers and one writer
// run side by side and makes other writers wait; the writers of one object
// take turns on a mutex. Each operation runs in its own transaction.
// Failures are logged ("Database error: …"), rolled back and thrown to the
// caller as SyncDatabaseError.
//
// Destroy the object only when no other thread is using it: that closes every
// thread's connection.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sync/device_info.h"
#include "sync/sqlite_connection.h"
#include "sync/sync_transcription.h"

namespace tellwise {

class SyncDatabase {
public:
    static constexpr const char* STATUS_PENDING = "pending";  // not yet seen by a phone
    static constexpr const char* STATUS_SYNCED = "synced";

    // Opens `file` (default: get_sync_db_path()), creating the tables and
    // indexes when missing. Throws SyncDatabaseError (or a filesystem error
    // for an uncreatable folder) when the file cannot be opened.
    explicit SyncDatabase(std::optional<std::filesystem::path> file = std::nullopt);
    ~SyncDatabase();
    SyncDatabase(const SyncDatabase&) = delete;
    SyncDatabase& operator=(const SyncDatabase&) = delete;

    const std::filesystem::path& path() const { return path_; }

    // Newest updated_at first, in every list.
    std::vector<SyncTranscription> get_all_transcriptions();
    // Notes with updated_at strictly greater than `since` (milliseconds).
    std::vector<SyncTranscription> get_transcriptions_since(std::int64_t since);
    std::vector<SyncTranscription> get_unsynced_transcriptions();
    std::optional<SyncTranscription> get_transcription_by_uuid(std::string_view uuid);
    // The stored sync_status ("pending"/"synced") of a note, or absent.
    std::optional<std::string> get_sync_status(std::string_view uuid);

    // Inserts the note, or overwrites an existing one of the same uuid (all
    // but its created_at and device_id). Never compares times: the incoming
    // note wins.
    void upsert_transcription(const SyncTranscription& note, std::string_view status = STATUS_PENDING);
    void mark_synced(std::string_view uuid);
    // All in one transaction: either every note is marked or none.
    void mark_all_synced(const std::vector<std::string>& uuids);
    void delete_transcription(std::string_view uuid);
    std::int64_t get_transcription_count();

    void upsert_device(const DeviceInfo& device);
    // Most recent last_seen first.
    std::vector<DeviceInfo> get_all_devices();
    std::int64_t get_device_count();

    // Closes the calling thread's connection (it is opened again on next use).
    void close();

private:
    SqliteConnection& connection();
    template <class F>
    auto guarded(F&& operation) -> decltype(operation(std::declval<SqliteConnection&>()));
    std::vector<SyncTranscription> query_notes(std::string_view where, std::optional<std::int64_t> since = {});

    std::filesystem::path path_;
    const std::uint64_t id_;  // tells this object's connections apart in each thread
    // Our own writers queue here instead of in SQLite's busy handler, which
    // polls with sleeps; other processes still meet the busy time-out.
    std::mutex write_mutex_;
    std::mutex registry_mutex_;
    std::vector<std::weak_ptr<SqliteConnection>> registry_;  // every thread's connection
};

}  // namespace tellwise
