/*
 * Puts off loading the library until a method first needs it, then shares that one copy with each
 * recogniser it creates.
 */
#include "voice_control/vosk_backend.h"

#include <mutex>
#include <stdexcept>

#include "voice_control/vosk_recognizer.h"

namespace tellwise {

VoskBackend::VoskBackend(std::function<std::shared_ptr<VoskLibrary>()> load) : load_(std::move(load)) {}

std::shared_ptr<VoskLibrary> VoskBackend::library() {
    // A null answer is kept too, so a failed load is not repeated; only a load_ that throws leaves
    // the flag open for another try.
    std::call_once(loaded_, [this] { library_ = load_ ? load_() : nullptr; });
    return library_;
}

bool VoskBackend::is_available() { return library() != nullptr; }

void VoskBackend::silence_library_log() {
    if (auto vosk = library()) vosk->set_log_level(-1);
}

std::unique_ptr<CommandRecognizer> VoskBackend::create(const std::filesystem::path& model_folder, int sample_rate,
                                                       const std::string& grammar) {
    auto vosk = library();
    if (!vosk) throw std::runtime_error("the Vosk library is not loaded");
    return std::make_unique<VoskRecognizer>(std::move(vosk), model_folder, sample_rate, grammar);
}

}  // namespace tellwise
