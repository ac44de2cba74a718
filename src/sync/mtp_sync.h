#pragma once
// Exchanges notes with a phone plugged in by USB in file-transfer mode
// (MTP), through two JSON files in the phone's Download\Tellwise folder:
// the phone app's export (mobile_export.json) comes in, the desktop's
// (windows_export.json) goes out. Files pass through a staging folder,
// ~/.tellwise/mtp_temp.
//
//   tellwise::MTPSync usb(device_id, device_name, [] { return desktop_notes(); });
//   if (auto phone = usb.find_phone_mtp_path()) show(phone->name);
//   auto [sent, received] = usb.sync([](const std::vector<SyncTranscription>& notes) {
//       return merge_into_history(notes);   // how many it took over
//   });
//
// The combined sync only receives; export_to_phone is a separate call.
// Every operation blocks for its phone steps (find and prepare up to 15 s
// each, export and import up to 30 s) and starts afresh by finding the
// phone; call it from a worker thread. Failures end in a result value and a
// log line (logger tellwise.sync.mtp_sync), never an exception. Operations
// may run on any thread; the object keeps no state between them.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/phone_folder.h"
#include "sync/mtp_device.h"
#include "sync/sync_payload.h"
#include "sync/sync_transcription.h"

namespace tellwise {

struct MTPSyncOptions {
    // The way to the phone; default: this system's (platform::make_phone_folder).
    std::shared_ptr<platform::PhoneFolder> phone_folder;
    // Default: ~/.tellwise/mtp_temp.
    std::optional<std::filesystem::path> staging_dir;
    std::chrono::milliseconds find_timeout{15000};
    std::chrono::milliseconds prepare_timeout{15000};
    std::chrono::milliseconds transfer_timeout{30000};  // export and import
    // Time given to the phone's copy to settle before the staged file is read.
    std::chrono::milliseconds settle_time{500};
};

class MTPSync {
public:
    static constexpr const char* SYNC_FOLDER = "Download\\Tellwise";
    static constexpr const char* WINDOWS_EXPORT_FILE = "windows_export.json";
    static constexpr const char* MOBILE_EXPORT_FILE = platform::PhoneFolder::PHONE_EXPORT_FILE;

    using NotesFunction = std::function<std::vector<SyncTranscription>()>;
    // Takes the phone's notes; returns how many it took over.
    using MergeFunction = std::function<int(const std::vector<SyncTranscription>&)>;

    // Creates the staging folder (with its parents). `notes` gives the
    // desktop's notes for export_to_phone.
    MTPSync(std::string device_id, std::string device_name, NotesFunction notes, MTPSyncOptions options = {});

    std::optional<MTPDevice> find_phone_mtp_path();
    bool is_phone_connected();
    // Whether the phone's Download\Tellwise exists or was created.
    bool get_sync_folder(const MTPDevice& device);
    // Success and the number of notes written to the phone.
    std::pair<bool, int> export_to_phone(const MTPDevice& device);
    // Success and the phone's payload; success without a payload when the
    // phone has nothing to import. The phone's file stays on the phone.
    std::pair<bool, std::optional<SyncPayload>> import_from_phone(const MTPDevice& device);
    // Find, prepare, import, and merge what came in: (sent, received), sent
    // always 0. Never writes the desktop's export.
    std::pair<int, int> sync(const MergeFunction& merge);
    // "Connected: {name}" or "No phone connected".
    std::string get_connection_status();

    const std::filesystem::path& staging_dir() const { return staging_dir_; }

private:
    std::string device_id_;
    std::string device_name_;
    NotesFunction notes_;
    MTPSyncOptions options_;
    std::filesystem::path staging_dir_;
};

}  // namespace tellwise
