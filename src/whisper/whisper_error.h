#pragma once
#include <stdexcept>
#include <string>

namespace tellwise {

// Everything the Whisper runtime reports as a failure: a model folder that
// cannot be used (the message names the file and the culprit), an option
// the runtime does not support, audio it cannot take.
class WhisperError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace tellwise
