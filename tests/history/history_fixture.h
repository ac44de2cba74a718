#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/log_capture.h"
#include "support/test_support.h"

namespace tellwise::test {

// 2025-03-07 00:00:00 UTC; the tests run in UTC, so this is local midnight.
inline constexpr double MARCH_7 = 1741305600.0;
inline constexpr double HOUR = 3600.0;
inline constexpr double MINUTE = 60.0;

// A private user (APPDATA, HOME, XDG_* in a temporary folder), local time in
// UTC, a clock the test moves, and the log lines of the test.
class HistoryFixture : public testing::Test {
protected:
    TempDir tmp_;
    IsolatedUser user_{tmp_.path()};
    ScopedEnv tz_{{"TZ", std::string("UTC")}};
    ScopedLogCapture log_;
    double now_ = MARCH_7 + 10 * HOUR + 15 * MINUTE + 30;

    std::filesystem::path data_dir() const { return user_.data_dir(); }
    std::filesystem::path history_file() const { return data_dir() / "history.json"; }
    std::filesystem::path documents() const { return tmp_.path() / "home" / "Documents" / "Tellwise"; }
    auto clock() {
        return [this] { return now_; };
    }
};

}  // namespace tellwise::test
