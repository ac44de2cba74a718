#pragma once
// Makes one Whisper model ready: finds a shipped copy or checks the network
// and fetches the model into the Hub cache, then loads it once (CPU, float32)
// to prove it works. Reports steps in percent with a message:
//
//   10 "Checking for bundled model..."
//   30 "Found bundled small model!"  or  20 "Downloading small model from HuggingFace..."
//   40 "Loading AI model..."         or  40 "Downloading small... (please wait)"
//   90 "Model loaded successfully!", 100 "Ready!"   -> finished(true, "Model 'small' ready!")
//   80 "Warning: <error>..."                        -> finished(true, "Setup complete (model loads on first use)")
//   offline: 0 "No internet connection"             -> finished(false, two-line message)
//
// No Qt: the UI wraps it in ModelDownloadThread (ui/bridge). The callbacks run
// on the thread that calls run().
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace tellwise {

class ModelDownloadJob {
public:
    using ProgressCallback = std::function<void(int percent, const std::string& message)>;
    using FinishedCallback = std::function<void(bool success, const std::string& message)>;
    // Bytes of the model in the cache while it is fetched, and its total.
    using BytesCallback = std::function<void(std::uint64_t done, std::uint64_t total)>;

    static constexpr std::chrono::milliseconds NETWORK_TIMEOUT{5000};

    explicit ModelDownloadJob(std::string model_name);

    void set_progress_callback(ProgressCallback callback) { on_progress_ = std::move(callback); }
    void set_finished_callback(FinishedCallback callback) { on_finished_ = std::move(callback); }
    void set_bytes_callback(BytesCallback callback) { on_bytes_ = std::move(callback); }

    const std::string& model_name() const { return model_name_; }

    // Every step, on the calling thread; the finished callback runs exactly
    // once, whatever happens.
    void run();

private:
    void progress(int percent, const std::string& message) const;

    std::string model_name_;
    ProgressCallback on_progress_;
    FinishedCallback on_finished_;
    BytesCallback on_bytes_;
};

// The first `count` characters (not bytes) of UTF-8 text.
std::string utf8_prefix(const std::string& text, std::size_t count);

}  // namespace tellwise
