/*
 * Turns the settings record into YAML text and back, and keeps one cached record in step with its
 * file. Reading goes from load through load_locked to settings_from_yaml, where scalar_of notes
 * how a value was spelled and the convert overload for the field's type accepts or refuses it.
 * Writing goes from save through write_locked, which sets aside a file that did not load cleanly,
 * to settings_to_yaml and the atomic write. The patterns used for reading also decide which
 * strings need quotes when written, so a change to one side affects the other. The cached record,
 * the loaded flag and the keep-a-copy flag are changed under the manager's mutex.
 */
#include "config/settings_manager.h"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <vector>

#include <fmt/format.h>

#include "config/config_notices.h"
#include "core/atomic_file.h"
#include "core/logging_config.h"
#include "core/paths.h"

namespace fs = std::filesystem;

namespace tellwise {
namespace {

Logger& log() { return get_logger("tellwise.settings"); }

// --- YAML 1.1 scalar resolution (the rules PyYAML and most YAML tools apply
// to plain scalars), so that what we write reads back as the same type
// everywhere and what others write reads as they meant it. ----------------

const std::regex& null_re() {
    // The alternative after the last bar is empty on purpose: a key with nothing after its colon
    // has empty text and must count as null.
    static const std::regex re(R"(~|null|Null|NULL|)");
    return re;
}
const std::regex& bool_re() {
    // This is a closed list, so a lone "y" or "n" stays a string. parse_bool relies on that when
    // it decides by the first letter.
    static const std::regex re(R"(yes|Yes|YES|no|No|NO|true|True|TRUE|false|False|FALSE|on|On|ON|off|Off|OFF)");
    return re;
}
const std::regex& int_re() {
    static const std::regex re(
        R"([-+]?0b[0-1_]+|[-+]?0[0-7_]+|[-+]?(?:0|[1-9][0-9_]*)|[-+]?0x[0-9a-fA-F_]+|[-+]?[1-9][0-9_]*(?::[0-5]?[0-9])+)");
    return re;
}
const std::regex& float_re() {
    // Each numeric form here has a dot or an exponent. "440" therefore does not match, and the
    // converter for double has to try parse_int first.
    static const std::regex re(
        R"([-+]?(?:[0-9][0-9_]*)\.[0-9_]*(?:[eE][-+]?[0-9]+)?|[-+]?\.[0-9_]+(?:[eE][-+]?[0-9]+)?|[-+]?[0-9][0-9_]*[eE][-+]?[0-9]+|[-+]?[0-9][0-9_]*(?::[0-5]?[0-9])+\.[0-9_]*|[-+]?\.(?:inf|Inf|INF)|\.(?:nan|NaN|NAN))");
    return re;
}
const std::regex& timestamp_re() {
    static const std::regex re(R"([0-9][0-9][0-9][0-9]-[0-9][0-9]?-[0-9][0-9]?(?:(?:[Tt]|[ \t]+)[0-9][0-9]?:[0-9][0-9]:[0-9][0-9](?:\.[0-9]*)?(?:[ \t]*(?:Z|[-+][0-9][0-9]?(?::[0-9][0-9])?))?)?)");
    return re;
}

// regex_match must consume the whole string, so the patterns carry no anchors and "440px" is not
// taken for a number.
bool full_match(const std::string& s, const std::regex& re) { return std::regex_match(s, re); }

std::string without_underscores(const std::string& s) {
    std::string out;
    for (char c : s)
        if (c != '_') out += c;
    return out;
}

// The prefix picks the base after underscores and the sign are removed: "0x1F" gives 31, "010" is
// octal and gives 8, "1:30" is base 60 and gives 90. Text that does not match, or a value outside
// 64 bits, gives nullopt.
std::optional<std::int64_t> parse_int(const std::string& text) {
    if (!full_match(text, int_re())) return std::nullopt;
    std::string s = without_underscores(text);
    bool negative = false;
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
        negative = s[0] == '-';
        s.erase(0, 1);
    }
    unsigned long long magnitude = 0;
    const char* b = s.data();
    const char* e = s.data() + s.size();
    std::from_chars_result r{};
    if (s.find(':') != std::string::npos) {  // base 60
        std::stringstream parts(s);
        std::string part;
        while (std::getline(parts, part, ':')) {
            unsigned long long v = 0;
            std::from_chars(part.data(), part.data() + part.size(), v);
            // Tests before multiplying, because unsigned arithmetic would wrap silently and a huge
            // value would come out as a small one.
            if (magnitude > (~0ULL - v) / 60) return std::nullopt;
            magnitude = magnitude * 60 + v;
        }
        r.ec = std::errc();
    } else if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'b')) {
        r = std::from_chars(b + 2, e, magnitude, s[1] == 'x' ? 16 : 2);
    } else if (s.size() > 1 && s[0] == '0') {
        r = std::from_chars(b + 1, e, magnitude, 8);
    } else {
        r = std::from_chars(b, e, magnitude, 10);
    }
    if (r.ec != std::errc()) return std::nullopt;
    constexpr unsigned long long LIMIT = static_cast<unsigned long long>(INT64_MAX);
    // The negative range reaches one further than the positive one, so a magnitude of 2^63 is
    // accepted only with a minus sign. That case returns INT64_MIN directly, since 2^63 has no
    // positive int64_t to negate.
    if (magnitude > LIMIT + (negative ? 1 : 0)) return std::nullopt;
    if (negative) return magnitude == LIMIT + 1 ? INT64_MIN : -static_cast<std::int64_t>(magnitude);
    return static_cast<std::int64_t>(magnitude);
}

