#pragma once
// A Vosk model and a grammar recogniser on it. Releases the recogniser, then
// the model.
#include <filesystem>
#include <memory>
#include <string>

#include "voice_control/command_recognizer.h"
#include "voice_control/vosk_library.h"

namespace tellwise {

class VoskRecognizer final : public CommandRecognizer {
public:
    // Throws std::runtime_error when the model cannot be loaded or the
    // recogniser not made (Vosk writes the details to standard error).
    VoskRecognizer(std::shared_ptr<VoskLibrary> vosk, const std::filesystem::path& model_folder, int sample_rate,
                   const std::string& grammar);
    ~VoskRecognizer() override;
    VoskRecognizer(const VoskRecognizer&) = delete;
    VoskRecognizer& operator=(const VoskRecognizer&) = delete;

    bool accept_waveform(std::span<const std::int16_t> samples) override;
    std::string result() override;
    std::string partial_result() override;
    bool set_endpointer_mode_short() override;
    bool set_endpointer_delays(double start_max, double end, double max) override;
    bool set_words(bool words) override;

private:
    std::shared_ptr<VoskLibrary> vosk_;
    VoskModelHandle* model_ = nullptr;
    VoskRecognizerHandle* recognizer_ = nullptr;
};

}  // namespace tellwise
