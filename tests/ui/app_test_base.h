#pragma once
// The tellwise program started as a user starts it, for the tests that
// drive the real executable: private folders and settings, the suite's
// virtual microphone, a dead Hub endpoint (models come from the cache given
// or nowhere), and the program's log to wait on.
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "support/microphone_suite.h"
#include "support/test_support.h"

namespace tellwise::test {

class AppTestBase : public WithVirtualMicrophone<::testing::Test> {
protected:
    std::map<std::string, std::optional<std::string>> environment() const;
    std::string app() const { return helper_program("tellwise").string(); }
    std::filesystem::path log_file() const { return user_.data_dir() / "logs" / "tellwise.log"; }
    std::size_t log_count(const std::string& text) const;
    bool wait_for_log(const std::string& text, std::chrono::milliseconds timeout, std::size_t count = 1) const;
    // Samples the program has kept on disk so far (the crash-safe session
    // files): the recording side trails playback, so a test presses the key
    // again only once the utterance is all there, as a user who pauses.
    std::size_t recorded_samples() const;

    TempDir dir_;
    IsolatedUser user_{dir_.path()};
    std::filesystem::path hf_home_ = dir_ / "hf";  // the program's Hub cache
};

}  // namespace tellwise::test
