#pragma once
// The phone folder through GVfs (GIO). A phone in file-transfer mode that
// the desktop has mounted is an mtp:// mount; the devices are read from
// GVfs's computer:/// list (drives, volumes and mounts, each pointing at
// its mount), which plays the part of the Windows computer folder: every
// entry counts towards a device's position, and only MTP mounts are
// looked into. Without GVfs there are no devices.
//
// Tests give a `devices_root` instead: a plain folder standing in for that
// list, in which every subfolder is a mounted portable device (its name the
// device's name, its subfolders the storage volumes) and every other entry
// an item that counts but is not looked into:
//
//   devices/
//     Backup disk                       <- a file: counted, not a device
//     Pixel 7/
//       Internal shared storage/
//         Download/Tellwise/mobile_export.json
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
