// A recording process killed with SIGKILL at a random moment leaves a session
// that can be recovered with all but the last moment of its audio.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <regex>
#include <thread>

#include "audio/chunked_recorder.h"
#include "recorder_probe_signal.h"
#include "support/test_support.h"

using namespace tellwise;
using namespace tellwise::test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// At most this much audio handed to the recorder may be missing afterwards.
constexpr std::size_t MAX_LOSS_SAMPLES = 2 * 16000;

TEST(RecorderCrash, KillNineLosesAtMostTwoSecondsOfTheAudioFedBeforeIt) {
    TempDir dir;
    IsolatedUser user(dir.path());
    const unsigned seed = std::random_device{}();
    std::mt19937 random(seed);
    // Two-second chunks, so a few seconds cross chunk files and journals.
    const auto kill_after = std::chrono::milliseconds(std::uniform_int_distribution<int>(1000, 7000)(random));
    SCOPED_TRACE("seed " + std::to_string(seed) + ", killed after " + std::to_string(kill_after.count()) + " ms");

    ChildProcess probe({helper_program("tw_audio_probe").string(), "record", "2"},
                       {{"APPDATA", (dir.path() / "appdata").string()}});
    ASSERT_TRUE(probe.wait_for_output("FED 1\n", 30s)) << probe.output();
    std::this_thread::sleep_for(kill_after);
    probe.kill_now(SIGKILL);
    probe.wait();
    probe.wait_for_output("\n\n", 500ms);  // read what the pipe still holds

    const std::string out = probe.output();
    std::smatch m;
    ASSERT_TRUE(std::regex_search(out, m, std::regex(R"(SESSION (\S+))"))) << out;
    const fs::path folder = m[1].str();
    std::size_t fed = 0;
    const std::regex fed_line(R"(FED (\d+)\n)");
    for (std::sregex_iterator it(out.begin(), out.end(), fed_line), end; it != end; ++it)
        fed = std::stoul((*it)[1]);
    ASSERT_GT(fed, 0u);
    const std::size_t fed_samples = fed * PROBE_BLOCK;

    const auto incomplete = ChunkedRecorder::recover_incomplete_sessions();
    ASSERT_EQ(incomplete.size(), 1u);
    EXPECT_EQ(incomplete[0]["path"], folder.string());
    EXPECT_EQ(incomplete[0]["status"], "recording");

    const auto audio = ChunkedRecorder::load_session_audio(folder);
    ASSERT_TRUE(audio.has_value());
    std::printf("recovered %zu of the %zu samples fed before the kill\n", audio->size(), fed_samples);
    EXPECT_LE(audio->size(), fed_samples + PROBE_BLOCK) << "a block handed over while the FED line was unwritten";
    EXPECT_GE(audio->size() + MAX_LOSS_SAMPLES, fed_samples)
        << "recovered " << audio->size() << " of " << fed_samples << " samples";
    for (std::size_t i = 0; i < audio->size(); ++i)
        ASSERT_EQ((*audio)[i], probe_sample(i)) << "sample " << i << ": the recovered audio must be what was fed";
}

}  // namespace
