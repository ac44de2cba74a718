/*
 * Keeps the user's name, appearance, messages and counters in one JSON file. Readers go through
 * load_profile, which falls back to the default profile, then pick members out with helpers that
 * tolerate missing or wrongly typed values. Writers take write_mutex, load, change the object in
 * memory and pass it to save_profile. Neither load_profile nor save_profile locks, because the
 * writers call both while holding that mutex, and one thread must not lock it twice.
 */
#include "config/user_profile.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <limits>
#include <mutex>
#include <optional>
#include <span>
#include <sstream>
#include <vector>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "config/config_notices.h"
#include "config/font_presets.h"
#include "core/atomic_file.h"
#include "core/logging_config.h"
#include "core/paths.h"
#include "core/utf8.h"

namespace fs = std::filesystem;

namespace tellwise {
namespace {

Logger& log() {
    return get_logger("tellwise.profile");
}

// Writers read, change and save under this lock, so two threads counting at
// once do not lose a count.
std::mutex& write_mutex() {
    static std::mutex m;
    return m;
}

// --- Names are counted and trimmed in characters (code points), the way a
// person counts them, not in bytes. ---------------------------------------

// Unicode white space, including the no-break and ideographic spaces a name
// pasted from elsewhere may carry at its ends.
bool is_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::u32string trim(std::u32string s) {
    const auto first = std::find_if_not(s.begin(), s.end(), is_space);
    // The reverse search's base() is the position just after the last character kept: in "  Ada "
    // first is 2 and last is 5. When all is white space, first is the end and last the beginning,
    // so the test below gives an empty string.
    const auto last = std::find_if_not(s.rbegin(), s.rend(), is_space).base();
    return first < last ? std::u32string(first, last) : std::u32string();
}

std::string trimmed(std::string_view text) {
    return encode_utf8(trim(decode_utf8(text)));
}

// Trims before cutting, so blanks in front do not use up the 100 characters. Cutting code points
// rather than bytes cannot split a UTF-8 sequence.
std::string clean_name(std::string_view name) {
    std::u32string cps = trim(decode_utf8(name));
    if (cps.size() > MAX_PROFILE_NAME_CHARS) cps.resize(MAX_PROFILE_NAME_CHARS);
    return encode_utf8(cps);
}

// --- Reading members that may be missing or of the wrong type -------------

const Profile* member(const Profile& object, std::string_view name) {
    // A null member counts as missing. The pointer returned points into `object`, so it is good
    // only while that object lives and is not changed.
    if (!object.is_object()) return nullptr;
    const auto it = object.find(name);
    return it == object.end() || it->is_null() ? nullptr : &*it;
}

std::string string_or(const Profile* value, std::string_view fallback) {
    return value && value->is_string() ? value->get<std::string>() : std::string(fallback);
}

// Reads a count without ever throwing over its type: a missing member, a text or a boolean gives
// 0. A negative integer is returned as it is.
std::int64_t counter(const Profile& stats, std::string_view name) {
    const Profile* v = member(stats, name);
    if (!v) return 0;
    if (v->is_number_integer()) {
        // nlohmann parses non-negative integers as unsigned, so a number above the signed maximum
        // can turn up here; it is clamped, as the conversion would make it negative.
        if (v->is_number_unsigned() &&
            v->get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
            return std::numeric_limits<std::int64_t>::max();
        return v->get<std::int64_t>();
    }
    // A count someone wrote as 12.0 is still that count.
    if (v->is_number_float()) {
        const double d = v->get<double>();
        // 12.7 gives 12. The limit lies just under 2^63 (about 9.223e18), so the cast cannot
        // overflow; NaN fails both comparisons and ends as 0.
        if (d >= 0 && d < 9.2e18) return static_cast<std::int64_t>(d);
    }
    return 0;
}

// The nested object `name`, created (or replacing a non-object) when needed.
Profile& object_member(Profile& profile, const std::string& name) {
    // operator[] adds a missing member as null, which the next line turns into an object. The
    // reference points into `profile`, whose ordered members sit in a vector: adding another
    // member to the same parent may move them and leave the reference dangling.
    Profile& v = profile[name];
    if (!v.is_object()) v = Profile::object();
    return v;
}

bool one_of(std::string_view value, std::span<const std::string_view> allowed) {
    return std::find(allowed.begin(), allowed.end(), value) != allowed.end();
}

// Loads the file on each call. A missing "appearance", a missing member and a value that is not a
// string all lead to `fallback`.
std::string appearance_string(std::string_view name, std::string_view fallback) {
    const Profile p = load_profile();
    const Profile* appearance = member(p, "appearance");
    return string_or(appearance ? member(*appearance, name) : nullptr, fallback);
}

std::string now_iso8601() {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t secs = system_clock::to_time_t(now);
    // The part of the second that to_time_t drops. Before 1970 the remainder is negative, and the
    // format call adds a million: -250000 becomes 750000. The text is local time without a zone
    // offset.
    const auto micros = duration_cast<microseconds>(now.time_since_epoch()).count() % 1'000'000;
    return fmt::format("{:%Y-%m-%dT%H:%M:%S}.{:06d}", fmt::localtime(secs), micros < 0 ? micros + 1'000'000 : micros);
}

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
    // Compares against max - b because a + b itself could overflow, which is undefined for signed
    // integers. Only the upper end is guarded; the callers pass 1 or a count that is not negative.
    if (b > 0 && a > std::numeric_limits<std::int64_t>::max() - b) return std::numeric_limits<std::int64_t>::max();
    return a + b;
}

}  // namespace

fs::path get_profile_path() {
    return get_user_dot_dir() / "profile.json";
}

Profile default_profile() {
    Profile p = Profile::object();
    p["name"] = "";
    p["created_at"] = "";
    p["first_run_complete"] = false;
    // A braced list made only of pairs that start with a string becomes a JSON object, not an
    // array. Members are written to the file in the order they are added here.
    p["appearance"] = {{"theme", "frost"}, {"accent_color", "#667eea"}, {"font_preset", "clean_modern"}};
    p["profession"] = "general";
    p["language"] = "en";
    p["messages"] = {{"welcome", "Welcome back!"}, {"recording", "Listening..."}};
    p["stats"] = {{"words_transcribed", 0}, {"sessions", 0}};
    return p;
}

std::string profile_to_json(const Profile& profile) {
    // With the replace handler, invalid UTF-8 in a value becomes U+FFFD; the default handler would
    // throw and the save would fail.
    return profile.dump(2, ' ', true, Profile::error_handler_t::replace);
}

namespace {

// The file's object, or why there is none: nullopt with `problem` set.
std::optional<Profile> read_profile_file(const fs::path& path, std::string& problem) {
    try {
        std::ifstream in(path, std::ios::binary);
        if (!in) throw std::runtime_error("cannot open the file");
        std::ostringstream text;
        text << in.rdbuf();
        std::error_code ec;
        // On Linux a directory can be opened as a stream and fails only when read, so it is tested
        // for by name.
        if (in.bad() || fs::is_directory(path, ec)) throw std::runtime_error("cannot read the file");
        // An empty file ends in the catch below too, since parse throws on empty text.
        Profile p = Profile::parse(text.str());
        if (!p.is_object()) throw std::runtime_error("the top level is not an object");
        return p;
    } catch (const std::exception& e) {
        problem = e.what();
        // "[json.exception.parse_error.101] parse error at line 1, ...": the
        // user needs the part after the library's tag.
        if (problem.rfind("[json.exception.", 0) == 0) {
            if (const auto end = problem.find("] "); end != std::string::npos) problem.erase(0, end + 2);
        }
        return std::nullopt;
    }
}

std::string not_loaded_notice(const fs::path& path, const std::string& problem) {
    return fmt::format("{} could not be loaded ({}); using the default profile", path.filename().string(), problem);
}

}  // namespace

Profile load_profile() {
    const fs::path path = get_profile_path();
    std::error_code ec;
    // A missing file is the normal state before setup, so it gives the defaults without a warning
    // or notice. A path that cannot be examined is treated the same way, because the error only
    // goes into `ec`.
    if (!fs::exists(path, ec)) return default_profile();
    std::string problem;
    if (auto p = read_profile_file(path, problem)) return std::move(*p);
    log().warning(fmt::format("Could not read profile {}: {} - using the default profile", path.string(), problem));
    config_notices().report(path, not_loaded_notice(path, problem));
    return default_profile();
}

void save_profile(const Profile& profile) {
    const fs::path path = get_profile_path();
    // A file that does not load is the user's only copy of their profile:
    // keep its text aside before replacing it (no copy, no replacement).
    std::error_code ec;
    std::string problem;
    // The file is parsed again even right after a load, so a direct call to save_profile also
    // keeps a broken file's text. A healthy file is replaced without a copy.
    if (fs::is_regular_file(path, ec) && !read_profile_file(path, problem)) {
        const fs::path copy = keep_bad_copy(path);
        if (!copy.empty()) {
            log().warning(fmt::format("Profile {} kept as {} before it is replaced", path.string(), copy.string()));
            config_notices().report(path, fmt::format("{}; your file was kept as {}", not_loaded_notice(path, problem),
                                                      copy.filename().string()));
        }
    }
    write_file_atomically(path, profile_to_json(profile));
}

Profile update_profile(const Profile& changes) {
    std::lock_guard lock(write_mutex());
    Profile profile = load_profile();
    // When `changes` is not an object nothing is altered, but the profile is still saved and
    // returned.
    if (changes.is_object()) {
        for (const auto& [dotted, value] : changes.items()) {
            Profile* target = &profile;
            std::string_view rest = dotted;
            // Each part before a dot steps one object down: "appearance.theme" moves target to
            // "appearance" and leaves "theme" as the member to set. A non-object on the way is
            // replaced by an object. A plain "appearance" key replaces that whole member instead
            // of merging into it.
            for (std::size_t dot; (dot = rest.find('.')) != std::string_view::npos; rest.remove_prefix(dot + 1))
                target = &object_member(*target, std::string(rest.substr(0, dot)));
            (*target)[std::string(rest)] = value;
        }
    }
    save_profile(profile);
    return profile;
}

void reset_profile() {
    // Without the lock the removal could fall between another thread's load and save, and that
    // save would bring the old profile back. Removing a file that is not there is no error.
    std::lock_guard lock(write_mutex());
    fs::remove(get_profile_path());
}

bool is_first_run() {
    const Profile p = load_profile();
    const Profile* done = member(p, "first_run_complete");
    // Only a real boolean true ends the first run; 1 or "true" in the file still counts as not
    // done.
    return !(done && done->is_boolean() && done->get<bool>());
}

Profile complete_setup(std::string_view name, std::string_view profession, std::string_view theme,
                       std::string_view font_preset) {
    const std::string clean = clean_name(name);
    // Unknown choices are replaced silently, so the caller learns what was stored from the
    // returned profile.
    const std::string_view prof = one_of(profession, PROFESSIONS) ? profession : "general";
    const std::string_view th = one_of(theme, PROFILE_THEMES) ? theme : "frost";
    const std::string_view font = one_of(font_preset, SETUP_FONT_PRESETS) ? font_preset : "clean_modern";

    std::lock_guard lock(write_mutex());
    Profile profile = load_profile();
    profile["name"] = clean;
    profile["created_at"] = now_iso8601();
    profile["first_run_complete"] = true;
    // This reference is used up before "profession" is set below. If that member is new, adding it
    // may move the members and make the reference invalid.
    Profile& appearance = object_member(profile, "appearance");
    appearance["theme"] = th;
    appearance["font_preset"] = font;
    profile["profession"] = prof;
    object_member(profile, "messages")["welcome"] =
        clean.empty() ? std::string("Welcome back!") : fmt::format("Welcome back, {}!", clean);
    save_profile(profile);
    // The log gets the choices but not the user's name.
    log().info(fmt::format("Setup complete (profession {}, theme {}, font preset {})", prof, th, font));
    return profile;
}

std::string get_window_title() {
    const std::string name = get_user_name();
    return name.empty() ? std::string("Tellwise AI") : fmt::format("{}'s Tellwise AI", name);
}

std::string get_welcome_message() {
    // Kept in a local because `messages` points into it.
    const Profile p = load_profile();
    const Profile* messages = member(p, "messages");
    // This fallback serves a file that loads but has no usable welcome text. With no file at all
    // the default profile supplies "Welcome back!".
    return string_or(messages ? member(*messages, "welcome") : nullptr, "Welcome!");
}

std::string get_font_preset_id() {
    return appearance_string("font_preset", DEFAULT_PRESET);
}

std::string get_theme() {
    return appearance_string("theme", "frost");
}

std::string get_user_name() {
    const Profile p = load_profile();
    // Trimmed on reading as well, since the file may be edited by hand or set through
    // update_profile. A name of blanks only comes back empty, and get_window_title then leaves it
    // out.
    return trimmed(string_or(member(p, "name"), ""));
}

std::string get_profession() {
    // The temporary profile lives until the end of this statement, and string_or returns a copy,
    // so no pointer outlives it.
    return string_or(member(load_profile(), "profession"), "general");
}

ProfileStats get_stats() {
    const Profile p = load_profile();
    const Profile* stats = member(p, "stats");
    if (!stats) return {};
    return {counter(*stats, "words_transcribed"), counter(*stats, "sessions")};
}

void increment_session() {
    std::lock_guard lock(write_mutex());
    Profile profile = load_profile();
    Profile& stats = object_member(profile, "stats");
    // A stored count of a wrong type reads as 0 and is therefore replaced by 1.
    stats["sessions"] = saturating_add(counter(stats, "sessions"), 1);
    save_profile(profile);
}

void add_words_transcribed(const Profile& count) {
    // Booleans are a type of their own in nlohmann, so true is not taken for 1.
    if (!count.is_number_integer()) return;
    std::int64_t n = 0;
    if (count.is_number_unsigned()) {
        const auto u = count.get<std::uint64_t>();
        n = u > std::uint64_t(std::numeric_limits<std::int64_t>::max()) ? std::numeric_limits<std::int64_t>::max()
                                                                        : static_cast<std::int64_t>(u);
    } else {
        n = count.get<std::int64_t>();
    }
    // Zero passes and still causes a save. Rejected counts return before the lock is taken or the
    // file is read.
    if (n < 0) return;
    std::lock_guard lock(write_mutex());
    Profile profile = load_profile();
    Profile& stats = object_member(profile, "stats");
    stats["words_transcribed"] = saturating_add(counter(stats, "words_transcribed"), n);
    save_profile(profile);
}

}  // namespace tellwise
