/*
 * Builds the environment that keeps a launched program inside the test's temporary folders, and
 * reads back from disk what it has done: lines in its log and samples in its session files.
 * Waiting on the log means polling, with the whole file read again each time.
 */
#include "app_test_base.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace tellwise::test {

std::map<std::string, std::optional<std::string>> AppTestBase::environment() const {
    auto env = mic_->environment();
    env["HOME"] = (dir_ / "home").string();
    env["APPDATA"] = (dir_ / "appdata").string();
    env["XDG_RUNTIME_DIR"] = (dir_ / "run").string();
    env["XDG_CONFIG_HOME"] = (dir_ / "home" / ".config").string();
    env["XDG_DATA_HOME"] = (dir_ / "home" / ".local" / "share").string();
    env["XDG_CACHE_HOME"] = (dir_ / "home" / ".cache").string();
    env["HF_HOME"] = hf_home_.string();
    env["HF_ENDPOINT"] = "http://127.0.0.1:9";
    env["DBUS_SESSION_BUS_ADDRESS"] = "disabled:";  // no StatusNotifier host: the XEmbed tray it is
    return env;
}

std::size_t AppTestBase::log_count(const std::string& text) const {
    // A log not yet created counts as empty, so waiting can begin before the program has started
    // writing.
    const std::string log = fs::exists(log_file()) ? read_file(log_file()) : std::string();
    std::size_t n = 0;
    for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
}

bool AppTestBase::wait_for_log(const std::string& text, std::chrono::milliseconds timeout, std::size_t count) const {
    return wait_until([&] { return log_count(text) >= count; }, timeout, 100ms);
}

std::size_t AppTestBase::recorded_samples() const {
    std::size_t bytes = 0;
    std::error_code ec;
    const auto sessions = user_.data_dir() / "sessions";
    if (!fs::exists(sessions, ec)) return 0;
    for (const auto& entry : fs::recursive_directory_iterator(sessions, ec)) {
        const auto ext = entry.path().extension();
        if (ext == ".journal") bytes += entry.file_size(ec);
        // The first 128 bytes are taken as the .npy header: 4,128 bytes hold 1,000 floats. A
        // shorter file counts as 0, since the unsigned subtraction would wrap.
        if (ext == ".npy") bytes += entry.file_size(ec) > 128 ? entry.file_size(ec) - 128 : 0;
    }
    return bytes / sizeof(float);
}

}  // namespace tellwise::test
