#pragma once
// The shared tiny Whisper test model, served by the loopback hub or laid out
// as a cache or shipped folder at test time (never copied into the repository).
#include <filesystem>

#include "support/test_support.h"

namespace tellwise::test {

inline std::filesystem::path tiny_test_model_dir() {
    return shared_dir() / "whisper" / "models" / "tiny-test";
}

// Skips the test, naming the missing fixture.
#define TELLWISE_REQUIRE_TINY_MODEL()                                            \
    if (!std::filesystem::is_directory(::tellwise::test::tiny_test_model_dir())) \
    GTEST_SKIP() << "fixture missing: " << ::tellwise::test::tiny_test_model_dir().string()

}  // namespace tellwise::test
