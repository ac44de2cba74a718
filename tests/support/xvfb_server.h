#pragma once
// A private X server for tests that need a real display.
//
// In a test program whose tests need X11:
//   static auto* const xvfb = ::testing::AddGlobalTestEnvironment(new tellwise::test::XvfbEnvironment);
// and in each such test (or fixture SetUp):
//   TELLWISE_REQUIRE_X11();
// The environment starts one Xvfb on a display number the server picks
// itself (so parallel test programs never collide), points DISPLAY at it for
// the program and its children, and stops it at the end.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tellwise::test {

class XvfbServer {
public:
    // Starts it (see running()/error()) on a display number it picks itself,
    // the lowest free one, or on the one given.
    explicit XvfbServer(std::optional<int> display_number = std::nullopt);
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    bool running() const { return pid_ > 0; }
    const std::string& display() const { return display_; }  // ":3"
    const std::string& error() const { return error_; }
    void stop();
    // Stops the server but keeps its display number taken until this object
    // goes (the X lock file, naming this process), so that a client that
    // reconnects meets no server rather than another test's new one on the
    // same number. False when another server took the number first.
    bool stop_keeping_display();

private:
    int pid_ = -1;
    std::string display_;
    std::string error_;
    std::string held_lock_;
};

class XvfbEnvironment : public ::testing::Environment {
public:
    void SetUp() override;
    void TearDown() override;
    // Empty when the display is up, else why it is not.
    static std::string unavailable_reason();
    static XvfbServer* server();
};

// The full path of a program on PATH, if there is one.
std::optional<std::filesystem::path> find_on_path(const std::string& name);

// Runs xdotool with the arguments on the test display; false when it failed
// (the reason goes to the test's failure message).
::testing::AssertionResult xdotool(const std::vector<std::string>& args);

}  // namespace tellwise::test

#define TELLWISE_REQUIRE_X11()                                                                      \
    do {                                                                                            \
        if (auto reason = ::tellwise::test::XvfbEnvironment::unavailable_reason(); !reason.empty()) \
            GTEST_SKIP() << reason;                                                                 \
    } while (0)

#define TELLWISE_REQUIRE_XDOTOOL()                                               \
    do {                                                                         \
        if (!::tellwise::test::find_on_path("xdotool"))                          \
            GTEST_SKIP() << "xdotool (Debian package xdotool) is not installed"; \
    } while (0)
