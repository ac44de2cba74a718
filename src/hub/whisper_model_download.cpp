/*
 * Turns what a user typed as a model name into a folder holding a Whisper model. The name is
 * classified as a known size, an existing folder or a repository id; a folder is returned
 * directly, and the other two go through snapshot_download. A callback picks the files once the
 * repository's listing is known, because the layout, CTranslate2 or transformers, cannot be told
 * from the name. The completeness test then serves twice: to judge cached snapshots when the Hub
 * is not used, and to check the folder that comes back.
 */
#include "hub/whisper_model_download.h"

#include <algorithm>
#include <fstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "hub/hub_cache.h"
#include "hub/hub_error.h"
#include "hub/snapshot_download.h"

namespace fs = std::filesystem;

namespace tellwise {
namespace {

constexpr const char* SHARD_INDEX = "model.safetensors.index.json";
constexpr const char* SHARD_PATTERN = "model-*-of-*.safetensors";
// Read by the runtime when the repository has them; the weights and the
// tokenizer are chosen separately.
constexpr std::array<const char*, 2> CT2_OPTIONAL = {"preprocessor_config.json", "tokenizer.json"};
// Optional one by one only: select_whisper_model_files separately insists on a tokenizer before it
// takes any of these.
constexpr std::array<const char*, 6> TRANSFORMERS_OPTIONAL = {
    "generation_config.json", "preprocessor_config.json", "tokenizer.json", "vocab.json", "merges.txt",
    "added_tokens.json"};

bool listed(const std::vector<std::string>& listing, std::string_view name) {
    return std::find(listing.begin(), listing.end(), name) != listing.end();
}

bool is_file(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);  // follows the cache's links
}

std::string accepted_forms() {
    return fmt::format("a size ({}), a Hub repository id such as openai/whisper-base, or a model folder",
                       fmt::join(WHISPER_MODEL_SIZES, ", "));
}

// Every shard the index names, when it can be read and names only plain
// file names.
std::optional<std::vector<std::string>> shards_of_index(const fs::path& index) {
    std::ifstream in(index, std::ios::binary);
    if (!in) return std::nullopt;
    try {
        const auto json = nlohmann::json::parse(in);
        std::vector<std::string> shards;
        // The map goes from tensor to file, and many tensors share a shard, so names are collected
        // once: three tensors spread over two files give two entries.
        for (const auto& [tensor, file] : json.at("weight_map").items()) {
            (void)tensor;
            const std::string name = file.get<std::string>();
            // One unsafe name discards the whole index, since the caller joins these names to the
            // model folder.
            if (!is_safe_repo_path(name)) return std::nullopt;
            if (!listed(shards, name)) shards.push_back(name);
        }
        // An empty list must not be returned: the caller's loop over the shards would find nothing
        // missing and accept a folder without weights.
        if (shards.empty()) return std::nullopt;
        return shards;
    } catch (const nlohmann::json::exception&) {
        // Reached for malformed JSON, a missing weight_map or an entry that is not a string; the
        // caller treats them all like an absent index.
        return std::nullopt;
    }
}

}  // namespace

bool is_whisper_model_size(std::string_view name) {
    return std::find(WHISPER_MODEL_SIZES.begin(), WHISPER_MODEL_SIZES.end(), name) != WHISPER_MODEL_SIZES.end();
}

std::string whisper_repo_name(std::string_view size) {
    return "faster-whisper-" + std::string(size);
}

std::string whisper_repo_id(std::string_view size) {
    return std::string(WHISPER_REPO_OWNER) + "/" + whisper_repo_name(size);
}

