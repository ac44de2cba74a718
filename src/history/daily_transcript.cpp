/*
 * Keeps one Markdown file per local day and adds a section to it for a dictation. append() picks
 * the file, reads what it holds, has next_content() build the complete new text and replaces the
 * file with that. The running word total is not kept in the object: it is recounted from the
 * section headings in the text, so section() and sum_section_words() must agree on how a heading
 * looks.
 */
#include "history/daily_transcript.h"

#include <fmt/format.h>
#include <fstream>
#include <limits>
#include <sstream>
#include <system_error>

#include "core/atomic_file.h"
#include "core/logging_config.h"
#include "core/paths.h"
#include "history/history_text.h"

namespace fs = std::filesystem;

namespace tellwise::history {

namespace {

Logger& log() {
    return get_logger("history");
}

constexpr const char* MONTHS[] = {"January", "February", "March",     "April",   "May",      "June",
                                  "July",    "August",   "September", "October", "November", "December"};

// These two frame the count in a section heading, as in "📝 42 words". section() spells out the
// same characters in its format string, so the two places have to change together.
constexpr std::string_view NOTE_SIGN = "📝 ";
constexpr std::string_view WORDS_SUFFIX = " words";

bool is_trailing_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The whole file, or an exception naming it.
std::string read_whole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::system_error(errno, std::generic_category(), "cannot open " + path.string());
    std::ostringstream buffer;
    buffer << in.rdbuf();
    if (in.bad()) throw std::system_error(errno, std::generic_category(), "cannot read " + path.string());
    return buffer.str();
}

}  // namespace

fs::path DailyTranscript::default_folder() {
    return get_documents_dir() / "Tellwise";
}

DailyTranscript::DailyTranscript(fs::path folder, std::function<double()> now)
    : folder_(std::move(folder)), now_(std::move(now)) {}

fs::path DailyTranscript::file_for(double seconds_since_epoch) const {
    return folder_ / (format_local_time(seconds_since_epoch, "%Y-%m-%d") + ".md");
}

std::string DailyTranscript::header(double seconds_since_epoch) {
    const std::tm tm = local_time(seconds_since_epoch);
    // tm_mon counts from 0 and tm_year from 1900, so a tm_year of 124 gives 2024.
    return fmt::format("# 🎤 Tellwise Transcriptions\n### {} {:02d}, {:04d}\n\n---\n\n", MONTHS[tm.tm_mon % 12],
                       tm.tm_mday, tm.tm_year + 1900);
}

std::string DailyTranscript::section(double seconds_since_epoch, std::string_view text, double duration_seconds) {
    // The word count goes out as bare digits, because sum_section_words() accepts just one
    // unbroken run of digits before the suffix.
    return fmt::format("## {} | ⏱️ {} | 📝 {} words\n\n{}\n\n---\n\n",
                       format_local_time(seconds_since_epoch, "%H:%M"), minutes_seconds(duration_seconds),
                       count_words(text), text);
}

std::string DailyTranscript::footer(std::int64_t daily_total) {
    return fmt::format("{} • {} • Total today: {} words*\n", FOOTER_MARKER, PRODUCT_WEB_ADDRESS,
                       with_thousands(daily_total));
}

std::int64_t DailyTranscript::sum_section_words(std::string_view content) {
    std::int64_t total = 0;
    std::size_t pos = 0;
    while ((pos = content.find(NOTE_SIGN, pos)) != std::string_view::npos) {
        // Both offsets move past the sign, so after a mismatch the search goes on from pos without
        // finding the same sign again.
        std::size_t end = pos += NOTE_SIGN.size();
        while (end < content.size() && content[end] >= '0' && content[end] <= '9') ++end;
        if (end == pos || content.substr(end, WORDS_SUFFIX.size()) != WORDS_SUFFIX) continue;
        // A run of digits no count can reach (typed by hand) adds nothing
        // rather than wrapping the total.
        std::int64_t n = 0;
        bool fits = true;
        for (std::size_t i = pos; i < end && fits; ++i) {
            const int digit = content[i] - '0';
            // Tested before multiplying, since signed overflow is undefined. With n at
            // 922337203685477580 a digit 7 still fits and a digit 8 does not.
            if (n > (std::numeric_limits<std::int64_t>::max() - digit) / 10)
                fits = false;
            else
                n = n * 10 + digit;
        }
        if (fits && total <= std::numeric_limits<std::int64_t>::max() - n) total += n;
        pos = end;
    }
    return total;
}

std::string DailyTranscript::next_content(const std::string* existing, double seconds_since_epoch,
                                          std::string_view text, double duration_seconds) {
    std::string content;
    if (existing) {
        content = *existing;
        // The last marker is taken as the start of the old footer, and everything from there on is
        // dropped. Without a marker the section goes straight after the existing content.
        const std::size_t marker = content.rfind(FOOTER_MARKER);
        if (marker != std::string::npos) {
            content.resize(marker);
            while (!content.empty() && is_trailing_space(content.back())) content.pop_back();
            // With the blanks before the marker cut, this puts back one empty line, so repeated
            // appends do not pile up empty lines.
            content += "\n\n";
        }
    } else {
        content = header(seconds_since_epoch);
    }
    content += section(seconds_since_epoch, text, duration_seconds);
    // The sum must run after the new section is in and the old footer is out, so that the total
    // includes this dictation.
    content += footer(sum_section_words(content));
    return content;
}

bool DailyTranscript::append(std::string_view text, double duration_seconds) {
    try {
        // Read once, so the file's date and the section's time agree even if midnight passes
        // during the call.
        const double now = now_ ? now_() : seconds_now();
        const fs::path file = file_for(now);
        std::error_code ec;
        const fs::file_status status = fs::status(file, ec);
        std::string existing;
        bool exists = false;
        // A missing file may set ec too, so the type is tested first. Other errors stop here,
        // before the write could replace a file that was not read.
        if (status.type() != fs::file_type::not_found) {
            if (ec) throw std::system_error(ec, file.string());
            if (status.type() != fs::file_type::regular)
                throw std::runtime_error(file.string() + " is not a regular file");
            existing = read_whole(file);
            exists = true;
        }
        write_file_atomically(file, next_content(exists ? &existing : nullptr, now, text, duration_seconds));
        last_error_.clear();
        log().info(fmt::format("Saved to: {}", file.string()));
        return true;
    } catch (const std::exception& e) {
        last_error_ = e.what();
    } catch (...) {
        last_error_ = "unknown error";
    }
    log().error(fmt::format("Save error: {}", last_error_));
    return false;
}

}  // namespace tellwise::history
