// AudioCapture on real PortAudio, recording what a private PulseAudio plays
// into its null sink (see virtual_microphone.h).
#include <gtest/gtest.h>
#include <portaudio.h>

#include <cmath>
#include <memory>
#include <mutex>
#include <numbers>
#include <stdexcept>
#include <thread>

#include "audio/audio_capture.h"
#include "audio/port_audio_library.h"
#include "support/block_collector.h"
#include "support/test_support.h"
#include "support/sound_analysis.h"
#include "core/lazy_loader.h"
#include "support/virtual_microphone_suite.h"

using namespace tellwise;
using namespace tellwise::test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// What a capture's error callback received.
class ErrorLog {
public:
    void attach(AudioCapture& capture) {
        capture.set_error_callback([this](const std::string& message) {
            std::lock_guard lock(mutex_);
            messages_.push_back(message);
        });
    }
    std::vector<std::string> messages() const {
        std::lock_guard lock(mutex_);
        return messages_;
    }
    // Waits for the first report. A repeat shows in the count after stop(),
    // which returns once nothing can report any more.
    bool wait_for_report(std::chrono::seconds timeout = 60s) const {
        return wait_until([&] { return !messages().empty(); }, timeout);
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> messages_;
};

class CaptureOnVirtualMicrophone : public VirtualMicrophoneSuite {
protected:
    // Starts the capture and waits for its first block.
    static void start_and_wait(AudioCapture& capture, BlockCollector& first) {
        capture.start();
        ASSERT_TRUE(first.wait_for_count(1, FIRST_BLOCK_TIMEOUT)) << "no block within the time-out";
    }
    // Records into `blocks` and reports into `errors`, with standard output
    // captured from here on.
    static void start_watched(AudioCapture& capture, BlockCollector& blocks, ErrorLog& errors) {
        capture.add_callback([&blocks](const AudioBlock& b) { blocks.add(b); });
        errors.attach(capture);
        testing::internal::CaptureStdout();
        start_and_wait(capture, blocks);
    }
    // With a working server again the same capture records, and reports
    // nothing beyond the one lost microphone.
    static void expect_records_again(AudioCapture& capture, BlockCollector& blocks, const ErrorLog& errors) {
        const std::size_t before = blocks.count();
        capture.start();
        EXPECT_TRUE(blocks.wait_for_count(before + 5, FIRST_BLOCK_TIMEOUT)) << "records again";
        capture.stop();
        EXPECT_EQ(errors.messages().size(), 1u);
    }
};

TEST_F(CaptureOnVirtualMicrophone, ListsThePulseInputsAndTheDefaultDevice) {
    preload_audio();
    EXPECT_TRUE(is_loaded(AUDIO_COMPONENT));
    EXPECT_EQ(get_audio_library().get(), load_lazy_component(AUDIO_COMPONENT).get()) << "one shared session";

    const auto devices = AudioCapture::list_devices();
    std::vector<std::string> names;
    for (const auto& d : devices) {
        names.push_back(d.name);
        EXPECT_GT(d.channels, 0) << d.name;
        EXPECT_GT(d.sample_rate, 0) << d.name;
        const PaDeviceInfo* info = Pa_GetDeviceInfo(d.id);
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(d.name, info->name) << "id is the index in PortAudio's full list";
    }
    EXPECT_NE(std::find(names.begin(), names.end(), "pulse"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "default"), names.end());
    EXPECT_EQ(std::find(names.begin(), names.end(), "speakers"), names.end()) << "output-only devices are left out";

    const auto def = AudioCapture::get_default_device();
    ASSERT_TRUE(def.has_value());
    EXPECT_EQ(def->name, "default");
    EXPECT_EQ(def->id, Pa_GetDefaultInputDevice());
}

TEST_F(CaptureOnVirtualMicrophone, DeliversRealTimeBlocksOfThePlayedSpeechToEveryCallback) {
    const auto speech = mic_->make_speech("hello world, this is a dictation test");
    BlockCollector first, second;
    AudioCapture capture;
    capture.add_callback([&](const AudioBlock& b) { first.add(b); });
    capture.add_callback([](const AudioBlock&) { throw std::runtime_error("receiver broke"); });
    capture.add_callback([&](const AudioBlock& b) { second.add(b); });

    testing::internal::CaptureStdout();
    start_and_wait(capture, first);
    // Half a second of silence first, counted in the stream's own time.
    ASSERT_TRUE(first.wait_for_count(first.count() + 16, 30s));
    const auto played_at = BlockCollector::Clock::now();
    mic_->play(speech);
    // The recording trails the playback: the tail of the sound is still on
    // its way until the stream has moved on by another 0.8 s.
    ASSERT_TRUE(first.wait_for_count(first.count() + 25, 30s));
    capture.stop();
    const std::string out = testing::internal::GetCapturedStdout();

    const auto blocks = first.blocks();
    const auto times = first.times();
    const auto seen_by_second = second.blocks();
    ASSERT_GT(blocks.size(), 60u);
    ASSERT_EQ(seen_by_second.size(), blocks.size()) << "a throwing callback must not stop the next one";
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        ASSERT_EQ(blocks[i].size(), 512u) << "block " << i;
        ASSERT_TRUE(blocks[i].same_block(seen_by_second[i])) << "both receive the same block " << i;
    }