std::optional<double> parse_float(const std::string& text) {
    if (!full_match(text, float_re())) return std::nullopt;
    std::string s = without_underscores(text);
    if (s.find("inf") != std::string::npos || s.find("Inf") != std::string::npos || s.find("INF") != std::string::npos)
        return s[0] == '-' ? -HUGE_VAL : HUGE_VAL;
    if (s.find("nan") != std::string::npos || s.find("NaN") != std::string::npos || s.find("NAN") != std::string::npos)
        return std::nan("");
    // Base 60 with a fraction: "1:30.5" becomes 1 * 60 + 30.5 = 90.5. The sign is taken off first
    // and applied to the total, otherwise it would affect the leading part alone.
    if (s.find(':') != std::string::npos) {
        const bool negative = s[0] == '-';
        if (s[0] == '-' || s[0] == '+') s.erase(0, 1);
        double value = 0;
        std::stringstream parts(s);
        std::string part;
        while (std::getline(parts, part, ':')) value = value * 60 + std::stod(part);
        return negative ? -value : value;
    }
    // from_chars does not accept a leading plus sign, although the pattern does.
    if (s[0] == '+') s.erase(0, 1);
    double v = 0;
    auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    // A number too large for a double, such as "1e999", ends here as nullopt, so a field of type
    // double reports it and keeps its default.
    if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
    return v;
}

std::optional<bool> parse_bool(const std::string& s) {
    if (!full_match(s, bool_re())) return std::nullopt;
    // The pattern has already limited the words, so the first letter settles all but "on" and
    // "off", which share theirs.
    const char c = s[0];
    if (c == 'y' || c == 'Y' || c == 't' || c == 'T') return true;
    if (c == 'n' || c == 'N' || c == 'f' || c == 'F') return false;
    return s == "on" || s == "On" || s == "ON";
}

// A scalar the file spelled, with whether it was quoted (or tagged !!str):
// quoted text is always a string.
struct Scalar {
    std::string text;
    bool is_null = false;
    bool forced_string = false;
};

// Gives nullopt for a list or a mapping, which no field can hold. yaml-cpp tags a quoted scalar
// "!", which is how 'yes' stays text while a bare yes becomes a bool.
std::optional<Scalar> scalar_of(const YAML::Node& node) {
    if (node.IsNull()) return Scalar{"", true, false};
    if (!node.IsScalar()) return std::nullopt;
    Scalar s;
    s.text = node.Scalar();
    const std::string& tag = node.Tag();
    s.forced_string = tag == "!" || tag == "tag:yaml.org,2002:str";
    s.is_null = !s.forced_string && full_match(s.text, null_re());
    return s;
}

