/*
 * Brings the database, the HTTP server and the mDNS announcement up in that order and takes them
 * down in reverse. start and stop run one at a time under lifecycle_mutex_, while state_mutex_
 * guards the pointers, the error and the callbacks for threads that read them meanwhile. A push
 * from a phone enters through on_sync_received, which passes the notes on and then reports a fresh
 * status. A start that fails undoes its partial work with release_all before it stores the error
 * and reports.
 */
#include "sync/sync_manager.h"

#include <fmt/format.h>

#include "core/logging_config.h"
#include "platform/network_info.h"
#include "sync/record_fields.h"

namespace tellwise {
namespace {

Logger& log() { return get_logger("tellwise.sync.manager"); }

}  // namespace

SyncManager::SyncManager(SettingsManager& settings, SyncManagerOptions options)
    : settings_(settings), options_(std::move(options)) {
    TellwiseSettings& record = settings_.load();
    device_id_ = record.sync_device_id.get();
    if (device_id_.empty()) {
        device_id_ = new_uuid4();
        record.sync_device_id = device_id_;
        try {
            settings_.save();
        } catch (const std::exception& e) {
            // The identity still holds for this run; the next save keeps it.
            log().error(fmt::format("Could not save the sync device ID: {}", e.what()));
        }
        log().info(fmt::format("Generated new device ID: {}...", device_id_.substr(0, 8)));
    }
    device_name_ = platform::host_name();
    if (device_name_.empty()) device_name_ = "Tellwise";
}

// Shuts down like stop but calls no status callback.
SyncManager::~SyncManager() {
    std::lock_guard life(lifecycle_mutex_);
    release_all();
}

// A thread that has already copied the old callback may still call it after this returns.
void SyncManager::set_callbacks(StatusCallback on_status_change, ReceivedCallback on_sync_received) {
    std::lock_guard lock(state_mutex_);
    on_status_change_ = std::move(on_status_change);
    on_sync_received_ = std::move(on_sync_received);
}

void SyncManager::set_error(std::optional<std::string> error) {
    std::lock_guard lock(state_mutex_);
    error_ = std::move(error);
}

// The copied shared_ptr keeps the database object alive for the caller even if release_all drops
// the member in the meantime.
std::shared_ptr<SyncDatabase> SyncManager::database() const {
    std::lock_guard lock(state_mutex_);
    return database_;
}

bool SyncManager::start() {
    std::lock_guard life(lifecycle_mutex_);
    if (enabled_) {
        log().warning("Sync already enabled");
        return true;
    }
    set_error(std::nullopt);
    try {
        auto database = std::make_shared<SyncDatabase>(options_.database_path);
        {
            std::lock_guard lock(state_mutex_);
            database_ = database;
        }
        auto server = std::make_unique<SyncServer>(
            *database, device_id_, device_name_, options_.port,
            [this](const std::vector<SyncTranscription>& notes) { on_sync_received(notes); }, options_.server);
        if (!server->start()) {
            const std::string error = fmt::format("Failed to start server on port {}", options_.port);
            log().error(error);
            // Release first: the status reported next then shows nothing running, and release_all
            // leaves error_ alone.
            release_all();
            set_error(error);
            report_status();
            return false;
        }
        // With options_.port 0 the real port is known only once the server has started, and that
        // is the one mDNS has to announce.
        const int port = server->port();
        {
            std::lock_guard lock(state_mutex_);
            server_ = std::move(server);
        }
        auto mdns = std::make_unique<MDNSBroadcaster>(port, device_name_);
        if (!mdns->start()) {
            const std::string error = "Failed to start mDNS broadcast";
            log().error(error);
            release_all();
            set_error(error);
            report_status();
            return false;
        }
        {
            std::lock_guard lock(state_mutex_);
            mdns_ = std::move(mdns);
        }
        // Set only when all three parts are up; until then add_transcription returns absent.
        enabled_ = true;
        log().info(fmt::format("Sync enabled: {} on port {}", device_name_, port));
        report_status();
        return true;
    } catch (const std::exception& e) {
        log().error(fmt::format("Failed to start sync: {}", e.what()));
        release_all();
        set_error(e.what());
        report_status();
        return false;
    }
}

// Moves the parts out under state_mutex_ and stops them after letting it go: a request thread
// inside get_status needs that mutex, so waiting for it with the lock held would deadlock. Null
// members are skipped, so a half-finished start can be undone too.
void SyncManager::release_all() {
    std::unique_ptr<MDNSBroadcaster> mdns;
    std::unique_ptr<SyncServer> server;
    std::shared_ptr<SyncDatabase> database;
    {
        std::lock_guard lock(state_mutex_);
        mdns = std::move(mdns_);
        server = std::move(server_);
        database = std::move(database_);
    }
    // Announcement first, so no phone is sent to a server that is going.
    if (mdns) mdns->stop();
    mdns.reset();
    // Waits for the request threads; they may still read the status.
    if (server) server->stop();
    server.reset();
    // Closes just this thread's connection; the rest go when the last shared_ptr, perhaps a
    // caller's copy, is released.
    if (database) database->close();
    enabled_ = false;
}

void SyncManager::stop() {
    {
        std::lock_guard life(lifecycle_mutex_);
        release_all();
        set_error(std::nullopt);
    }
    log().info("Sync disabled");
    report_status();
}

bool SyncManager::toggle() {
    if (enabled_) {
        stop();
        return false;
    }
    return start();
}

// Copies what it needs under the lock and queries the database afterwards, since a query can wait
// on SQLite. With no server, port is the configured one and local_ip is not filled in.
SyncStatus SyncManager::get_status() {
    SyncStatus s;
    std::shared_ptr<SyncDatabase> database;
    bool have_server = false;
    {
        std::lock_guard lock(state_mutex_);
        s.server_running = server_ && server_->is_running();
        s.mdns_running = mdns_ && mdns_->is_running();
        s.port = server_ ? server_->port() : options_.port;
        have_server = server_ != nullptr;
        s.error = error_;
        database = database_;
    }
    s.enabled = enabled_;
    s.device_name = device_name_;
    s.last_sync_time = last_sync_time_;
    if (have_server) s.local_ip = SyncServer::get_local_ip();
    if (database) {
        try {
            s.transcription_count = database->get_transcription_count();
            s.connected_devices = database->get_device_count();
        } catch (const std::exception&) {
            // Logged by the database; the counts stay 0.
        }
    }
    return s;
}

// get_status locks state_mutex_ itself, so the callback is copied and the lock released first; the
// callback may then call set_callbacks as well.
void SyncManager::report_status() {
    StatusCallback callback;
    {
        std::lock_guard lock(state_mutex_);
        callback = on_status_change_;
    }
    if (!callback) return;
    callback(get_status());
}

void SyncManager::on_sync_received(const std::vector<SyncTranscription>& notes) {
    // Stamped before the callbacks, so the status they see already includes this push.
    last_sync_time_ = current_time_ms();
    log().info(fmt::format("Received {} transcriptions via sync", notes.size()));
    ReceivedCallback callback;
    {
        std::lock_guard lock(state_mutex_);
        callback = on_sync_received_;
    }
    if (callback) callback(notes);
    report_status();
}

std::optional<std::string> SyncManager::add_transcription(std::string_view content, std::string_view title) {
    auto database = this->database();
    // Testing enabled_ alone is not enough: release_all takes the database away before it clears
    // the flag.
    if (!enabled_ || !database) return std::nullopt;
    try {
        auto note = SyncTranscription::create(content, device_id_, title);
        database->upsert_transcription(note, SyncDatabase::STATUS_PENDING);
        return note.uuid;
    } catch (const std::exception& e) {
        log().error(fmt::format("Could not add a transcription to sync: {}", e.what()));
        return std::nullopt;
    }
}

// Depends on the database alone, not on enabled_, so it can already answer while start is still
// bringing up the server.
std::vector<SyncTranscription> SyncManager::get_all_transcriptions() {
    auto database = this->database();
    if (!database) return {};
    try {
        return database->get_all_transcriptions();
    } catch (const std::exception&) {
        return {};  // logged by the database
    }
}

}  // namespace tellwise