    // About 31.25 blocks a second once the stream runs.
    const double seconds = std::chrono::duration<double>(times.back() - times.front()).count();
    const double rate = static_cast<double>(blocks.size() - 1) / seconds;
    EXPECT_GT(rate, 31.25 * 0.8);
    EXPECT_LT(rate, 31.25 * 1.2);

    std::vector<float> before, after;
    for (std::size_t i = 0; i < blocks.size(); ++i)
        (times[i] < played_at ? before : after).insert((times[i] < played_at ? before : after).end(),
                                                        blocks[i].begin(), blocks[i].end());
    EXPECT_LT(rms(before), 0.001) << "nothing was playing yet";
    EXPECT_GT(rms(loudest(after, 8000)), 0.02) << "the speech must be in the recording";

    EXPECT_NE(out.find("[Tellwise] Audio capture started (device: default)"), std::string::npos) << out;
    EXPECT_NE(out.find("[Tellwise] Callback error: receiver broke"), std::string::npos) << out;
    EXPECT_NE(out.find("[Tellwise] Audio capture stopped"), std::string::npos) << out;
}

TEST_F(CaptureOnVirtualMicrophone, RecordsTheToneAndARemovedCallbackGetsNoMoreBlocks) {
    const auto tone = mic_->make_tone(1000, 1.0);
    BlockCollector kept, removed;
    AudioCapture capture;
    capture.add_callback([&](const AudioBlock& b) { kept.add(b); });
    const auto id = capture.add_callback([&](const AudioBlock& b) { removed.add(b); });

    start_and_wait(capture, kept);
    ASSERT_TRUE(removed.wait_for_count(5, 30s));
    capture.remove_callback(id);  // while blocks flow
    const std::size_t at_removal = removed.count();
    capture.remove_callback(id);  // a second time: nothing happens
    mic_->play(tone);
    // The recording trails the playback by the server's buffering: the
    // tone's end is in once the stream has moved on by another 0.6 s.
    ASSERT_TRUE(kept.wait_for_count(kept.count() + 19, 30s));

    ASSERT_TRUE(capture.get_audio_chunk(1s).has_value()) << "the queue holds recent blocks";
    capture.stop();
    EXPECT_LE(removed.count(), at_removal + 1) << "at most the block being delivered during the removal";
    EXPECT_GT(kept.count(), at_removal + 30);

    std::vector<float> audio = join_blocks(std::span<const AudioBlock>(kept.blocks()));
    const auto part = loudest(audio, 8000);
    const double at_tone = magnitude_at(part, 1000);
    EXPECT_GT(at_tone, 0.05);
    for (double other : {400.0, 700.0, 1400.0, 2000.0})
        EXPECT_LT(magnitude_at(part, other) * 10, at_tone) << other << " Hz";
}

