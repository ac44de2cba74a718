#pragma once
// The phone folder through GVfs (GIO). A phone in file-transfer mode that
// the desktop has mounted is an mtp:// mount; the devices are read from
// GVfs's computer:/// list (drives, volumes and mounts, each pointing at
// its mount), which plays the part of the Windows computer folder: every
// entry counts towards a device's position, and only MTP mounts are
// looked into. Without GVfs there are no devices.
//
// `devices_root` puts a local folder in place of computer:///, read the same
// way: each entry is an item of the list, and a link stands for an entry
// pointing at its mount. An MTP mount is an mtp:// location or, through
// GVfs's FUSE bridge, a folder named "mtp:host=..."; its subfolders are
// the storage volumes:
//
//   computer/
//     Backup disk  -> /media/backup          counted, not looked into
//     Pixel 7      -> gvfs/mtp:host=Google_Pixel_7_2A0B1C
//   gvfs/mtp:host=Google_Pixel_7_2A0B1C/
//     Internal shared storage/Download/Tellwise/mobile_export.json
//
// Entries are taken in the order of their names, so positions stay put
// between steps while the list does not change.
#include <filesystem>
#include <optional>

#include "platform/phone_folder.h"

namespace tellwise::platform {

class GioPhoneFolder final : public PhoneFolder {
public:
    explicit GioPhoneFolder(std::optional<std::filesystem::path> devices_root = std::nullopt);

    PhoneFolderOutput find_phone(std::stop_token stop) override;
    PhoneFolderOutput prepare_folder(const std::string& device_path, std::stop_token stop) override;
    PhoneFolderOutput copy_to_phone(const std::string& device_path, const std::filesystem::path& local_file,
                                    std::stop_token stop) override;
    PhoneFolderOutput copy_from_phone(const std::string& device_path, const std::filesystem::path& staging_dir,
                                      std::stop_token stop) override;

private:
    std::optional<std::filesystem::path> devices_root_;
};

}  // namespace tellwise::platform