// Text is a string when no other YAML type claims it. Reading uses this to refuse a bare 440 or no
// in a string field, and needs_quotes uses it to quote such text, so both directions agree.
bool plain_is_string(const Scalar& s) {
    if (s.forced_string) return true;
    if (s.is_null) return false;
    return !parse_bool(s.text) && !parse_int(s.text) && !parse_float(s.text) &&
           !full_match(s.text, timestamp_re());
}

// Converters: the value, or nullopt when the file's value is of another type.
std::optional<bool> convert(const Scalar& s, bool*) {
    // The pointer parameter, here and in the overloads below, is never read. Callers pass a null
    // pointer of the field's type just to select the overload.
    return (s.forced_string || s.is_null) ? std::nullopt : parse_bool(s.text);
}
std::optional<std::int64_t> convert(const Scalar& s, std::int64_t*) {
    if (s.forced_string || s.is_null || parse_bool(s.text)) return std::nullopt;
    return parse_int(s.text);
}
// Whole numbers are accepted for a fractional field: "paste_delay: 1" gives 1.0. The reverse does
// not hold, as the int64_t overload refuses "440.0".
std::optional<double> convert(const Scalar& s, double*) {
    if (s.forced_string || s.is_null || parse_bool(s.text)) return std::nullopt;
    if (auto i = parse_int(s.text)) return static_cast<double>(*i);
    return parse_float(s.text);
}
std::optional<std::string> convert(const Scalar& s, std::string*) {
    if (!plain_is_string(s)) return std::nullopt;
    return s.text;
}
// The two levels mean different things: an engaged result holding an empty optional is a valid
// null, while an empty outer result means the wrong type. Merging them would report every
// "audio_device: null" as a problem.
std::optional<std::optional<std::int64_t>> convert(const Scalar& s, std::optional<std::int64_t>*) {
    if (s.is_null) return std::optional<std::int64_t>{};
    auto v = convert(s, static_cast<std::int64_t*>(nullptr));
    if (!v) return std::nullopt;
    return std::optional<std::int64_t>{*v};
}

// --- writing -----------------------------------------------------------------

// Python's repr() of a float, as YAML tools write it ("0.05", "1.0",
// "1.0e-05", "1.0e+16"), so the file matches what the rest of the ecosystem
// writes and always carries a fraction.
std::string float_text(double v) {
    if (std::isnan(v)) return ".nan";
    if (std::isinf(v)) return v > 0 ? ".inf" : "-.inf";
    char buf[64];
    // With no precision given, to_chars yields the fewest digits that read back as the same
    // double. The code below only moves the decimal point within those digits.
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string sci(buf, r.ptr);  // e.g. "-1.2345e+02", shortest round trip
    const bool negative = sci[0] == '-';
    if (negative) sci.erase(0, 1);
    const auto epos = sci.find('e');
    std::string digits = sci.substr(0, epos);
    digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
    const int exp = std::stoi(sci.substr(epos + 1));
    std::string out;
    // Plain notation for exponents -4 to 15. 0.05 arrives as "5e-02", so one zero goes before the
    // digit: "0.05". 16000 arrives as "1.6e+04", so digits "16" get three zeros and ".0". 123.45
    // has more digits than its whole part needs and is split after the third.
    if (exp >= -4 && exp < 16) {
        if (exp >= 0) {
            if (static_cast<int>(digits.size()) <= exp + 1) {
                out = digits + std::string(exp + 1 - digits.size(), '0') + ".0";
            } else {
                out = digits.substr(0, exp + 1) + "." + digits.substr(exp + 1);
            }
        } else {
            out = "0." + std::string(-exp - 1, '0') + digits;
        }
    } else {
        // A single digit still gets ".0", so 1e-05 becomes "1.0e-05".
        out = digits.substr(0, 1) + "." + (digits.size() > 1 ? digits.substr(1) : "0");
        char e[16];
        std::snprintf(e, sizeof e, "e%c%02d", exp < 0 ? '-' : '+', exp < 0 ? -exp : exp);
        out += e;
    }
    return negative ? "-" + out : out;
}

