#include "audio/audio_capture.h"

#include <portaudio.h>

#include <algorithm>
#include <exception>
#include <future>
#include <thread>

#include "audio/console_line.h"
#include "audio/port_audio_library.h"

namespace tellwise {

// PortAudio's callbacks get this instead of the capture: a stream that is
// left behind (see close_stream_locked) has its link cut, so a callback that
// comes late finds no capture rather than a destroyed one.
struct AudioStreamLink {
    std::mutex mutex;
    AudioCapture* capture = nullptr;
};

namespace {

int port_audio_callback(const void* input, void*, unsigned long frames, const PaStreamCallbackTimeInfo*,
                        PaStreamCallbackFlags status, void* user) {
    auto* link = static_cast<AudioStreamLink*>(user);
    std::lock_guard lock(link->mutex);
    if (!link->capture) return paAbort;  // a stream left behind
    return link->capture->handle_block(static_cast<const float*>(input), frames, status);
}

void port_audio_finished(void* user) {
    auto* link = static_cast<AudioStreamLink*>(user);
    std::lock_guard lock(link->mutex);
    if (link->capture) link->capture->handle_stream_finished();
}

// PortAudio keeps its open streams in one list that opening and closing
// change; a stream left behind may still be closed later, on its own thread.
std::mutex& stream_list_mutex() {
    static std::mutex mutex;
    return mutex;
}

// The capture's stall watch thread, while it runs.
thread_local const AudioCapture* t_watching = nullptr;

// The flags as words, the way the audio library's users know them.
std::string status_text(unsigned long flags) {
    static const std::pair<unsigned long, const char*> names[] = {
        {paInputUnderflow, "input underflow"},   {paInputOverflow, "input overflow"},
        {paOutputUnderflow, "output underflow"}, {paOutputOverflow, "output overflow"},
        {paPrimingOutput, "priming output"},
    };
    std::string out;
    for (const auto& [bit, name] : names) {
        if (!(flags & bit)) continue;
        if (!out.empty()) out += ", ";
        out += name;
    }
    return out;
}

double steady_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

AudioDevice device_record(int index, const PaDeviceInfo& info) {
    return AudioDevice{index, info.name ? info.name : "", info.maxInputChannels, info.defaultSampleRate};
}

}  // namespace

const char* audio_state_name(AudioState state) { return state == AudioState::LISTENING ? "listening" : "stopped"; }

AudioCapture::AudioCapture(AudioConfig config) : config_(std::move(config)) {}

AudioCapture::~AudioCapture() {
    std::lock_guard lock(control_mutex_);
    close_stream_locked();
}

std::vector<AudioDevice> AudioCapture::list_devices() {
    auto library = get_audio_library();
    std::vector<AudioDevice> out;
    const int count = Pa_GetDeviceCount();
    check_port_audio(count, "Error querying devices");
    for (int i = 0; i < count; ++i) {
        const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
        if (info && info->maxInputChannels > 0) out.push_back(device_record(i, *info));
    }
    return out;
}

std::optional<AudioDevice> AudioCapture::get_default_device() {
    try {
        auto library = get_audio_library();
        const PaDeviceIndex index = Pa_GetDefaultInputDevice();
        if (index == paNoDevice) return std::nullopt;
        const PaDeviceInfo* info = Pa_GetDeviceInfo(index);
        if (!info) return std::nullopt;
        return device_record(index, *info);
    } catch (...) {
        return std::nullopt;
    }
}

AudioCapture::CallbackId AudioCapture::add_callback(BlockCallback fn) {
    std::lock_guard lock(callbacks_mutex_);
    auto list = std::make_shared<CallbackList>(*callbacks_);
    const CallbackId id = next_id_++;
    list->push_back({id, std::move(fn)});
    callbacks_ = std::move(list);
    return id;
}

void AudioCapture::remove_callback(CallbackId id) {
    std::lock_guard lock(callbacks_mutex_);
    auto it = std::find_if(callbacks_->begin(), callbacks_->end(), [&](const Registered& r) { return r.id == id; });
    if (it == callbacks_->end()) return;
    auto list = std::make_shared<CallbackList>(*callbacks_);
    list->erase(list->begin() + (it - callbacks_->begin()));
    callbacks_ = std::move(list);
}

void AudioCapture::set_error_callback(ErrorCallback fn) {
    auto shared = fn ? std::make_shared<const ErrorCallback>(std::move(fn)) : nullptr;
    std::lock_guard lock(callbacks_mutex_);
    error_callback_ = std::move(shared);
}

void AudioCapture::start() {
    std::lock_guard lock(control_mutex_);
    if (stream_ && !abort_requested_) return;
    close_stream_locked();  // a stream aborted from its own callback
    if (config_.dtype != "float32")
        throw std::invalid_argument("Unsupported sample format '" + config_.dtype + "' (the capture delivers float32)");

    auto library = get_audio_library();
    PaStreamParameters params{};
    params.device = config_.device ? *config_.device : Pa_GetDefaultInputDevice();
    params.channelCount = config_.channels;
    params.sampleFormat = paFloat32;
    // A device index that does not exist has no info; PortAudio reports it
    // when opening.
    const PaDeviceInfo* info = params.device >= 0 ? Pa_GetDeviceInfo(params.device) : nullptr;
    params.suggestedLatency = info ? info->defaultHighInputLatency : 0.0;
    params.hostApiSpecificStreamInfo = nullptr;

    PaStream* stream = nullptr;
    abort_requested_ = false;
    lost_reported_ = false;
    last_block_seconds_ = 0.0;
    auto link = std::make_shared<AudioStreamLink>();
    link->capture = this;
    {
        std::lock_guard streams(stream_list_mutex());
        check_port_audio(Pa_OpenStream(&stream, &params, nullptr, config_.sample_rate,
                                       static_cast<unsigned long>(config_.block_size), paNoFlag, port_audio_callback,
                                       link.get()),
                         "Error opening InputStream");
    }
    const auto close_unstarted = [&] {
        std::lock_guard streams(stream_list_mutex());
        Pa_CloseStream(stream);
    };
    // A stream that ends without our asking (the sound server went away,
    // the device was pulled) is a lost microphone too: PortAudio's ALSA
    // backend never flags those blocks, it just ends the stream.
    const PaError finished_set = Pa_SetStreamFinishedCallback(stream, port_audio_finished);
    if (finished_set != paNoError) {
        close_unstarted();
        check_port_audio(finished_set, "Error opening InputStream");
    }
    stopping_ = false;
    const PaError started = Pa_StartStream(stream);
    if (started != paNoError) {
        close_unstarted();
        check_port_audio(started, "Error starting stream");
    }
    stream_ = stream;
    stream_open_ = true;
    link_ = std::move(link);
    library_ = std::move(library);
    state_ = AudioState::LISTENING;
    watch_stop_ = false;
    watch_ = std::thread([this] { watch_for_stall(); });
    print_console_line("Audio capture started (device: " +
                       (config_.device ? std::to_string(*config_.device) : std::string("default")) + ")");
}

bool AudioCapture::on_capture_thread() const {
    return callback_thread_.load() == std::this_thread::get_id() || t_watching == this;
}

void AudioCapture::stop() {
    if (stream_open_ && on_capture_thread()) {
        // PortAudio forbids stopping a stream from its own callback: end it
        // by returning paAbort and close it later from another thread.
        abort_requested_ = true;
        state_ = AudioState::STOPPED;
        return;
    }
    std::lock_guard lock(control_mutex_);
    if (!stream_) {
        state_ = AudioState::STOPPED;
        return;
    }
    close_stream_locked();
    print_console_line("Audio capture stopped");
}

void AudioCapture::close_stream_locked() {
    stopping_ = true;  // the end that follows is ours, not a lost device
    stop_watch();
    if (stream_) {
        auto* stream = static_cast<PaStream*>(stream_);
        // Closed on a thread of its own: when the sound server died under the
        // stream, PortAudio's stop can wait for good on a callback thread
        // stuck in the server's client library.
        std::promise<void> closing;
        const std::future<void> closed = closing.get_future();
        std::thread closer([stream, closing = std::move(closing), link = link_, library = library_]() mutable {
            Pa_StopStream(stream);
            {
                std::lock_guard streams(stream_list_mutex());
                Pa_CloseStream(stream);
            }
            closing.set_value();
        });
        if (closed.wait_for(STREAM_CLOSE_TIMEOUT) == std::future_status::ready) {
            closer.join();
        } else {
            // Left behind: the closer keeps PortAudio initialised and the link
            // alive for as long as it waits, and no late callback reaches
            // this capture.
            closer.detach();
            {
                std::lock_guard lock(link_->mutex);
                link_->capture = nullptr;
            }
            print_console_line("Audio error: the input stream did not close; it was left behind");
        }
        stream_ = nullptr;
    }
    link_.reset();
    stream_open_ = false;
    callback_thread_ = std::thread::id();
    abort_requested_ = false;
    library_.reset();
    state_ = AudioState::STOPPED;
}

void AudioCapture::stop_watch() {
    {
        std::lock_guard lock(watch_mutex_);
        watch_stop_ = true;
    }
    watch_wake_.notify_all();
    if (!watch_.joinable()) return;
    if (watch_.get_id() == std::this_thread::get_id()) watch_.detach();  // the error callback let go of us
    else watch_.join();
}

void AudioCapture::watch_for_stall() {
    t_watching = this;
    std::unique_lock lock(watch_mutex_);
    for (;;) {
        watch_wake_.wait_for(lock, std::chrono::milliseconds(250));
        if (watch_stop_) return;
        const double last = last_block_seconds_.load();
        if (last == 0.0 || stopping_ || abort_requested_) continue;
        if (steady_seconds() - last < std::chrono::duration<double>(STALL_TIMEOUT).count()) continue;
        lock.unlock();
        if (!lost_reported_.exchange(true)) {
            print_console_line("Audio error: the input stream stopped delivering audio");
            state_ = AudioState::STOPPED;
            report_lost_microphone();  // may stop, or even destroy, this capture
        }
        return;
    }
}

bool AudioCapture::is_active() const {
    std::lock_guard lock(control_mutex_);
    return stream_ && !abort_requested_ && !lost_reported_ && Pa_IsStreamActive(static_cast<PaStream*>(stream_)) == 1;
}

std::optional<AudioBlock> AudioCapture::get_audio_chunk(std::chrono::duration<double> timeout) {
    std::unique_lock lock(queue_mutex_);
    if (!queue_ready_.wait_for(lock, timeout, [&] { return queue_size_ > 0; })) return std::nullopt;
    AudioBlock block = std::move(queue_[queue_head_]);
    queue_[queue_head_] = AudioBlock();
    queue_head_ = (queue_head_ + 1) % QUEUE_CAPACITY;
    --queue_size_;
    return block;
}

void AudioCapture::clear_queue() {
    std::vector<AudioBlock> dropped(QUEUE_CAPACITY);
    {
        std::lock_guard lock(queue_mutex_);
        dropped.swap(queue_);  // the blocks are freed outside the lock
        queue_head_ = 0;
        queue_size_ = 0;
    }
}

void AudioCapture::enqueue(const AudioBlock& block) {
    AudioBlock overwritten;  // released outside the lock
    {
        std::lock_guard lock(queue_mutex_);
        const std::size_t tail = (queue_head_ + queue_size_) % QUEUE_CAPACITY;
        overwritten = std::move(queue_[tail]);
        queue_[tail] = block;
        if (queue_size_ == QUEUE_CAPACITY) queue_head_ = (queue_head_ + 1) % QUEUE_CAPACITY;
        else ++queue_size_;
    }
    queue_ready_.notify_one();
}

void AudioCapture::deliver(const AudioBlock& block) {
    std::shared_ptr<const CallbackList> callbacks;
    {
        std::lock_guard lock(callbacks_mutex_);
        callbacks = callbacks_;
    }
    for (const auto& registered : *callbacks) {
        try {
            registered.fn(block);
        } catch (const std::exception& e) {
            print_console_line(std::string("Callback error: ") + e.what());
        } catch (...) {
            print_console_line("Callback error: unknown error");
        }
    }
}

void AudioCapture::report_lost_microphone() {
    std::shared_ptr<const ErrorCallback> on_error;
    {
        std::lock_guard lock(callbacks_mutex_);
        on_error = error_callback_;
    }
    if (!on_error) return;
    try {
        (*on_error)("Microphone disconnected");
    } catch (const std::exception& e) {
        print_console_line(std::string("Callback error: ") + e.what());
    } catch (...) {
        print_console_line("Callback error: unknown error");
    }
}

void AudioCapture::handle_stream_finished() {
    // Our own stop or abort ends the stream too; only an end nobody asked
    // for means the device is gone.
    if (stopping_ || abort_requested_) return;
    callback_thread_ = std::this_thread::get_id();
    if (lost_reported_.exchange(true)) return;  // reported as stalled already
    print_console_line("Audio error: the input stream ended");
    state_ = AudioState::STOPPED;
    report_lost_microphone();
}

int AudioCapture::handle_block(const float* input, unsigned long frames, unsigned long status) {
    callback_thread_ = std::this_thread::get_id();
    last_block_seconds_ = steady_seconds();
    if (abort_requested_) return paAbort;
    if (status) {
        if (status & paInputUnderflow) {
            // A lost microphone: report it and drop the block.
            print_console_line("Audio error: " + status_text(status));
            report_lost_microphone();
            return abort_requested_ ? paAbort : paContinue;
        }
        if (status & paInputOverflow) {
            const double now = steady_seconds();
            if (!last_overflow_warning_ || now - *last_overflow_warning_ >= OVERFLOW_WARNING_INTERVAL_SECONDS) {
                print_console_line("Audio buffer overflow (this warning is rate-limited)");
                last_overflow_warning_ = now;
            }
        } else {
            print_console_line("Audio status: " + status_text(status));
        }
    }
    const std::size_t count = frames * static_cast<std::size_t>(std::max(config_.channels, 1));
    AudioBlock block = input ? AudioBlock(input, count) : AudioBlock(std::vector<float>(count, 0.0f));
    enqueue(block);
    deliver(block);
    return abort_requested_ ? paAbort : paContinue;
}

}  // namespace tellwise
