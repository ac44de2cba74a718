#pragma once
// The Vosk recogniser's C library, loaded while the program runs. Nothing of
// Vosk is linked in: a machine without libvosk runs Tellwise without voice
// control.
//
//   auto vosk = tellwise::get_vosk_library();        // null when it is missing
//   if (vosk) vosk->set_log_level(-1);
//
// The functions are declared here, not taken from Vosk's header, and
// resolved by name. The endpointer settings arrived in later Vosk releases;
// where the loaded library lacks them (0.3.45, the one scripts/setup installs,
// does) their pointers stay null. Word-level results are treated the same
// way. Every function pointer may be called from any thread, as Vosk allows
// for distinct recognisers.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace tellwise {

namespace platform {
class SharedLibrary;
}

struct VoskModelHandle;       // VoskModel*
struct VoskRecognizerHandle;  // VoskRecognizer*

class VoskLibrary {
public:
    // Vosk's endpointer modes (VoskEndpointerMode).
    static constexpr int ENDPOINTER_MODE_DEFAULT = 0;
    static constexpr int ENDPOINTER_MODE_SHORT = 1;

    // Loads the first of `candidates` that exists and exports every required
    // function. Throws std::runtime_error naming each candidate and why it
    // was not taken.
    static std::shared_ptr<VoskLibrary> load(const std::vector<std::filesystem::path>& candidates);

    // Where the program looks: libvosk beside the executable, then the
    // system's library folders.
    static std::vector<std::filesystem::path> default_candidates();

    ~VoskLibrary();
    VoskLibrary(const VoskLibrary&) = delete;
    VoskLibrary& operator=(const VoskLibrary&) = delete;

    const std::filesystem::path& file() const;

    // Required.
    void (*set_log_level)(int level) = nullptr;
    VoskModelHandle* (*model_new)(const char* model_path) = nullptr;
    void (*model_free)(VoskModelHandle* model) = nullptr;
    VoskRecognizerHandle* (*recognizer_new_grm)(VoskModelHandle* model, float sample_rate,
                                                const char* grammar) = nullptr;
    void (*recognizer_free)(VoskRecognizerHandle* recognizer) = nullptr;
    // 1 when an utterance ended, 0 when not, -1 when Vosk failed.
    int (*recognizer_accept_waveform)(VoskRecognizerHandle* recognizer, const char* data, int length) = nullptr;
    // JSON texts owned by the recogniser, valid until its next call.
    const char* (*recognizer_result)(VoskRecognizerHandle* recognizer) = nullptr;
    const char* (*recognizer_partial_result)(VoskRecognizerHandle* recognizer) = nullptr;

    // Optional: null when the library lacks them.
    void (*recognizer_set_words)(VoskRecognizerHandle* recognizer, int words) = nullptr;
    void (*recognizer_set_endpointer_mode)(VoskRecognizerHandle* recognizer, int mode) = nullptr;
    void (*recognizer_set_endpointer_delays)(VoskRecognizerHandle* recognizer, float t_start_max, float t_end,
                                             float t_max) = nullptr;

private:
    explicit VoskLibrary(std::unique_ptr<platform::SharedLibrary> library);
    std::unique_ptr<platform::SharedLibrary> library_;
};

// The first loadable candidate, or null after one warning in the log that
// names where it looked and why each place failed.
std::shared_ptr<VoskLibrary> load_vosk_library(const std::vector<std::filesystem::path>& candidates);

// The process's Vosk library from the default candidates, loaded on the first
// call; null (and one warning in the log naming where it looked) when it
// cannot be loaded. Later calls return the same answer. Thread-safe.
std::shared_ptr<VoskLibrary> get_vosk_library();

}  // namespace tellwise
