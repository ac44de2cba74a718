#pragma once
// Switches network sync on and off as a whole: the sync database, the HTTP
// server and the mDNS announcement. Gives the desktop a lasting device
// identity (the setting sync_device_id), reports a SyncStatus after every
// change and forwards the notes phones push.
//
//   tellwise::SyncManager sync;
//   sync.set_callbacks([](const SyncStatus& s) { /* any thread */ },
//                      [](const std::vector<SyncTranscription>& notes) { /* request thread */ });
//   if (!sync.start()) show(sync.get_status().error);
//   ...
//   sync.stop();
//
// start/stop/toggle: from one thread (the UI thread). get_status,
// add_transcription, get_all_transcriptions: from any thread. Callbacks run
// on the thread that caused the change (the caller of start/stop, or a
// request thread after a push) with no lock of the manager held.
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/settings_manager.h"
#include "sync/mdns_broadcaster.h"
#include "sync/sync_database.h"
#include "sync/sync_server.h"
#include "sync/sync_status.h"
#include "sync/sync_transcription.h"

namespace tellwise {

struct SyncManagerOptions {
    int port = SyncServer::DEFAULT_PORT;  // 0: an ephemeral port (tests)
    SyncServerOptions server;
    std::optional<std::filesystem::path> database_path;  // default: get_sync_db_path()
};

class SyncManager {
public:
    using StatusCallback = std::function<void(const SyncStatus&)>;
    using ReceivedCallback = std::function<void(const std::vector<SyncTranscription>&)>;

    // Loads the settings and fixes the device identity (a new one is saved at
    // once); nothing is started.
    explicit SyncManager(SettingsManager& settings = get_settings_manager(), SyncManagerOptions options = {});
    ~SyncManager();
    SyncManager(const SyncManager&) = delete;
    SyncManager& operator=(const SyncManager&) = delete;

    void set_callbacks(StatusCallback on_status_change, ReceivedCallback on_sync_received);

    bool start();
    void stop();
    // On: stops and returns false. Off: returns start().
    bool toggle();

    SyncStatus get_status();
    bool is_enabled() const { return enabled_; }
    const std::string& get_device_id() const { return device_id_; }
    const std::string& get_device_name() const { return device_name_; }

    // While sync is on: stores a new note of this desktop ("pending") and
    // returns its uuid. Otherwise (or when storing fails) absent.
    std::optional<std::string> add_transcription(std::string_view content, std::string_view title = {});
    // Every note of the open database, newest first; empty while off.
    std::vector<SyncTranscription> get_all_transcriptions();

private:
    void on_sync_received(const std::vector<SyncTranscription>& notes);
    void report_status();
    void release_all();
    void set_error(std::optional<std::string> error);
    std::shared_ptr<SyncDatabase> database() const;

    SettingsManager& settings_;
    const SyncManagerOptions options_;
    std::string device_id_;
    std::string device_name_;

    std::mutex lifecycle_mutex_;  // start/stop
    mutable std::mutex state_mutex_;  // the members below; never held while calling out
    std::shared_ptr<SyncDatabase> database_;
    std::unique_ptr<SyncServer> server_;
    std::unique_ptr<MDNSBroadcaster> mdns_;
    std::optional<std::string> error_;
    StatusCallback on_status_change_;
    ReceivedCallback on_sync_received_;

    std::atomic<bool> enabled_{false};
    std::atomic<std::int64_t> last_sync_time_{0};
};

}  // namespace tellwise