// Control characters and non-ASCII bytes need escapes, which YAML offers only in double quotes.
// The loop variable is unsigned because a plain char may be signed, and then no byte would compare
// as 0x80 or above.
bool needs_double_quotes(const std::string& s) {
    for (unsigned char c : s)
        if (c >= 0x80 || c < 0x20 || c == 0x7F) return true;
    return false;
}

// True when the text cannot be written as a plain scalar: it would read back
// as another type, or YAML syntax would take part of it as structure.
bool needs_quotes(const std::string& s) {
    if (s.empty()) return true;
    Scalar plain{s, full_match(s, null_re()), false};
    if (!plain_is_string(plain)) return true;
    if (s.front() == ' ' || s.back() == ' ') return true;
    if (std::string("#,[]{}&*!|>'\"%@`").find(s.front()) != std::string::npos) return true;
    // These characters are structure only when alone or before a space: "- x" needs quotes, "-x"
    // does not.
    if ((s.front() == '?' || s.front() == ':' || s.front() == '-') && (s.size() == 1 || s[1] == ' ')) return true;
    if (s.rfind("---", 0) == 0 || s.rfind("...", 0) == 0) return true;
    if (s.find(": ") != std::string::npos || s.back() == ':') return true;
    if (s.find(" #") != std::string::npos) return true;
    return false;
}

void append_codepoint_escape(std::string& out, std::uint32_t cp) {
    char buf[16];
    if (cp < 0x100) std::snprintf(buf, sizeof buf, "\\x%02X", cp);
    else if (cp < 0x10000) std::snprintf(buf, sizeof buf, "\\u%04X", cp);
    else std::snprintf(buf, sizeof buf, "\\U%08X", cp);
    out += buf;
}

// Decodes one UTF-8 sequence; invalid bytes come out as U+FFFD.
std::uint32_t next_codepoint(const std::string& s, std::size_t& i) {
    const auto b = static_cast<unsigned char>(s[i]);
    // The high bits of the first byte give the length; 0 marks a byte that cannot start a
    // sequence. The index must be below the string's size on entry.
    int len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || i + len > s.size()) {
        // Skips one byte rather than the presumed length, so decoding can pick up again at the
        // next valid character. Since the index moves on every path, the loop in double_quoted
        // ends.
        ++i;
        return 0xFFFD;
    }
    // Keeps the payload bits of the first byte. For the bytes C3 A9 the mask is 0x1F, leaving 3;
    // adding the six low bits of A9 gives 0xE9.
    std::uint32_t cp = len == 1 ? b : b & (0xFF >> (len + 1));
    for (int k = 1; k < len; ++k) {
        const auto c = static_cast<unsigned char>(s[i + k]);
        if ((c & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        cp = (cp << 6) | (c & 0x3F);
    }
    i += len;
    return cp;
}

std::string double_quoted(const std::string& s) {
    static const std::map<std::uint32_t, const char*> named = {
        {0x00, "\\0"}, {0x07, "\\a"}, {0x08, "\\b"}, {0x09, "\\t"},  {0x0A, "\\n"},   {0x0B, "\\v"},   {0x0C, "\\f"},
        {0x0D, "\\r"}, {0x1B, "\\e"}, {0x22, "\\\""}, {0x5C, "\\\\"}, {0x85, "\\N"},  {0xA0, "\\_"},   {0x2028, "\\L"},
        {0x2029, "\\P"}};
    std::string out = "\"";
    for (std::size_t i = 0; i < s.size();) {
        const std::uint32_t cp = next_codepoint(s, i);
        // The named escapes come first because the quote and the backslash lie in the printable
        // range and would otherwise go out bare, ending or corrupting the string.
        if (auto it = named.find(cp); it != named.end()) out += it->second;
        else if (cp >= 0x20 && cp < 0x7F) out += static_cast<char>(cp);
        else append_codepoint_escape(out, cp);
    }
    return out + "\"";
}

// Picks the lightest style that reads back unchanged: plain, then single quotes, then double
// quotes. Inside single quotes the sole escape is a doubled quote, so 'a becomes '''a'.
std::string string_text(const std::string& s) {
    if (needs_double_quotes(s)) return double_quoted(s);
    if (!needs_quotes(s)) return s;
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') out += "''";
        else out += c;
    }
    return out + "'";
}

