#pragma once
// Where the controller's recognisers come from: Vosk in the program, a
// scripted stand-in in tests (no Vosk model exists on a build machine).
#include <filesystem>
#include <memory>
#include <string>

#include "voice_control/command_recognizer.h"

namespace tellwise {

class RecognizerBackend {
public:
    virtual ~RecognizerBackend() = default;

    // Whether recognisers can be made at all (the recogniser library is there).
    virtual bool is_available() = 0;
    // Silences the recogniser library's own log output.
    virtual void silence_library_log() = 0;
    // Loads the model folder and makes a recogniser for `grammar` (a JSON
    // array of phrases). The recogniser owns the model. Throws
    // std::runtime_error saying what failed.
    virtual std::unique_ptr<CommandRecognizer> create(const std::filesystem::path& model_folder, int sample_rate,
                                                      const std::string& grammar) = 0;
};

}  // namespace tellwise
