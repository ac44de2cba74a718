#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "ai/fake_ollama_server.h"
#include "config/settings_manager.h"
#include "core/log_capture.h"
#include "support/test_support.h"

namespace tellwise::test {

// A private user, a fake Ollama server that the `ollama_url` setting points
// at, and the log lines of the test.
class AiTest : public ::testing::Test {
protected:
    AiTest() { use_url(ollama.url()); }
    ~AiTest() override { get_settings().ollama_url = DEFAULT_OLLAMA_URL; }

    static void use_url(const std::string& url) { get_settings().ollama_url = url; }

    TempDir tmp;
    IsolatedUser user{tmp.path()};
    FakeOllamaServer ollama;
    ScopedLogCapture logs;
};

// A way for the server to fail, and the log line that must follow.
struct ServerFailureCase {
    const char* name;
    void (*arrange)(FakeOllamaServer&);
    std::string log_line;
    std::string level;
};
TELLWISE_PRINT_ROW_BY_NAME(ServerFailureCase)

// Whether `logger` logged a line holding `text` at `level` ("WARNING", ...).
inline ::testing::AssertionResult logged(const LogCapture& logs, const std::string& text, const std::string& level,
                                         const std::string& logger) {
    for (const auto& line : logs.lines()) {
        if (line.find(text) == std::string::npos) continue;
        if (line.find("| " + level) == std::string::npos || line.find(logger) == std::string::npos)
            return ::testing::AssertionFailure() << "logged with another level or logger: " << line;
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "no line with: " << text;
}

// Seconds a call took.
template <class F>
double seconds_taken(F&& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace tellwise::test
