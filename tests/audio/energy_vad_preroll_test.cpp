// The quiet before an onset: which blocks from before the first loud one
// lead in to a recording, and that the speech buffer, the recorder session,
// the recovery backup and the recording at speech end all hold the very same
// blocks in the same order, with none in two recordings.
#include "audio/energy_vad.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "audio/fixed_ring.h"
#include "audio_test_fixture.h"
#include "core/log_capture.h"
#include "core/npy.h"

using namespace tellwise;
using namespace tellwise::test;

namespace {

constexpr int PREROLL = static_cast<int>(EnergyVAD::PREROLL_BLOCKS);

// A soft sound: RMS 0.00008, under the speech threshold of 0.0001 but not
// silence, as the "th" of "the" or the "h" of "hello".
AudioBlock soft_block(int index) {
    return AudioBlock(std::vector<float>(512, 0.00004f + static_cast<float>(index % 1000) * 4e-8f));
}

// A recording script: "Q12 S4 L8 Q38" is twelve quiet, four soft, eight
// loud and 38 quiet blocks; "R" resets the detector (as a stop does). Every
// block is a block of its own, so the test can follow each one.
struct Script {
    std::vector<AudioBlock> blocks;
    std::vector<std::size_t> resets;  // reset before the block at this index
};

Script script(const std::string& text) {
    Script s;
    std::istringstream in(text);
    std::string part;
    int n = 0;
    while (in >> part) {
        if (part == "R") {
            s.resets.push_back(s.blocks.size());
            continue;
        }
        const int count = std::stoi(part.substr(1));
        for (int i = 0; i < count; ++i, ++n) {
            switch (part[0]) {
                case 'L':
                    s.blocks.push_back(loud_block(n));
                    break;
                case 'S':
                    s.blocks.push_back(soft_block(n));
                    break;
                default:
                    s.blocks.push_back(quiet_block());
                    break;
            }
        }
    }
    return s;
}

std::vector<float> joined(const std::vector<AudioBlock>& blocks, std::size_t from, std::size_t to) {
    return join_blocks(std::span<const AudioBlock>(blocks).subspan(from, to - from));
}

struct Range {
    std::size_t from, to;  // blocks [from, to)
};

struct PrerollCase {
    std::string name;
    std::string script;
    std::vector<Range> recordings;  // what each speech end delivers
};
TELLWISE_PRINT_ROW_BY_NAME(PrerollCase)

class PrerollRecordings : public AudioFilesTest, public ::testing::WithParamInterface<PrerollCase> {};

TEST_P(PrerollRecordings, EachRecordingBeginsWithTheBlocksBeforeItsOnset) {
    const auto& row = GetParam();
    EnergyVAD vad(VADConfig{.min_speech_ms = 250, .min_silence_ms = 1200}, &recorder_, &backup_);
    std::vector<std::vector<float>> delivered;
    vad.set_callbacks({}, [&](const std::vector<float>& r) { delivered.push_back(r); });
    const Script s = script(row.script);
    std::size_t next_reset = 0;
    for (std::size_t i = 0; i < s.blocks.size(); ++i) {
        while (next_reset < s.resets.size() && s.resets[next_reset] == i) {
            vad.reset();
            ++next_reset;
        }
        vad.process_audio(s.blocks[i]);
    }

    ASSERT_EQ(delivered.size(), row.recordings.size());
    // Each session on disk (oldest first) holds what its speech end delivered.
    auto sessions = ChunkedRecorder::list_sessions(sessions_dir());
    ASSERT_EQ(sessions.size(), row.recordings.size());
    std::reverse(sessions.begin(), sessions.end());
    for (std::size_t r = 0; r < row.recordings.size(); ++r) {
        const auto [from, to] = row.recordings[r];
        EXPECT_EQ(delivered[r], joined(s.blocks, from, to))
            << "recording " << r << " should be blocks " << from << " to " << to - 1 << ", got "
            << delivered[r].size() / 512 << " blocks";
        const auto on_disk = ChunkedRecorder::load_session_audio(sessions[r]["path"].get<std::string>());
        ASSERT_TRUE(on_disk);
        EXPECT_EQ(*on_disk, delivered[r]) << "session " << r;
        EXPECT_EQ(sessions[r]["total_samples"], (to - from) * 512) << "the session's length counts the pre-roll";
    }
    vad.reset();
}

// With 32 ms blocks: speech starts on the 8th loud block in a row and ends
// on the 38th quiet block in a row.
INSTANTIATE_TEST_SUITE_P(
    Onsets, PrerollRecordings,
    ::testing::Values(
        PrerollCase{"a_soft_beginning_under_the_threshold_is_kept", "Q20 S6 L8 Q38 Q5", {{26 - PREROLL, 72}}},
        PrerollCase{"quiet_before_the_onset_is_kept_up_to_the_preroll", "Q30 L8 Q38", {{30 - PREROLL, 76}}},
        PrerollCase{"onset_at_the_very_first_block", "L8 Q38", {{0, 46}}},
        PrerollCase{"fewer_blocks_before_the_onset_than_the_preroll", "Q3 L8 Q38", {{0, 49}}},
        // Loud blocks too few to start speech, then a dip: the run that
        // starts speech is one word in, and the first of "L5" is the start
        // of the utterance.
        PrerollCase{"a_broken_onset_leads_in_to_the_next", "Q20 L5 Q1 L8 Q38", {{20 - PREROLL, 72}}},
        PrerollCase{"broken_onsets_chain_over_short_dips", "Q20 L3 S4 L2 Q9 L8 Q38", {{20 - PREROLL, 84}}},
        PrerollCase{"a_quiet_stretch_as_long_as_the_preroll_ends_the_chain", "Q20 L3 Q10 L8 Q38", {{33 - PREROLL, 79}}},
        // Never more than the ring holds, however long a broken onset goes on.
        PrerollCase{"the_lead_in_is_bounded",
                    "Q5 L7 Q1 L7 Q1 L7 Q1 L7 Q1 L7 Q1 L8 Q38",
                    {{45 - static_cast<int>(EnergyVAD::ONSET_LOOKBACK_BLOCKS), 91}}},
        PrerollCase{
            "a_pause_shorter_than_the_silence_stays_in_one_recording", "Q15 L8 Q30 S4 L8 Q38", {{15 - PREROLL, 103}}},
        // After a speech end only what came since leads in: the quiet that
        // ended the first recording is not repeated in the second.
        PrerollCase{
            "a_second_utterance_right_after_a_speech_end", "Q12 L8 Q38 Q4 L8 Q38", {{12 - PREROLL, 58}, {58, 108}}},
        PrerollCase{
            "a_second_utterance_after_a_long_gap", "Q12 L8 Q38 Q40 L8 Q38", {{12 - PREROLL, 58}, {98 - PREROLL, 144}}},
        // A stop drops the blocks heard before it: they belong to no recording.
        PrerollCase{"a_reset_empties_the_preroll", "Q20 R Q3 L8 Q38", {{20, 69}}}),
    [](const auto& info) { return info.param.name; });

class PrerollTest : public AudioFilesTest {
protected:
    EnergyVAD vad_{VADConfig{.min_speech_ms = 250, .min_silence_ms = 1200}, &recorder_, &backup_};
};

// What push-to-talk takes, what the recovery backup wrote and what the
// session holds when the user stops mid-speech: the same blocks.
TEST_F(PrerollTest, TheTakenBufferTheBackupAndTheSessionHoldTheSameBlocks) {
    const Script s = script("Q15 S3 L12");
    for (std::size_t i = 0; i + 1 < s.blocks.size(); ++i) vad_.process_audio(s.blocks[i]);
    now_ = now_ + AudioBufferBackup::BACKUP_INTERVAL_SECONDS;  // the last block is saved with the rest
    vad_.process_audio(s.blocks.back());
    ASSERT_EQ(vad_.state(), VADState::SPEAKING);
    backup_.flush();
    recorder_.flush();
    const auto backup = read_npy(backup_.audio_path());
    const auto session_so_far = recorder_.get_all_audio();

    const EnergyVAD::TakenSpeech taken = vad_.take_speech();
    const std::size_t first = 18 - PREROLL;
    ASSERT_EQ(taken.blocks.size(), s.blocks.size() - first);
    for (std::size_t i = 0; i < taken.blocks.size(); ++i)
        ASSERT_TRUE(taken.blocks[i].same_block(s.blocks[first + i])) << "block " << i;
    EXPECT_EQ(taken.preroll_samples, static_cast<std::size_t>(PREROLL) * 512);

    const std::vector<float> expected = joined(s.blocks, first, s.blocks.size());
    EXPECT_EQ(backup, expected) << "the recovery backup begins with the pre-roll";
    ASSERT_TRUE(session_so_far);
    EXPECT_EQ(*session_so_far, expected) << "the session begins with the pre-roll";
    vad_.reset();
}

TEST_F(PrerollTest, ThePrerollIsNotSpeechTime) {
    ScopedLogCapture logs;
    // Loud blocks one short of the onset, after a full ring of soft ones:
    // with the pre-roll the buffer holds more than 250 ms, but not of speech.
    for (const auto& b : script("S12 L7").blocks) EXPECT_EQ(vad_.process_audio(b).first, VADState::SILENCE);
    EXPECT_EQ(vad_.get_speech_buffer().size(), static_cast<std::size_t>(PREROLL) + 7);
    vad_.process_audio(loud_block(7));
    EXPECT_EQ(vad_.state(), VADState::SPEAKING);
    EXPECT_TRUE(logs->contains("Speech detected - accumulated 256ms"));
    vad_.reset();
}

// Taking or clearing the buffer mid-onset hands its blocks over: they must
// not lead in to the next onset as well.
TEST_F(PrerollTest, BlocksTakenBeforeTheOnsetAreNotRepeated) {
    const Script s = script("Q12 L3");
    for (const auto& b : s.blocks) vad_.process_audio(b);
    const auto taken = vad_.take_speech();
    EXPECT_EQ(taken.blocks.size(), static_cast<std::size_t>(PREROLL) + 3);
    const AudioBlock next = loud_block(99);
    vad_.process_audio(next);
    const auto buffer = vad_.get_speech_buffer();
    ASSERT_EQ(buffer.size(), 1u);
    EXPECT_TRUE(buffer.front().same_block(next));

    for (const auto& b : script("Q4 L1").blocks) vad_.process_audio(b);
    vad_.clear_speech_buffer();
    vad_.process_audio(next);
    EXPECT_EQ(vad_.get_speech_buffer().size(), 1u) << "cleared with the buffer";
}

TEST(FixedRing, KeepsTheNewestItemsOldestFirst) {
    FixedRing<AudioBlock, 3> ring;
    std::vector<AudioBlock> fed;
    for (int i = 0; i < 5; ++i) fed.push_back(loud_block(i));
    ring.push(fed[0]);
    ring.push(fed[1]);
    ASSERT_EQ(ring.size(), 2u);
    EXPECT_TRUE(ring[0].same_block(fed[0]));
    EXPECT_TRUE(ring[1].same_block(fed[1]));
    for (int i = 2; i < 5; ++i) ring.push(fed[i]);
    ASSERT_EQ(ring.size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(ring[i].same_block(fed[i + 2])) << i;
    ring.clear();
    EXPECT_TRUE(ring.empty());
    ring.push(fed[4]);
    EXPECT_TRUE(ring[0].same_block(fed[4]));
}

}  // namespace
