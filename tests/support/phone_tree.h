#pragma once
// A stand-in for the computer's device list as GVfs shows it, laid out as
// the GIO phone folder reads it from a devices root: a file is an item that
// counts but is no device (a drive), a folder is a mounted portable device
// whose subfolders are its storage volumes.
#include <filesystem>
#include <string>

namespace tellwise::test {

class PhoneTree {
public:
    // Creates the (empty) list at `root`.
    explicit PhoneTree(std::filesystem::path root);
    const std::filesystem::path& root() const { return root_; }

    // An item that is no portable device.
    void add_drive(const std::string& name) const;
    // A device with one storage volume; returns the volume.
    std::filesystem::path add_device(const std::string& name, const std::string& storage) const;
    // A phone: a device whose volume holds `download` (a folder); returns it.
    std::filesystem::path add_phone(const std::string& name, const std::string& storage = "Internal shared storage",
                                    const std::string& download = "Download") const;

private:
    std::filesystem::path root_;
};

}  // namespace tellwise::test
