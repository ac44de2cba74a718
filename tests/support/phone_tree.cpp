/*
 * Builds folders that imitate mounted drives and phones, and links each from the device list. A
 * phone is a device with a download folder inside its storage volume, so add_phone builds on
 * add_device.
 */
#include "support/phone_tree.h"

#include <cctype>
#include <system_error>

namespace fs = std::filesystem;

namespace tellwise::test {
namespace {

// GVfs names an MTP mount after the device, with every character that
// cannot stand in a host name replaced.
std::string mtp_host(const std::string& name) {
    std::string host = name;
    for (char& c : host)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return host;
}

void link(const fs::path& entry, const fs::path& mount) {
    std::error_code ec;
    // An existing link is kept, so a device can be added again with a second storage volume.
    if (!fs::is_symlink(entry, ec)) fs::create_directory_symlink(mount, entry);
}

}  // namespace

PhoneTree::PhoneTree(fs::path base) : base_(std::move(base)), list_(base_ / "computer") {
    fs::create_directories(list_);
}

fs::path PhoneTree::add_drive(const std::string& name) const {
    const fs::path mount = base_ / "media" / name;
    fs::create_directories(mount / "Download");
    link(list_ / name, mount);
    return mount;
}

fs::path PhoneTree::add_device(const std::string& name, const std::string& storage) const {
    const fs::path mount = base_ / "gvfs" / ("mtp:host=" + mtp_host(name));
    fs::create_directories(mount / storage);
    link(list_ / name, mount);
    return mount / storage;
}

fs::path PhoneTree::add_phone(const std::string& name, const std::string& storage, const std::string& download) const {
    const fs::path folder = add_device(name, storage) / download;
    fs::create_directories(folder);
    return folder;
}

}  // namespace tellwise::test
