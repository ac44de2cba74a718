#pragma once
// Microphone capture through PortAudio: 32-bit float blocks at 16 kHz, mono,
// 512 frames (32 ms) each, fanned out to registered callbacks.
//
//   tellwise::AudioCapture capture;                    // opens nothing yet
//   auto id = capture.add_callback([](const tellwise::AudioBlock& b) { ... });
//   capture.set_error_callback([](const std::string& message) { ... });
//   capture.start();                                    // throws PortAudioError
//   ...
//   capture.remove_callback(id);
//   capture.stop();
//
// A lost microphone reaches the error callback as "Microphone disconnected":
// a block flagged as input underflow, a stream that ends without stop()
// (what PortAudio's ALSA backend does when the sound server or the device
// goes away), or a stream that stops delivering blocks (a sound server that
// hangs, or one whose death leaves the client library stuck). The capture
// does not stop itself; the receiver stops it from another thread.
//
// Stopping never waits on the sound system for long: a stream that does not
// close within STREAM_CLOSE_TIMEOUT is left behind, cut off from the capture,
// and a new one can be started.
//
// Threads: callbacks and the error callback run on PortAudio's callback
// thread and must return quickly (the next block comes 32 ms later). Adding
// and removing callbacks is safe from any thread while blocks flow; a
// callback removed during a delivery may still receive that one block.
// The stall report runs on a watch thread of the capture's own.
// start/stop/is_active may be called from any thread except the callback
// and watch threads (stop() from there aborts the stream instead; see stop()).
// get_audio_chunk/clear_queue may be called from any number of threads.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio_block.h"

namespace tellwise {

class PortAudioLibrary;
struct AudioStreamLink;

struct AudioConfig {
    int sample_rate = 16000;
    int channels = 1;
    std::string dtype = "float32";  // the only sample format the capture delivers
    int block_size = 512;           // frames per block: 32 ms at 16 kHz
    std::optional<int> device;      // PortAudio device index; absent: the default input
};

enum class AudioState { STOPPED, LISTENING };
// "stopped", "listening"
const char* audio_state_name(AudioState state);

struct AudioDevice {
    int id = 0;                  // index in PortAudio's full device list
    std::string name;
    int channels = 0;            // the device's maximum input channels
    double sample_rate = 0.0;    // the device's default sample rate
};

class AudioCapture {
public:
    using BlockCallback = std::function<void(const AudioBlock&)>;
    using ErrorCallback = std::function<void(const std::string&)>;
    using CallbackId = std::uint64_t;

    // How many of the most recent blocks the polling queue keeps (about two
    // seconds): enough for a level display; older blocks are dropped, so a
    // queue nobody drains does not grow for as long as the process runs.
    static constexpr std::size_t QUEUE_CAPACITY = 64;
    // At most one overflow line per this many seconds.
    static constexpr double OVERFLOW_WARNING_INTERVAL_SECONDS = 60.0;
    // A running stream whose blocks (one every 32 ms) stop for this long has
    // lost its microphone. Only counted once the first block has come: a new
    // stream may take a couple of seconds to start delivering.
    static constexpr std::chrono::milliseconds STALL_TIMEOUT{3000};
    // How long stop() waits for PortAudio to close a stream before leaving it
    // behind (when the sound server died, its client library can hang in
    // there for good).
    static constexpr std::chrono::milliseconds STREAM_CLOSE_TIMEOUT{3000};

    explicit AudioCapture(AudioConfig config = {});
    ~AudioCapture();  // stops the stream
    AudioCapture(const AudioCapture&) = delete;
    AudioCapture& operator=(const AudioCapture&) = delete;

    // Every device with at least one input channel, in PortAudio's order.
    // Throws PortAudioError when PortAudio cannot be initialised.
    static std::vector<AudioDevice> list_devices();
    // The default input device, or absent if there is none or anything fails.
    static std::optional<AudioDevice> get_default_device();

    CallbackId add_callback(BlockCallback fn);
    // Does nothing for an id that is not registered.
    void remove_callback(CallbackId id);
    void set_error_callback(ErrorCallback fn);

    // Opens and starts the stream; does nothing when one is open. Opening
    // errors (no input device, a device index that does not exist, a format
    // the device refuses) throw PortAudioError to the caller.
    void start();
    // Stops and closes the stream if one is open. Safe when stopped. Called
    // on the callback thread itself (where PortAudio forbids stopping), or
    // from the error callback, it ends the stream by aborting from the
    // callback and leaves the closing to the next start(), stop() or the
    // destructor on another thread.
    void stop();

    // The oldest queued block, or absent when none arrives within `timeout`.
    std::optional<AudioBlock> get_audio_chunk(std::chrono::duration<double> timeout = std::chrono::milliseconds(100));
    void clear_queue();

    // A stream is open, running and delivering blocks.
    bool is_active() const;
    AudioState state() const { return state_.load(); }
    const AudioConfig& config() const { return config_; }

    // The PortAudio callback (a C function) forwards here.
    int handle_block(const float* input, unsigned long frames, unsigned long status_flags);
    // PortAudio's end-of-stream notice (its callback thread): an end that
    // neither stop() nor an abort asked for reports "Microphone disconnected".
    void handle_stream_finished();

private:
    struct Registered {
        CallbackId id;
        BlockCallback fn;
    };
    using CallbackList = std::vector<Registered>;

    void close_stream_locked();
    void stop_watch();
    void watch_for_stall();
    bool on_capture_thread() const;
    void enqueue(const AudioBlock& block);
    void deliver(const AudioBlock& block);
    void report_lost_microphone();

    AudioConfig config_;
    std::atomic<AudioState> state_{AudioState::STOPPED};

    // start/stop and the stream handle.
    mutable std::mutex control_mutex_;
    std::shared_ptr<PortAudioLibrary> library_;  // held while a stream is open
    void* stream_ = nullptr;                     // PaStream*
    std::atomic<bool> stream_open_{false};
    std::atomic<bool> abort_requested_{false};
    std::atomic<bool> stopping_{false};  // set while we stop the stream ourselves
    std::atomic<std::thread::id> callback_thread_{};
    std::shared_ptr<AudioStreamLink> link_;  // what the open stream's callbacks reach us through
    // The stream ended or stalled and that was reported (once per stream).
    std::atomic<bool> lost_reported_{false};

    // The stall watch: a thread per open stream, woken to end early.
    std::thread watch_;
    std::mutex watch_mutex_;
    std::condition_variable watch_wake_;
    bool watch_stop_ = false;
    // Steady-clock seconds of the last block; 0 before the first.
    std::atomic<double> last_block_seconds_{0.0};

    // Callbacks: replaced as a whole under the mutex, so the delivery loop
    // works on a snapshot without holding the lock or allocating.
    std::mutex callbacks_mutex_;
    std::shared_ptr<const CallbackList> callbacks_ = std::make_shared<const CallbackList>();
    CallbackId next_id_ = 1;
    std::shared_ptr<const ErrorCallback> error_callback_;

    // The polling queue: a ring of the most recent blocks.
    std::mutex queue_mutex_;
    std::condition_variable queue_ready_;
    std::vector<AudioBlock> queue_ = std::vector<AudioBlock>(QUEUE_CAPACITY);
    std::size_t queue_head_ = 0;  // index of the oldest block
    std::size_t queue_size_ = 0;

    // Steady-clock seconds of the last overflow line; none written yet at
    // start. Callback thread only.
    std::optional<double> last_overflow_warning_;
};

}  // namespace tellwise