std::string value_text(bool v) { return v ? "true" : "false"; }
std::string value_text(std::int64_t v) { return std::to_string(v); }
std::string value_text(double v) { return float_text(v); }
std::string value_text(const std::string& v) { return string_text(v); }
// An empty optional is written as null, which its converter reads back as empty.
std::string value_text(const std::optional<std::int64_t>& v) { return v ? std::to_string(*v) : "null"; }

template <class T>
std::string shown(const T& v) { return value_text(v); }

}  // namespace

std::string settings_to_yaml(const TellwiseSettings& record) {
    // The map sorts by key, so the file's order does not depend on the order of the field list,
    // and moving a field there leaves the file unchanged.
    std::map<std::string, std::string> lines;
#define TELLWISE_WRITE_SETTING(type, name, def) lines.emplace(#name, value_text(record.name.get()));
    TELLWISE_SETTINGS_FIELDS(TELLWISE_WRITE_SETTING)
#undef TELLWISE_WRITE_SETTING
    std::string out;
    for (const auto& [key, value] : lines) out += key + ": " + value + "\n";
    return out;
}

void settings_from_yaml(std::string_view text, TellwiseSettings& record, std::vector<SettingValueProblem>* problems) {
    YAML::Node root;
    try {
        root = YAML::Load(std::string(text));
    } catch (const YAML::Exception& e) {
        throw std::runtime_error(std::string("not valid YAML: ") + e.what());
    }
    // An empty or comment-only document parses as null. Treating it as an empty mapping gives the
    // defaults without reporting an error.
    if (root.IsNull()) root = YAML::Node(YAML::NodeType::Map);  // an empty document
    if (!root.IsMap()) throw std::runtime_error("the top level is not a mapping");

    // Values are gathered in a local record and assigned at the end, so an exception above leaves
    // the caller's record as it was.
    TellwiseSettings loaded;  // starts from all defaults
    std::map<std::string, YAML::Node> values;
    for (const auto& item : root) {
        if (!item.first.IsScalar()) continue;  // not a field name; dropped
        // When a key is repeated, the later value replaces the earlier one.
        values[item.first.Scalar()] = item.second;
    }
#define TELLWISE_READ_SETTING(type, name, def)                                                              \
    if (auto it = values.find(#name); it != values.end()) {                                                 \
        auto scalar = scalar_of(it->second);                                                                \
        auto value = scalar ? convert(*scalar, static_cast<type*>(nullptr)) : std::nullopt;                 \
        if (value) {                                                                                        \
            loaded.name = *value;                                                                           \
        } else {                                                                                            \
            SettingValueProblem problem{#name, scalar ? scalar->text : std::string("not a scalar"),         \
                                        it->second.Mark().line + 1, shown(type(def))};                      \
            log().warning(fmt::format("Setting '{}' on line {} has a value of the wrong type ({}); "        \
                                      "using the default {}",                                               \
                                      problem.key, problem.line, problem.value, problem.default_text));     \
            if (problems) problems->push_back(std::move(problem));                                          \
        }                                                                                                   \
    }
    TELLWISE_SETTINGS_FIELDS(TELLWISE_READ_SETTING)
#undef TELLWISE_READ_SETTING
    record = loaded;
}

SettingsManager::SettingsManager() : SettingsManager(get_data_dir() / "settings.yaml") {}
SettingsManager::SettingsManager(fs::path file) : file_(std::move(file)) {
    std::error_code ec;
    // A bare file name has no parent to create. The error code is dropped, so a folder that cannot
    // be created does not make construction fail.
    if (file_.has_parent_path()) fs::create_directories(file_.parent_path(), ec);
}

// The reference outlives the lock; after that, access is protected field by field by Setting.
// Later calls return the cached record without reading the file, so edits made to it meanwhile are
// not seen.
TellwiseSettings& SettingsManager::load() {
    std::lock_guard lock(mutex_);
    load_locked();
    return record_;
}

// The caller must hold mutex_, which is not recursive, so this must not call load or save.
void SettingsManager::load_locked() {
    if (loaded_) return;
    // Set before the attempt, so a failed load is not retried on each call and the defaults stay
    // in force.
    loaded_ = true;
    std::error_code ec;
    if (!fs::exists(file_, ec)) {
        record_ = TellwiseSettings{};
        // A failed write is only logged here: the program can still run on the defaults when the
        // folder is read-only.
        try {
            write_locked();
        } catch (const std::exception& e) {
            log().warning(std::string("Could not create the settings file: ") + e.what());
        }
        return;
    }
    const std::string name = file_.filename().string();
    try {
        std::ifstream in(file_, std::ios::binary);
        if (!in) throw std::runtime_error("cannot open " + file_.string());
        std::stringstream text;
        text << in.rdbuf();
        // On Linux a folder can be opened as a stream, so it is tested for separately. An empty
        // file sets the fail bit on the string stream, not on the input, and therefore passes as
        // empty text.
        if (in.bad() || fs::is_directory(file_, ec)) throw std::runtime_error("cannot read " + file_.string());
        TellwiseSettings loaded;
        std::vector<SettingValueProblem> problems;
        settings_from_yaml(text.str(), loaded, &problems);
        record_ = loaded;
        if (!problems.empty()) {
            // The user's spelling of those values is kept aside before a
            // save writes the defaults in their place.
            keep_copy_before_write_ = true;
            std::string list;
            for (const auto& p : problems)
                list += fmt::format("{}{} on line {} ('{}')", list.empty() ? "" : ", ", p.key, p.line, p.value);
            notice_ = problems.size() == 1
                          ? fmt::format("{}: {} is not valid; using the default {}", name, list,
                                        problems[0].default_text)
                          : fmt::format("{}: {} are not valid; using the defaults", name, list);
            config_notices().report(file_, notice_);
        }
    } catch (const std::exception& e) {
        // Keep the file as it is: the user may want to repair it. The first
        // save moves its text aside before writing.
        record_ = TellwiseSettings{};
        keep_copy_before_write_ = true;
        log().warning(fmt::format("Settings file {} could not be loaded ({}); using defaults", file_.string(), e.what()));
        notice_ = fmt::format("{} could not be loaded ({}); using the defaults", name, e.what());
        config_notices().report(file_, notice_);
    }
}

void SettingsManager::save(const TellwiseSettings* record) {
    std::lock_guard lock(mutex_);
    // Loading must also come before the assignment below, or it would replace the caller's values
    // with those from the file. It sets the keep-a-copy flag that write_locked relies on.
    load_locked();  // never write over a file nobody has read
    // The cache changes before the write, so if the write throws, the new values remain in memory.
    if (record && record != &record_) record_ = *record;
    write_locked();
}

// The caller must hold mutex_. Both save and the creation of a missing file end here.
void SettingsManager::write_locked() {
    if (keep_copy_before_write_) {
        // Throws when the copy cannot be made: the file stays as it is.
        const fs::path copy = keep_bad_copy(file_);
        // Cleared after the copy succeeds, so a failed copy is tried again at the next save.
        // Cleared before the write, so a failed write does not lead to a second copy.
        keep_copy_before_write_ = false;
        if (!copy.empty()) {
            log().warning(fmt::format("Settings file {} kept as {} before it is replaced", file_.string(), copy.string()));
            // A file has one notice, and this one replaces the earlier report. It repeats notice_
            // so that the reason is not lost when the copy's name is added.
            config_notices().report(file_, fmt::format("{}; your file was kept as {}", notice_, copy.filename().string()));
        }
    }
    write_file_atomically(file_, settings_to_yaml(record_));
}

SettingsManager& get_settings_manager() {
    // Initialisation of a local static is thread-safe in C++, so simultaneous first calls still
    // construct one manager.
    static SettingsManager manager;
    return manager;
}

TellwiseSettings& get_settings() { return get_settings_manager().load(); }

// Passing the reference from get_settings skips the copy, since save recognises its own record by
// address.
void save_settings(const TellwiseSettings& record) { get_settings_manager().save(record); }

}  // namespace tellwise
