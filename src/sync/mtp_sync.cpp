/*
 * Finds a phone over USB, prepares its sync folder and copies JSON files to and from it by way of
 * a local staging folder. Phone access goes through run_step(), which runs a PhoneFolder call on
 * its own thread and gives up after a time limit; the caller then looks for status lines such as
 * FOUND:, OK:, NOTFOUND or ERROR: in the text that came back. sync() chains find, prepare, import
 * and merge, and stops early when there is no phone or folder. Import clears old staged copies
 * before the phone step, because it afterwards judges success by a file being there.
 */
#include "sync/mtp_sync.h"

#include <cctype>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stop_token>
#include <string_view>
#include <system_error>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/atomic_file.h"
#include "core/logging_config.h"
#include "core/paths.h"
#include "sync/record_fields.h"

namespace fs = std::filesystem;

namespace tellwise {
namespace {

Logger& log() { return get_logger("tellwise.sync.mtp_sync"); }

using platform::PhoneFolder;
using platform::PhoneFolderOutput;
using StepBody = std::function<PhoneFolderOutput(PhoneFolder&, std::stop_token)>;

// Check timed_out first, then failure: `out` holds the step's own output when neither is set, and
// is left at its default otherwise.
struct StepResult {
    bool timed_out = false;
    std::optional<std::string> failure;  // what the step threw
    PhoneFolderOutput out;
};

// Runs one phone step on a thread of its own and waits at most `timeout`.
// A device or shell that hangs may keep the step's thread busy long after
// that: the thread is left to end by itself (it is asked to stop, and holds
// everything it uses), and the caller goes on with a failed step.
StepResult run_step(std::shared_ptr<PhoneFolder> folder, std::chrono::milliseconds timeout, StepBody body) {
    // Owned jointly by the waiting caller and the step's thread, so a step that finishes after the
    // caller gave up still writes to live memory.
    struct Shared {
        std::mutex mutex;
        std::condition_variable done_cv;
        bool done = false;
        StepResult result;
        std::stop_source stop;
    };
    auto shared = std::make_shared<Shared>();
    try {
        // The thread takes over `folder` and `body` by value. Once detached it may outlive this
        // call, so it must not refer to anything on the caller's stack.
        std::thread([shared, folder = std::move(folder), body = std::move(body)] {
            StepResult r;
            // An exception leaving a thread's function would end the whole program, so whatever
            // the step throws is turned into a failure text.
            try {
                r.out = body(*folder, shared->stop.get_token());
            } catch (const std::exception& e) {
                r.failure = e.what();
            } catch (...) {
                r.failure = "unknown error";
            }
            std::lock_guard lock(shared->mutex);
            shared->result = std::move(r);
            shared->done = true;
            shared->done_cv.notify_all();
        }).detach();
    } catch (const std::system_error& e) {
        // The system could not start a thread; the caller sees this as a failed step, like an
        // error thrown inside it.
        StepResult r;
        r.failure = e.what();
        return r;
    }
    std::unique_lock lock(shared->mutex);
    // The `done` test covers a step that finished before the wait began, as well as wakeups
    // without cause. False means the time ran out with the step still unfinished.
    if (!shared->done_cv.wait_for(lock, timeout, [&] { return shared->done; })) {
        // Unlocked first, because request_stop() runs registered stop callbacks on this thread,
        // and the step needs the mutex to store its result.
        lock.unlock();
        shared->stop.request_stop();
        StepResult r;
        r.timed_out = true;
        return r;
    }
    // Still under the lock, and the thread stores its result just once, so moving it out cannot
    // collide with a write.
    return std::move(shared->result);
}

std::string timed_out_text(std::chrono::milliseconds timeout) {
    // 15000 ms reads "timed out after 15 s", 500 ms "timed out after 0.5 s".
    return fmt::format("timed out after {:g} s", static_cast<double>(timeout.count()) / 1000.0);
}

// The result is a view into `text`, so the string behind it has to outlive it. Text of nothing but
// blanks gives an empty view.
std::string_view strip(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// Status lines are whole lines: a phone or file name that merely contains
// "NOTFOUND" or "ERROR:" (in a DEBUG line) is no status.
std::optional<std::string> status_line(std::string_view output, std::string_view prefix) {
    std::size_t start = 0;
    // `<=` lets empty output, or the empty piece after a final newline, pass through once as an
    // empty line; the step to end + 1 then ends the loop.
    while (start <= output.size()) {
        std::size_t end = output.find('\n', start);
        if (end == std::string_view::npos) end = output.size();
        // Stripping also removes the carriage return of a CRLF line end, so it does not end up in
        // the parsed volume name.
        const std::string_view line = strip(output.substr(start, end - start));
        if (line.substr(0, prefix.size()) == prefix) return std::string(line);
        start = end + 1;
    }
    return std::nullopt;
}

// "FOUND:{name}|INDEX:{position}|STORAGE:{volume}". The markers are looked
// for from the end, so a phone named with a "|" still gets its own position.
MTPDevice parse_found_line(std::string_view line, std::string& storage) {
    constexpr std::string_view INDEX = "|INDEX:";
    constexpr std::string_view STORAGE = "|STORAGE:";
    // Needs a line that starts with "FOUND:", as status_line() returns it. Example:
    // "FOUND:A|B|INDEX:2|STORAGE:Internal" leaves "A|B|INDEX:2|STORAGE:Internal", with the storage
    // marker at 11 and the index marker at 3, so the name is "A|B", the path "2" and the storage
    // "Internal".
    const std::string_view rest = line.substr(std::string_view("FOUND:").size());
    const std::size_t storage_at = rest.rfind(STORAGE);
    // Searching backwards from the storage marker keeps an "|INDEX:" inside the volume's name from
    // being taken for the position.
    const std::size_t index_at = rest.rfind(INDEX, storage_at == std::string_view::npos ? rest.npos : storage_at);
    MTPDevice device;
    if (index_at != std::string_view::npos) {
        device.name = rest.substr(0, index_at);
        const std::size_t from = index_at + INDEX.size();
        const std::size_t to = storage_at == std::string_view::npos ? rest.size() : storage_at;
        device.path = rest.substr(from, to - from);
    } else {
        // Without an index marker the name ends at the first "|", or takes the whole rest if there
        // is none.
        device.name = rest.substr(0, rest.find('|'));
    }
    // A missing or empty position falls back to the first entry of the device list.
    if (device.path.empty()) device.path = "0";
    storage = storage_at == std::string_view::npos ? "Unknown" : std::string(rest.substr(storage_at + STORAGE.size()));
    return device;
}

// Folds case byte by byte. The casts matter: std::tolower is undefined for negative values, which
// bytes of non-ASCII names can be where char is signed.
bool same_name_ascii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// The phone's export in the staging folder under either of its names (the
// phone may list it without the extension), found as the Windows file system
// would: without regard to case.
std::optional<fs::path> staged_export(const fs::path& staging) {
    // The order decides which file wins if both are present: the full name comes before the one
    // without extension.
    const std::string_view names[] = {MTPSync::MOBILE_EXPORT_FILE, PhoneFolder::PHONE_EXPORT_PREFIX};
    for (std::string_view name : names) {
        std::error_code ec;
        if (fs::is_regular_file(staging / name, ec)) return staging / name;
        // A missing or unreadable folder sets `ec` instead of throwing, which ends the scan as if
        // nothing had matched.
        for (fs::directory_iterator it(staging, ec), end; !ec && it != end; it.increment(ec))
            if (same_name_ascii(it->path().filename().string(), name) && it->is_regular_file(ec)) return it->path();
    }
    return std::nullopt;
}

// Copies left by an earlier import must never pass for the phone's current
// export when this copy does not arrive.
void remove_staged_exports(const fs::path& staging) {
    // Repeats because copies may lie there under both names; each round removes the one found
    // first.
    while (auto stale = staged_export(staging)) {
        std::error_code ec;
        // Giving up is necessary here: staged_export() would find the same file again and the loop
        // would never end.
        if (!fs::remove(*stale, ec) || ec) {
            log().warning(fmt::format("Cannot remove old staged copy {}: {}", stale->string(), ec.message()));
            return;
        }
    }
}

std::string read_text(const fs::path& p) {
    // Binary mode hands the bytes on unchanged, without translating line ends.
    std::ifstream in(p, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open '" + p.string() + "'");
    std::ostringstream text;
    // An empty file yields an empty string: inserting nothing sets the fail bit of `text`, not of
    // `in`, so the check below does not fire.
    text << in.rdbuf();
    if (in.bad()) throw std::runtime_error("cannot read '" + p.string() + "'");
    return text.str();
}

}  // namespace

MTPSync::MTPSync(std::string device_id, std::string device_name, NotesFunction notes, MTPSyncOptions options)
    : device_id_(std::move(device_id)),
      device_name_(std::move(device_name)),
      notes_(std::move(notes)),
      options_(std::move(options)) {
    // Steps get their own share of this pointer, so a thread left behind by a timeout can go on
    // using the folder object after this MTPSync is gone.
    if (!options_.phone_folder) options_.phone_folder = platform::make_phone_folder();
    staging_dir_ = options_.staging_dir ? *options_.staging_dir : get_user_dot_dir() / "mtp_temp";
    std::error_code ec;
    fs::create_directories(staging_dir_, ec);
    // Not fatal: the object is still built, and finding a phone does not need the folder.
    if (ec) log().warning(fmt::format("Cannot create the USB staging folder {}: {}", staging_dir_.string(), ec.message()));
}

// An empty result covers a timeout, a failed step and no phone alike; the log tells the first two
// apart, while a missing phone is not logged here.
std::optional<MTPDevice> MTPSync::find_phone_mtp_path() {
    const StepResult step = run_step(options_.phone_folder, options_.find_timeout,
                                     [](PhoneFolder& f, std::stop_token stop) { return f.find_phone(stop); });
    if (step.timed_out) {
        log().warning("MTP device detection timed out");
        return std::nullopt;
    }
    if (step.failure) {
        log().error(fmt::format("Failed to detect MTP device: {}", *step.failure));
        return std::nullopt;
    }
    const auto found = status_line(step.out.output, "FOUND:");
    if (!found) return std::nullopt;
    std::string storage;
    MTPDevice device = parse_found_line(*found, storage);
    log().info(fmt::format("Found MTP device: {} at index {} (storage: {})", device.name, device.path, storage));
    return device;
}

// Runs a full search, so it can block for as long as find_timeout.
bool MTPSync::is_phone_connected() { return find_phone_mtp_path().has_value(); }

bool MTPSync::get_sync_folder(const MTPDevice& device) {
    // The path is captured by copy, since the step's thread may still run after `device` has gone
    // out of scope.
    const StepResult step = run_step(options_.phone_folder, options_.prepare_timeout,
                                     [path = device.path](PhoneFolder& f, std::stop_token stop) {
                                         return f.prepare_folder(path, stop);
                                     });
    if (step.timed_out) {
        log().warning(fmt::format("Failed to setup sync folder: {}", timed_out_text(options_.prepare_timeout)));
        return false;
    }
    if (step.failure) {
        log().warning(fmt::format("Failed to setup sync folder: {}", *step.failure));
        return false;
    }
    // Anything without an "OK:" line counts as failure, even when the step itself neither threw
    // nor timed out.
    if (status_line(step.out.output, "OK:")) {
        log().info(fmt::format("Sync folder ready: {}", strip(step.out.output)));
        return true;
    }
    log().warning(fmt::format("Failed to setup sync folder: {} {}", strip(step.out.output), strip(step.out.errors)));
    return false;
}

std::pair<bool, int> MTPSync::export_to_phone(const MTPDevice& device) {
    try {
        // A missing notes function is treated like one that returns no notes.
        std::vector<SyncTranscription> notes = notes_ ? notes_() : std::vector<SyncTranscription>{};
        if (notes.empty()) {
            log().debug("No transcriptions to export");
            // Counts as success without touching the phone, so an export written there earlier
            // stays as it is.
            return {true, 0};
        }
        // Taken before the notes are moved into the payload, which leaves the vector with nothing
        // reliable to count.
        const int count = static_cast<int>(notes.size());
        SyncPayload payload;
        payload.device_info = DeviceInfo{device_id_, device_name_, "windows", current_time_ms(), ""};
        payload.transcriptions = std::move(notes);
        const fs::path staged = staging_dir_ / WINDOWS_EXPORT_FILE;
        // The `replace` handler swaps invalid UTF-8 for a replacement character; the default one
        // would throw, and a single bad note would stop the whole export.
        write_file_atomically(staged,
                              payload.to_json().dump(2, ' ', false, nlohmann::json::error_handler_t::replace));

        const StepResult step = run_step(options_.phone_folder, options_.transfer_timeout,
                                         [path = device.path, staged](PhoneFolder& f, std::stop_token stop) {
                                             return f.copy_to_phone(path, staged, stop);
                                         });
        if (step.timed_out) {
            log().error(fmt::format("Failed to export to phone: {}", timed_out_text(options_.transfer_timeout)));
            return {false, 0};
        }
        if (step.failure) {
            log().error(fmt::format("Failed to export to phone: {}", *step.failure));
            return {false, 0};
        }
        if (status_line(step.out.output, "OK:")) {
            log().info(fmt::format("Exported {} transcriptions to phone", count));
            return {true, count};
        }
        log().error(fmt::format("Failed to export to phone: {} {}", strip(step.out.output), strip(step.out.errors)));
    } catch (const std::exception& e) {
        log().error(fmt::format("Failed to export to phone: {}", e.what()));
    }
    // Reached both after an exception and after output without an "OK:" line.
    return {false, 0};
}

std::pair<bool, std::optional<SyncPayload>> MTPSync::import_from_phone(const MTPDevice& device) {
    try {
        // Must precede the copy step, since the check further down accepts whichever export it
        // finds in the folder.
        remove_staged_exports(staging_dir_);
        const StepResult step = run_step(options_.phone_folder, options_.transfer_timeout,
                                         [path = device.path, staging = staging_dir_](PhoneFolder& f,
                                                                                       std::stop_token stop) {
                                             return f.copy_from_phone(path, staging, stop);
                                         });
        if (step.timed_out) {
            log().error(fmt::format("Failed to import from phone: {}", timed_out_text(options_.transfer_timeout)));
            return {false, std::nullopt};
        }
        if (step.failure) {
            log().error(fmt::format("Failed to import from phone: {}", *step.failure));
            return {false, std::nullopt};
        }
        // A view into `step`, which stays alive to the end of the try block.
        const std::string_view output = strip(step.out.output);
        log().info(fmt::format("MTP import output: {}", output));
        if (!strip(step.out.errors).empty())
            log().warning(fmt::format("MTP import errors: {}", strip(step.out.errors)));

        // Having nothing to import is a success without a payload, which callers can tell from a
        // failure by the first member.
        if (auto nothing = status_line(output, "NOTFOUND")) {
            log().info(fmt::format("Nothing to import from phone ({})", *nothing));
            return {true, std::nullopt};
        }
        // Other output is not yet proof of success; whether the staged file exists decides that
        // below.
        if (auto error = status_line(output, "ERROR:")) {
            log().error(fmt::format("Failed to import from phone: {}", *error));
            return {false, std::nullopt};
        }

        std::this_thread::sleep_for(options_.settle_time);
        const auto staged = staged_export(staging_dir_);
        if (!staged) {
            log().error(fmt::format("Phone export not found in {}: neither {} nor {}", staging_dir_.string(),
                                    MOBILE_EXPORT_FILE, PhoneFolder::PHONE_EXPORT_PREFIX));
            return {false, std::nullopt};
        }
        // If reading or parsing throws, the staged file stays behind and the next import tries to
        // clear it before copying.
        SyncPayload payload = SyncPayload::parse(read_text(*staged));
        log().info(fmt::format("Imported {} transcriptions from phone", payload.transcriptions.size()));
        std::error_code ec;
        // A failure to delete is ignored: the notes are already in `payload`, and the next import
        // tries the removal again.
        fs::remove(*staged, ec);
        return {true, std::move(payload)};
    } catch (const std::exception& e) {
        log().error(fmt::format("Failed to import from phone: {}", e.what()));
    }
    return {false, std::nullopt};
}

std::pair<int, int> MTPSync::sync(const MergeFunction& merge) {
    const auto device = find_phone_mtp_path();
    if (!device) {
        log().warning("No phone connected for USB sync");
        return {0, 0};
    }
    if (!get_sync_folder(*device)) {
        log().warning("Failed to setup sync folder");
        return {0, 0};
    }
    int received = 0;
    auto [ok, payload] = import_from_phone(*device);
    // A failed import, an empty one and a missing merge function all skip the merge and end with 0
    // received.
    if (ok && payload && !payload->transcriptions.empty() && merge) {
        // `merge` is the caller's code. If it throws, `received` keeps its 0; the staged copy is
        // already gone by then, but the phone's file remains for another sync.
        try {
            received = merge(payload->transcriptions);
        } catch (const std::exception& e) {
            log().error(fmt::format("Failed to merge notes from phone: {}", e.what()));
        }
    }
    log().info(fmt::format("USB sync complete: received={} from phone", received));
    return {0, received};
}

// Searches for the phone on each call instead of remembering the last result, so it may block like
// find_phone_mtp_path().
std::string MTPSync::get_connection_status() {
    const auto device = find_phone_mtp_path();
    return device ? "Connected: " + device->name : "No phone connected";
}

}  // namespace tellwise
