#pragma once
// A recorder and a backup writing into a temporary data folder, with a clock
// the test moves by hand, and blocks that are easy to tell apart.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "audio/audio_block.h"
#include "audio/audio_buffer_backup.h"
#include "audio/chunked_recorder.h"
#include "support/test_support.h"

namespace tellwise::test {

// Block `index` of a recording: 512 samples, all equal to a value unique to
// the index and well above the speech threshold.
inline AudioBlock loud_block(int index, std::size_t samples = 512) {
    return AudioBlock(std::vector<float>(samples, 0.01f + static_cast<float>(index % 50000) * 1e-5f));
}
inline AudioBlock quiet_block(std::size_t samples = 512) { return AudioBlock(std::vector<float>(samples, 0.0f)); }

class AudioFilesTest : public ::testing::Test {
protected:
    std::filesystem::path sessions_dir() const { return user_.data_dir() / "sessions"; }
    std::filesystem::path recovery_dir() const { return user_.data_dir() / "recovery"; }

    TempDir dir_;
    IsolatedUser user_{dir_.path()};
    std::atomic<double> now_{1'800'000'000.0};  // the backup's clock
    ChunkedRecorder recorder_{sessions_dir()};
    AudioBufferBackup backup_{recovery_dir(), [this] { return now_.load(); }};
};

// Runs Debian's python3 with numpy on a script; returns its standard output
// and fails the test when it fails.
std::string run_python(const std::string& script);

}  // namespace tellwise::test