TEST_F(CaptureOnVirtualMicrophone, StartTwiceOpensOneStreamAndItRestartsAfterStop) {
    BlockCollector blocks;
    AudioCapture capture;
    capture.add_callback([&](const AudioBlock& b) { blocks.add(b); });
    testing::internal::CaptureStdout();
    start_and_wait(capture, blocks);
    capture.start();
    EXPECT_TRUE(capture.is_active());
    EXPECT_EQ(capture.state(), AudioState::LISTENING);
    capture.stop();
    capture.stop();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(capture.is_active());
    EXPECT_EQ(capture.state(), AudioState::STOPPED);
    std::size_t starts = 0;
    for (auto at = out.find("Audio capture started"); at != std::string::npos; at = out.find("Audio capture started", at + 1))
        ++starts;
    EXPECT_EQ(starts, 1u) << out;

    // Restarted, and this time stopped from the callback thread itself (as a
    // receiver reacting to a block might): PortAudio forbids closing a stream
    // there, so the stream is aborted and closed later from here.
    const std::size_t before = blocks.count();
    std::atomic<int> after_stop{0};
    std::atomic<bool> stopped_inside{false}, stop_returned{false};
    capture.add_callback([&](const AudioBlock&) {
        if (stopped_inside) {
            ++after_stop;
        } else if (blocks.count() >= before + 5) {
            stopped_inside = true;
            capture.stop();
            stop_returned = true;
        }
    });
    capture.start();
    EXPECT_TRUE(blocks.wait_for_count(before + 5, FIRST_BLOCK_TIMEOUT)) << "blocks flow again after a restart";
    ASSERT_TRUE(wait_until([&] { return stop_returned.load(); })) << "the callback's stop did not return";
    EXPECT_EQ(capture.state(), AudioState::STOPPED);
    EXPECT_FALSE(capture.is_active());
    capture.stop();  // closes it, from a thread where that is allowed
    // Once closed, no callback can come any more: the count is final.
    EXPECT_LE(after_stop.load(), 1) << "the stream ends with the block that stopped it";
}

// The sound server dies under a running stream (as when the microphone's
// server crashes). PortAudio usually ends the stream without flagging a
// block; at times the server's client library deadlocks instead and the
// stream just stops delivering, and stopping it would wait for good. Either
// way the capture reports the lost microphone once, stop() returns, and it
// starts again once a server is back.
TEST_F(CaptureOnVirtualMicrophone, AStreamEndedByALostSoundServerReportsTheMicrophoneOnce) {
    BlockCollector blocks;
    ErrorLog errors;
    AudioCapture capture;
    start_watched(capture, blocks, errors);
    mic_->kill_daemon();
    ASSERT_TRUE(errors.wait_for_report()) << "the lost microphone was not reported";
    EXPECT_EQ(errors.messages(), std::vector<std::string>{"Microphone disconnected"});
    EXPECT_FALSE(capture.is_active());
    capture.stop();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[Tellwise] Audio error: the input stream"), std::string::npos) << out;
    EXPECT_EQ(errors.messages().size(), 1u) << "our own stop is no lost microphone";

    mic_->restart_daemon();
    expect_records_again(capture, blocks, errors);
}