// The order of the tests decides ambiguous names. A known size wins over a folder of the same name
// in the working directory, and an existing relative folder such as openai/whisper-base wins over
// the Hub repository with that id. Whatever matches nothing ends in a NOT_FOUND error whose text
// depends on what the name resembles.
WhisperModelReference parse_whisper_model_name(std::string_view name) {
    WhisperModelReference ref;
    if (is_whisper_model_size(name)) {
        ref.kind = WhisperModelReference::Kind::SIZE;
        ref.repo_id = whisper_repo_id(name);
        return ref;
    }
    std::error_code ec;
    const fs::path path{std::string(name)};
    if (!name.empty() && fs::is_directory(path, ec)) {
        ref.kind = WhisperModelReference::Kind::FOLDER;
        ref.folder = path;
        return ref;
    }
    if (is_safe_repo_id(name)) {
        ref.kind = WhisperModelReference::Kind::REPOSITORY;
        ref.repo_id = std::string(name);
        return ref;
    }
    if (name.find('/') == std::string_view::npos && name.find('\\') == std::string_view::npos)
        throw HubError(HubError::Kind::NOT_FOUND,
                       fmt::format("Invalid model size '{}', expected one of: {} (or a Hub repository id such as "
                                   "openai/whisper-base, or a model folder)",
                                   name, fmt::join(WHISPER_MODEL_SIZES, ", ")));
    if (name.find("://") != std::string_view::npos)
        throw HubError(HubError::Kind::NOT_FOUND,
                       fmt::format("'{}' is an address, not a model name: give {}", name, accepted_forms()));
    // The name holds a '/' or '\' by now, so it is not empty and front() is valid. A name like
    // "models/whisper/base" has two slashes and counts as a path, while one with a single slash
    // gets the message about repository ids below.
    const bool looks_like_path = path.is_absolute() || name.front() == '.' || name.front() == '~' ||
                                 std::count(name.begin(), name.end(), '/') > 1 ||
                                 name.find('\\') != std::string_view::npos;
    if (looks_like_path)
        throw HubError(HubError::Kind::NOT_FOUND, fmt::format("The model folder '{}' does not exist", name));
    throw HubError(HubError::Kind::NOT_FOUND,
                   fmt::format("'{}' is neither a model folder nor a valid Hub repository id (owner/name: letters, "
                               "digits, '-', '_' and '.', no '--' or '..'); give {}",
                               name, accepted_forms()));
}

// Decides the layout from the listing alone, before anything is fetched, and throws NOT_FOUND if
// no readable weights are listed. In a repository that has both layouts, model.bin wins and the
// safetensors files are not fetched.
std::vector<std::string> select_whisper_model_files(std::string_view repo_id, const std::vector<std::string>& listing) {
    std::vector<std::string> files;
    // The parameter is generic because the two name arrays differ in length and so in type.
    auto take_if_listed = [&](const auto& names) {
        for (const char* name : names)
            if (listed(listing, name)) files.emplace_back(name);
    };
    // Skips names already chosen, so a pattern that overlaps an earlier pick adds no duplicates.
    auto take_matching = [&](std::string_view pattern) {
        for (const auto& f : listing)
            if (matches_pattern(f, pattern) && !listed(files, f)) files.push_back(f);
    };

    if (!listed(listing, "config.json"))
        throw HubError(HubError::Kind::NOT_FOUND,
                       fmt::format("{} holds no Whisper model: it has no config.json", repo_id));

    if (listed(listing, "model.bin")) {
        files = {"config.json", "model.bin"};
        take_if_listed(CT2_OPTIONAL);
        take_matching("vocabulary.*");
        return files;
    }

    const bool single = listed(listing, "model.safetensors");
    const bool sharded = listed(listing, SHARD_INDEX);
    if (single || sharded) {
        if (!listed(listing, "tokenizer.json") && !listed(listing, "vocab.json"))
            throw HubError(HubError::Kind::NOT_FOUND,
                           fmt::format("{} has no tokenizer (tokenizer.json, or vocab.json with merges.txt)", repo_id));
        files = {"config.json"};
        take_if_listed(TRANSFORMERS_OPTIONAL);
        // If a repository offers the weights both whole and in shards, only the whole file is
        // taken, which avoids fetching the same weights twice.
        if (single) {
            files.emplace_back("model.safetensors");
        } else {
            const std::size_t before = files.size();
            files.emplace_back(SHARD_INDEX);
            take_matching(SHARD_PATTERN);
            // Only the index was added if the count grew by one. With config.json and
            // tokenizer.json chosen, before is 2; a size of 3 means no shard matched, while two
            // shards would make it 5. Whether every shard named in the index is there is tested
            // later, by complete_whisper_model_format.
            if (files.size() == before + 1)
                throw HubError(HubError::Kind::NOT_FOUND, fmt::format("{} has {} but none of its weight shards ({})",
                                                                      repo_id, SHARD_INDEX, SHARD_PATTERN));
        }
        return files;
    }

    // Collected only for the error text, to show which weights the repository has instead.
    std::vector<std::string> unused;
    for (const char* name : {"pytorch_model.bin", "tf_model.h5", "flax_model.msgpack", "model.onnx"})
        if (listed(listing, name)) unused.emplace_back(name);
    throw HubError(
        HubError::Kind::NOT_FOUND,
        fmt::format("{} holds no Whisper weights the runtime reads: it needs model.bin (CTranslate2) or "
                    "model.safetensors (transformers){}",
                    repo_id,
                    unused.empty() ? std::string() : fmt::format("; it has only {}", fmt::join(unused, ", "))));
}

