/*
 * Finds and reads the audio of one session folder. Two listing functions share one directory scan,
 * and read_session_audio() joins the chunks found with the journal that has no chunk file yet.
 * Listing and counting treat file system errors as nothing found, while reading a journal throws,
 * so a missing folder looks like an empty one.
 */
#include "audio/session_files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include <fmt/format.h>

#include "core/npy.h"

namespace fs = std::filesystem;

namespace tellwise {
namespace {

std::vector<fs::path> files_matching(const fs::path& folder, const std::string& prefix, const std::string& suffix) {
    std::vector<fs::path> out;
    std::error_code ec;
    // The error_code overloads keep a missing or unreadable folder from throwing: the loop ends
    // and the caller gets what was found so far, possibly nothing.
    for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() >= prefix.size() + suffix.size() && name.starts_with(prefix) && name.ends_with(suffix) &&
            it->is_regular_file(ec))
            out.push_back(it->path());
    }
    // Directory iteration has no defined order, and the audio is joined in this one. Four-digit
    // padding makes name order equal index order up to 9999.
    std::sort(out.begin(), out.end(),
              [](const fs::path& a, const fs::path& b) { return a.filename().string() < b.filename().string(); });
    return out;
}

}  // namespace

std::string chunk_file_name(int index) { return fmt::format("chunk_{:04}.npy", index); }
std::string journal_file_name(int index) { return fmt::format("chunk_{:04}.journal", index); }

std::vector<fs::path> list_chunk_files(const fs::path& folder) { return files_matching(folder, "chunk_", ".npy"); }

std::vector<fs::path> list_journal_files(const fs::path& folder) {
    return files_matching(folder, "chunk_", ".journal");
}

std::optional<fs::path> find_live_journal(const fs::path& folder) {
    // The writer keeps one journal at a time; should there be more, the
    // newest counts.
    auto journals = list_journal_files(folder);
    for (auto it = journals.rbegin(); it != journals.rend(); ++it) {
        fs::path chunk = *it;
        chunk.replace_extension(".npy");
        std::error_code ec;
        if (!fs::is_regular_file(chunk, ec)) return *it;
    }
    return std::nullopt;
}

std::vector<float> read_journal(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error(path.string() + ": cannot open: " + std::strerror(errno));
    in.seekg(0, std::ios::end);
    const auto size = static_cast<std::size_t>(in.tellg());
    in.seekg(0);
    // Integer division drops a torn sample: 10 bytes give 2 floats, and the last 2 bytes are not
    // read.
    std::vector<float> samples(size / sizeof(float));
    in.read(reinterpret_cast<char*>(samples.data()), static_cast<std::streamsize>(samples.size() * sizeof(float)));
    if (!in) throw std::runtime_error(path.string() + ": read error");
    return samples;
}

// Gives 0 when the size cannot be read, rather than throwing as read_journal() does for a file it
// cannot open.
std::size_t journal_sample_count(const fs::path& path) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    return ec ? 0 : static_cast<std::size_t>(size / sizeof(float));
}

std::optional<std::vector<float>> read_session_audio(const fs::path& folder, bool include_journal) {
    std::vector<float> out;
    bool any = false;
    for (const auto& chunk : list_chunk_files(folder)) {
        const auto samples = read_npy(chunk);
        out.insert(out.end(), samples.begin(), samples.end());
        any = true;
    }
    if (include_journal) {
        if (auto journal = find_live_journal(folder)) {
            const auto samples = read_journal(*journal);
            out.insert(out.end(), samples.begin(), samples.end());
            // An empty journal alone still means no audio, but a chunk file with no samples counts
            // and yields an empty vector.
            any = any || !samples.empty();
        }
    }
    if (!any) return std::nullopt;
    return out;
}

}  // namespace tellwise
