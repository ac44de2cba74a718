#include "support/phone_tree.h"

#include "support/test_support.h"

namespace fs = std::filesystem;

namespace tellwise::test {

PhoneTree::PhoneTree(fs::path root) : root_(std::move(root)) { fs::create_directories(root_); }

void PhoneTree::add_drive(const std::string& name) const { write_file(root_ / name, "drive"); }

fs::path PhoneTree::add_device(const std::string& name, const std::string& storage) const {
    const fs::path volume = root_ / name / storage;
    fs::create_directories(volume);
    return volume;
}

fs::path PhoneTree::add_phone(const std::string& name, const std::string& storage, const std::string& download) const {
    const fs::path folder = add_device(name, storage) / download;
    fs::create_directories(folder);
    return folder;
}

}  // namespace tellwise::test