// Tests that the needed files exist, without opening the weights. It follows the same precedence
// as the selection: once model.bin is present the folder is judged as CTranslate2, and a missing
// vocabulary gives nullopt even if safetensors files lie beside it.
std::optional<WhisperModelFormat> complete_whisper_model_format(const fs::path& folder) {
    if (!is_file(folder / "config.json")) return std::nullopt;
    if (is_file(folder / "model.bin")) {
        if (is_file(folder / "vocabulary.json") || is_file(folder / "vocabulary.txt"))
            return WhisperModelFormat::CTRANSLATE2;
        return std::nullopt;
    }
    const bool tokenizer =
        is_file(folder / "tokenizer.json") || (is_file(folder / "vocab.json") && is_file(folder / "merges.txt"));
    if (!tokenizer) return std::nullopt;
    if (is_file(folder / "model.safetensors")) return WhisperModelFormat::TRANSFORMERS;
    // Here the index is the authority, not the file name pattern: one shard it names but the
    // folder lacks makes the model incomplete.
    const auto shards = shards_of_index(folder / SHARD_INDEX);
    if (!shards) return std::nullopt;
    for (const auto& shard : *shards)
        if (!is_file(folder / shard)) return std::nullopt;
    return WhisperModelFormat::TRANSFORMERS;
}

fs::path download_whisper_model(std::string_view name, const WhisperDownloadOptions& options) {
    const WhisperModelReference ref = parse_whisper_model_name(name);
    // A folder is handed back as it is, without a completeness test and regardless of the options.
    if (ref.kind == WhisperModelReference::Kind::FOLDER) return ref.folder;

    // This reference and the select_files callback both point into ref, which lives until the
    // function returns; snapshot_download calls the callback before that.
    const std::string& repo_id = ref.repo_id;
    SnapshotDownloadOptions snapshot;
    // Chosen from what the repository holds: the same name may be either
    // layout, and big weights the runtime cannot read stay on the Hub.
    snapshot.select_files = [&](const std::vector<std::string>& listing) {
        return select_whisper_model_files(repo_id, listing);
    };
    // config.json is the one file both layouts must have; everything that depends on the layout is
    // left to accept_snapshot. Revision and retries keep their defaults, "main" and 3.
    snapshot.required_files = {"config.json"};
    // Keeps a cached snapshot that holds little more than config.json from being used when the Hub
    // is out of reach or downloads are off.
    snapshot.accept_snapshot = [](const fs::path& folder) { return complete_whisper_model_format(folder).has_value(); };
    snapshot.local_files_only = options.local_files_only;
    snapshot.progress = options.progress;
    const fs::path folder = snapshot_download(repo_id, snapshot);
    // Needed although accept_snapshot runs the same test, because snapshot_download consults that
    // callback only for cached snapshots, not after a lookup on the Hub that succeeded.
    if (!complete_whisper_model_format(folder))
        throw HubError(
            HubError::Kind::NOT_FOUND,
            fmt::format("{} does not hold a complete Whisper model (downloaded into {})", repo_id, folder.string()));
    return folder;
}

}  // namespace tellwise
