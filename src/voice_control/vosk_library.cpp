/*
 * Tries candidate files in turn, binds Vosk's C functions by name and settles on the first library
 * that has all the required ones. Reasons for passing over a candidate gather in one string, which
 * load() throws and load_vosk_library() turns into a warning and null. get_vosk_library() then
 * keeps that outcome, success or failure, for the rest of the process.
 */
#include "voice_control/vosk_library.h"

#include <fmt/format.h>

#include <stdexcept>

#include "core/logging_config.h"
#include "core/paths.h"
#include "platform/shared_library.h"

namespace tellwise {
namespace {

// Fn is deduced from the member passed in, so the cast takes on the signature declared in the
// header; a wrong declaration there would still resolve and only go wrong when called.
template <class Fn>
bool resolve(const platform::SharedLibrary& library, const char* name, Fn& target) {
    target = reinterpret_cast<Fn>(library.symbol(name));
    return target != nullptr;
}

}  // namespace

VoskLibrary::VoskLibrary(std::unique_ptr<platform::SharedLibrary> library) : library_(std::move(library)) {}

// Defaulted here because the header only forward-declares SharedLibrary, and unique_ptr needs the
// complete type to delete it.
VoskLibrary::~VoskLibrary() = default;

const std::filesystem::path& VoskLibrary::file() const { return library_->file(); }

std::vector<std::filesystem::path> VoskLibrary::default_candidates() {
    const std::string name = platform::shared_library_file_name("vosk");
    // The bare name has no parent path, so load() skips its existence check and leaves the search
    // to the system loader.
    return {get_app_path() / name, name};
}

std::shared_ptr<VoskLibrary> VoskLibrary::load(const std::vector<std::filesystem::path>& candidates) {
    std::string reasons;
    for (const auto& candidate : candidates) {
        // A full path that does not exist is not worth the loader's longer text.
        if (candidate.has_parent_path() && !std::filesystem::exists(candidate)) {
            reasons += fmt::format("; {}: no such file", candidate.string());
            continue;
        }
        std::string error;
        auto library = platform::SharedLibrary::open(candidate, error);
        if (!library) {
            reasons += fmt::format("; {}", error);
            continue;
        }
        // The constructor is private, out of make_shared's reach. From here vosk owns the library,
        // so a continue below also lets go of it.
        std::shared_ptr<VoskLibrary> vosk(new VoskLibrary(std::move(library)));
        const platform::SharedLibrary& lib = *vosk->library_;
        std::string missing;
        const auto need = [&](const char* name, auto& target) {
            if (!resolve(lib, name, target)) missing += (missing.empty() ? "" : ", ") + std::string(name);
        };
        need("vosk_set_log_level", vosk->set_log_level);
        need("vosk_model_new", vosk->model_new);
        need("vosk_model_free", vosk->model_free);
        need("vosk_recognizer_new_grm", vosk->recognizer_new_grm);
        need("vosk_recognizer_free", vosk->recognizer_free);
        need("vosk_recognizer_accept_waveform", vosk->recognizer_accept_waveform);
        need("vosk_recognizer_result", vosk->recognizer_result);
        need("vosk_recognizer_partial_result", vosk->recognizer_partial_result);
        // Checked only after all the lookups, so that the message lists every missing function and
        // not just the first.
        if (!missing.empty()) {
            reasons += fmt::format("; {}: lacks {}", candidate.string(), missing);
            continue;
        }
        // The results are ignored on purpose: a failed lookup leaves the pointer null, which
        // callers test before use.
        resolve(lib, "vosk_recognizer_set_words", vosk->recognizer_set_words);
        resolve(lib, "vosk_recognizer_set_endpointer_mode", vosk->recognizer_set_endpointer_mode);
        resolve(lib, "vosk_recognizer_set_endpointer_delays", vosk->recognizer_set_endpointer_delays);
        return vosk;
    }
    if (candidates.empty()) reasons = "; nowhere to look";
    // Each reason starts with its own separator, so two failures read "Vosk library not loaded;
    // first reason; second reason".
    throw std::runtime_error("Vosk library not loaded" + reasons);
}

std::shared_ptr<VoskLibrary> load_vosk_library(const std::vector<std::filesystem::path>& candidates) {
    auto& log = get_logger("voice_control");
    try {
        auto vosk = VoskLibrary::load(candidates);
        log.debug(fmt::format("VOSK library loaded: {}", vosk->file().string()));
        return vosk;
    } catch (const std::exception& e) {
        log.warning(fmt::format("{} - voice control unavailable", e.what()));
        return nullptr;
    }
}

std::shared_ptr<VoskLibrary> get_vosk_library() {
    // The static's initialisation runs once even when threads race here, and its reference keeps
    // the library loaded until the process ends.
    static const std::shared_ptr<VoskLibrary> library = load_vosk_library(VoskLibrary::default_candidates());
    return library;
}

}  // namespace tellwise
