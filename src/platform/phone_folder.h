#pragma once
// The exchange folder of a phone plugged in by USB in file-transfer mode
// (MTP): the folder Download/Tellwise on the phone's storage. Four narrow
// steps, each reporting in status lines that the caller reads, the same on
// every system:
//
//   auto phone = tellwise::platform::make_phone_folder();
//   auto found = phone->find_phone(stop);          // "FOUND:Pixel 7|INDEX:3|STORAGE:Internal storage"
//   phone->prepare_folder("3", stop);              // "OK:Tellwise folder exists (storage: ...)"
//   phone->copy_to_phone("3", staged_file, stop);  // "OK:File copied"
//   phone->copy_from_phone("3", staging, stop);    // "DEBUG:..." then "OK:Copied"
//
// Status lines:
//   find:     "FOUND:{name}|INDEX:{position}|STORAGE:{volume}" or "NOTFOUND"
//   every step after find, reaching the phone at `device_path`:
//             "ERROR:Device not found at index", "ERROR:Cannot access device",
//             "ERROR:No storage with Download folder found", "ERROR:Download folder not found"
//   prepare:  "OK:Tellwise folder exists (storage: {volume})" or "OK:Tellwise folder created (storage: {volume})"
//   to phone: "ERROR:Tellwise folder not found" or "OK:File copied"
//   from phone: "NOTFOUND:Tellwise folder"; "DEBUG:Found {n} files in Tellwise folder: {names}";
//             "ERROR:Cannot access destination folder {staging}";
//             "DEBUG:Found {name}, copying to {staging}" then "OK:Copied"; or "NOTFOUND:mobile_export.json"
//
// A device path is the decimal position of the phone among the items of the
// computer's device list, counting from 0; it stays valid only while that
// list does not change. Names in status lines never contain line breaks.
//
// Each step blocks until it is done. A request on `stop` asks it to give up
// (a hanging device may keep it busy for a while after that); callers that
// need a time limit run the step on a thread of its own and request the stop
// when the limit has passed. Steps may run on any thread, several at once.
#include <filesystem>
#include <memory>
#include <stop_token>
#include <string>

namespace tellwise::platform {

// What a step printed.
struct PhoneFolderOutput {
    std::string output;  // the status lines, one per line
    std::string errors;  // diagnostics of the system (standard error)
    int exit_code = 0;   // 0 unless the step stopped at an error
};

class PhoneFolder {
public:
    static constexpr const char* DOWNLOAD_FOLDER = "Download";
    static constexpr const char* SYNC_FOLDER = "Tellwise";
    // The phone app's export; the phone may list it without its extension.
    static constexpr const char* PHONE_EXPORT_FILE = "mobile_export.json";
    static constexpr const char* PHONE_EXPORT_PREFIX = "mobile_export";

    virtual ~PhoneFolder() = default;

    // The first portable device whose storage holds a folder "Download".
    virtual PhoneFolderOutput find_phone(std::stop_token stop) = 0;
    // Creates Download/Tellwise when missing.
    virtual PhoneFolderOutput prepare_folder(const std::string& device_path, std::stop_token stop) = 0;
    // Copies the local file into Download/Tellwise under its own name,
    // replacing a file of that name.
    virtual PhoneFolderOutput copy_to_phone(const std::string& device_path, const std::filesystem::path& local_file,
                                            std::stop_token stop) = 0;
    // Copies the first item of Download/Tellwise whose name begins with
    // "mobile_export" (without regard to case) into `staging_dir` under the
    // phone's name for it. The phone's file stays where it is.
    virtual PhoneFolderOutput copy_from_phone(const std::string& device_path, const std::filesystem::path& staging_dir,
                                              std::stop_token stop) = 0;
};

// This system's way to the phone: PowerShell and the Windows Shell on
// Windows, GVfs (GIO) elsewhere.
std::shared_ptr<PhoneFolder> make_phone_folder();

}  // namespace tellwise::platform