// A sound server that hangs: no error, no end, just no more blocks. The
// stall is the lost microphone, reported once; stopping cannot wait for the
// hung server, so the stream is left behind, and no block of it reaches the
// capture afterwards, even once the server wakes up.
TEST_F(CaptureOnVirtualMicrophone, AHungSoundServerIsALostMicrophoneAndStopStillReturns) {
    BlockCollector blocks;
    ErrorLog errors;
    AudioCapture capture;
    start_watched(capture, blocks, errors);
    mic_->freeze_daemon();
    const auto frozen_at = std::chrono::steady_clock::now();
    ASSERT_TRUE(errors.wait_for_report()) << "the stall was not reported";
    const auto reported_after = std::chrono::steady_clock::now() - frozen_at;
    EXPECT_EQ(errors.messages(), std::vector<std::string>{"Microphone disconnected"});
    EXPECT_GE(reported_after, AudioCapture::STALL_TIMEOUT) << "not before the blocks have stopped for that long";
    EXPECT_FALSE(capture.is_active());
    EXPECT_EQ(capture.state(), AudioState::STOPPED);

    capture.stop();
    const std::size_t at_stop = blocks.count();
    mic_->thaw_daemon();
    // Once the woken server delivers to a new stream, the old one (buffered
    // as long) would have delivered too, had it still been connected.
    {
        BlockCollector heard;
        AudioCapture witness;
        witness.add_callback([&](const AudioBlock& b) { heard.add(b); });
        witness.start();
        ASSERT_TRUE(heard.wait_for_count(5, FIRST_BLOCK_TIMEOUT)) << "the server does not deliver after waking";
        witness.stop();
    }
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[Tellwise] Audio error: the input stream stopped delivering audio"), std::string::npos) << out;
    EXPECT_NE(out.find("[Tellwise] Audio error: the input stream did not close; it was left behind"), std::string::npos)
        << out;
    EXPECT_EQ(blocks.count(), at_stop) << "nothing arrives after stop()";
    EXPECT_EQ(errors.messages().size(), 1u);
    expect_records_again(capture, blocks, errors);
}

struct DeviceErrorCase {
    std::string name;
    std::string device;  // a PortAudio device name, or empty for an index that does not exist
    std::string error;   // expected in the message
};
TELLWISE_PRINT_ROW_BY_NAME(DeviceErrorCase)

class CaptureDeviceErrors : public CaptureOnVirtualMicrophone,
                            public ::testing::WithParamInterface<DeviceErrorCase> {};

TEST_P(CaptureDeviceErrors, StartFailsWithPortAudiosError) {
    const auto& row = GetParam();
    auto library = get_audio_library();
    int index = 9999;
    if (!row.device.empty()) {
        index = -1;
        for (int i = 0; i < Pa_GetDeviceCount(); ++i)
            if (row.device == Pa_GetDeviceInfo(i)->name) index = i;
        ASSERT_GE(index, 0) << "no device named " << row.device;
    }
    AudioCapture capture(AudioConfig{.device = index});
    try {
        capture.start();
        FAIL() << "start succeeded";
    } catch (const PortAudioError& e) {
        EXPECT_NE(std::string(e.what()).find(row.error), std::string::npos) << e.what();
    }
    EXPECT_EQ(capture.state(), AudioState::STOPPED);
    EXPECT_FALSE(capture.is_active());
    capture.stop();  // harmless
}

INSTANTIATE_TEST_SUITE_P(Devices, CaptureDeviceErrors,
                         ::testing::Values(DeviceErrorCase{"index_that_does_not_exist", "", "Invalid device"},
                                           DeviceErrorCase{"output_only_device", "speakers",
                                                           "Invalid number of channels"}),
                         [](const auto& info) { return info.param.name; });

// A machine without any input: no PulseAudio to reach, ALSA knowing only an
// output device.
class CaptureWithoutInputDevices : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(dir_ / "home");
        fs::create_directories(dir_ / "run");
        fs::permissions(dir_ / "run", fs::perms::owner_all, fs::perm_options::replace);
        VirtualMicrophone::write_alsa_config(dir_ / "home");
        write_file(dir_ / "client.conf", "autospawn = no\n");
        env_.set("HOME", (dir_ / "home").string());
        env_.set("XDG_RUNTIME_DIR", (dir_ / "run").string());
        env_.set("PULSE_SERVER", "unix:" + (dir_ / "run" / "nothing-here").string());
        env_.set("PULSE_CLIENTCONFIG", (dir_ / "client.conf").string());
        clear_cache();  // enumerate the devices afresh
    }
    void TearDown() override { clear_cache(); }

    TempDir dir_;
    ScopedEnv env_;
};

TEST_F(CaptureWithoutInputDevices, ListsNothingHasNoDefaultAndCannotStart) {
    EXPECT_TRUE(AudioCapture::list_devices().empty());
    EXPECT_FALSE(AudioCapture::get_default_device().has_value());
    AudioCapture capture;
    EXPECT_THROW(capture.start(), PortAudioError);
    EXPECT_EQ(capture.state(), AudioState::STOPPED);
}

}  // namespace
