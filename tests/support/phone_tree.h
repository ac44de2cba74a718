#pragma once
// A stand-in for the computer's device list as GVfs shows it, for the GIO
// phone folder's devices root: a folder of links (the list), each pointing
// at its mount. Portable devices are mounted as GVfs's FUSE bridge mounts
// them, in folders named "mtp:host=..." whose subfolders are the storage
// volumes; other drives are plain folders elsewhere.
//
//   {base}/computer/Pixel 7 -> {base}/gvfs/mtp:host=Pixel_7
//   {base}/gvfs/mtp:host=Pixel_7/Internal shared storage/Download
//   {base}/computer/Backup disk -> {base}/media/Backup disk
#include <filesystem>
#include <string>

namespace tellwise::test {

class PhoneTree {
public:
    // Creates the (empty) list below `base`.
    explicit PhoneTree(std::filesystem::path base);
    // The device list, to be given as the devices root.
    const std::filesystem::path& root() const { return list_; }

    // A mounted drive that is no portable device, though it holds a folder
    // "Download"; returns its mount.
    std::filesystem::path add_drive(const std::string& name) const;
    // A portable device with (at least) the storage volume `storage`;
    // returns the volume.
    std::filesystem::path add_device(const std::string& name, const std::string& storage) const;
    // A phone: a device whose volume holds `download` (a folder); returns it.
    std::filesystem::path add_phone(const std::string& name, const std::string& storage = "Internal shared storage",
                                    const std::string& download = "Download") const;

private:
    std::filesystem::path base_;
    std::filesystem::path list_;
};

}  // namespace tellwise::test
