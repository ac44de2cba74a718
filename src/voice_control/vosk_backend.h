#pragma once
// Recognisers from the Vosk library.
#include <functional>
#include <memory>
#include <mutex>

#include "voice_control/recognizer_backend.h"
#include "voice_control/vosk_library.h"

namespace tellwise {

class VoskBackend final : public RecognizerBackend {
public:
    // `load` gives the library or null; by default the process's one
    // (get_vosk_library). It is asked once, on first need.
    explicit VoskBackend(std::function<std::shared_ptr<VoskLibrary>()> load = get_vosk_library);

    bool is_available() override;
    void silence_library_log() override;
    // Throws std::runtime_error also when the library is missing.
    std::unique_ptr<CommandRecognizer> create(const std::filesystem::path& model_folder, int sample_rate,
                                              const std::string& grammar) override;

private:
    std::shared_ptr<VoskLibrary> library();

    std::function<std::shared_ptr<VoskLibrary>()> load_;
    std::once_flag loaded_;
    std::shared_ptr<VoskLibrary> library_;
};

}  // namespace tellwise
