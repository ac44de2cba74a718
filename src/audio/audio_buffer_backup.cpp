#include "audio/audio_buffer_backup.h"

#include <charconv>
#include <deque>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include "audio/audio_writer_thread.h"
#include "audio/time_text.h"
#include "core/atomic_file.h"
#include "core/logging_config.h"
#include "core/npy.h"

namespace fs = std::filesystem;

namespace tellwise {
namespace {

Logger& log() { return get_logger("tellwise.vad"); }

std::string trim(const std::string& s) {
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return "";
    return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

double parse_float(const std::string& text) {
    const std::string t = trim(text);
    double value = 0.0;
    auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
    if (t.empty() || ec != std::errc() || ptr != t.data() + t.size())
        throw std::invalid_argument("could not convert string to float: '" + t + "'");
    return value;
}

}  // namespace

// The writer thread's side: the blocks of the recording being backed up,
// written straight from the blocks. Nothing large is allocated or freed per
// save: freeing a big buffer takes the process's memory-map lock, which the
// audio thread's own allocations would then wait for.
struct AudioBufferBackup::DiskState {
    std::deque<AudioBlock> blocks;
    std::vector<std::span<const float>> parts;
    std::size_t samples = 0;

    void forget() {
        blocks = {};
        parts = {};
        samples = 0;
    }
};

AudioBufferBackup::AudioBufferBackup(fs::path recovery_dir, Clock clock)
    : recovery_dir_(std::move(recovery_dir)),
      audio_path_(recovery_dir_ / "audio_buffer.npy"),
      metadata_path_(recovery_dir_ / "audio_metadata.txt"),
      clock_(clock ? std::move(clock) : Clock(unix_time_now)),
      disk_(std::make_unique<DiskState>()) {
    std::error_code ec;
    fs::create_directories(recovery_dir_, ec);
    // Reaching the logging system before the writer exists makes sure it
    // outlives a process-wide backup, whose writer may still log at exit.
    log_system();
    if (ec) log().warning(fmt::format("Cannot create {}: {}", recovery_dir_.string(), ec.message()));
    else log().debug(fmt::format("Recovery backup in {}", recovery_dir_.string()));
    // Only tasks go through this writer; it never receives blocks.
    writer_ = std::make_unique<AudioWriterThread>("audio_backup", 2, [](const AudioBlock&) {});
}

AudioBufferBackup::~AudioBufferBackup() { writer_.reset(); }

void AudioBufferBackup::save_buffer(const AudioBlockList& buffer, bool force) {
    if (buffer.empty()) return;
    std::lock_guard lock(mutex_);
    const double now = clock_();
    if (!force && !retry_.load() && now - last_save_ < BACKUP_INTERVAL_SECONDS) return;

    // Hand over only what the writer does not hold yet: the buffer of a
    // running recording only grows, so that is the blocks since the last
    // save. Anything else (a new recording, a buffer taken and refilled, a
    // different list) is handed over whole.
    const bool continues = handed_count_ > 0 && buffer.size() >= handed_count_ &&
                           buffer.front().same_block(handed_first_) &&
                           buffer[handed_count_ - 1].same_block(handed_last_);
    const std::size_t from = continues ? handed_count_ : 0;
    std::vector<AudioBlock> fresh(buffer.begin() + static_cast<std::ptrdiff_t>(from), buffer.end());
    handed_count_ = buffer.size();
    handed_first_ = buffer.front();
    handed_last_ = buffer.back();
    last_save_ = now;  // a failed write sets retry_, so the next call tries again
    retry_ = false;
    const std::uint64_t seq = ++saves_posted_;
    latest_save_ = seq;

    auto task = [this, fresh = std::move(fresh), continues, now, seq] {
        DiskState& disk = *disk_;
        if (!continues) {
            disk.blocks.clear();
            disk.samples = 0;
        }
        for (const auto& block : fresh) {
            disk.blocks.push_back(block);
            disk.samples += block.size();
        }
        if (seq != latest_save_.load()) return;  // a newer save follows and rewrites the files anyway
        try {
            disk.parts.clear();
            for (const auto& block : disk.blocks) disk.parts.push_back(block.samples());
            const double duration = static_cast<double>(disk.samples) / SAMPLE_RATE;
            write_npy(audio_path_, disk.parts);
            write_file_atomically(metadata_path_, fmt::format("timestamp={}\nduration={:.2f}\nsamples={}\nsaved_at={}\n",
                                                              float_text(now), duration, disk.samples,
                                                              format_local_time(now)));
            log().debug(fmt::format("Audio backup saved: {:.1f}s", duration));
        } catch (const std::exception& e) {
            log().error(fmt::format("Backup failed: {}", e.what()));
            retry_ = true;
        }
    };
    if (!writer_->post(std::move(task))) {
        // Thousands of saves waiting: the disk has stalled. Try again with
        // the next block.
        retry_ = true;
        handed_count_ = 0;
    }
}

bool AudioBufferBackup::has_recovery_audio() {
    flush();
    std::error_code ec;
    return fs::exists(audio_path_, ec) && fs::exists(metadata_path_, ec);
}

std::optional<AudioBufferBackup::RecoveryAudio> AudioBufferBackup::get_recovery_audio() {
    std::optional<RecoveryAudio> out;
    // On the writer, so no save or clear runs while the files are read.
    writer_->run_and_wait([&] {
        std::error_code ec;
        if (!fs::exists(audio_path_, ec) || !fs::exists(metadata_path_, ec)) return;
        try {
            RecoveryAudio recovered;
            recovered.audio = read_npy(audio_path_);
            recovered.duration_seconds = static_cast<double>(recovered.audio.size()) / SAMPLE_RATE;
            std::ifstream in(metadata_path_);
            if (!in) throw std::runtime_error("cannot open " + metadata_path_.string());
            std::map<std::string, std::string> fields;
            for (std::string line; std::getline(in, line);) {
                line = trim(line);
                const auto eq = line.find('=');
                if (eq != std::string::npos) fields[line.substr(0, eq)] = line.substr(eq + 1);
            }
            const double saved = fields.count("timestamp") ? parse_float(fields["timestamp"]) : 0.0;
            if (clock_() - saved > MAX_AGE_SECONDS) {
                log().info("Recovery audio too old (>7 days), discarding");
                fs::remove(audio_path_, ec);
                fs::remove(metadata_path_, ec);
                log().debug("Backup cleared");
                return;
            }
            out = std::move(recovered);
        } catch (const std::exception& e) {
            log().error(fmt::format("Recovery failed: {}", e.what()));
        }
    });
    return out;
}

void AudioBufferBackup::clear_backup() {
    std::lock_guard lock(mutex_);
    handed_count_ = 0;
    handed_first_ = AudioBlock();
    handed_last_ = AudioBlock();
    auto task = [this] {
        disk_->forget();
        try {
            fs::remove(audio_path_);
            fs::remove(metadata_path_);
            log().debug("Backup cleared");
        } catch (const std::exception& e) {
            log().error(fmt::format("Failed to clear backup: {}", e.what()));
        }
    };
    writer_->submit(std::move(task));
}

void AudioBufferBackup::release_buffer() {
    std::lock_guard lock(mutex_);
    handed_count_ = 0;
    handed_first_ = AudioBlock();
    handed_last_ = AudioBlock();
    writer_->submit([this] { disk_->forget(); });
}

void AudioBufferBackup::flush() { writer_->wait_idle(); }

AudioBufferBackup& get_audio_backup() {
    static AudioBufferBackup backup(get_recovery_dir());
    return backup;
}

}  // namespace tellwise
