#pragma once
// A phone found on USB.
#include <string>

namespace tellwise {

struct MTPDevice {
    std::string name;  // the phone's display name
    std::string path;  // its decimal position in the computer's device list, from 0

    bool operator==(const MTPDevice&) const = default;
};

}  // namespace tellwise
