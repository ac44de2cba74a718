#pragma once
// The process-wide PortAudio session. PortAudio must be initialised once per
// process and terminated only after its last stream is closed; every part of
// Tellwise that touches PortAudio (the dictation capture, voice control, the
// confirmation tones) holds this handle instead of pairing its own
// Pa_Initialize/Pa_Terminate.
//
//   auto audio = tellwise::get_audio_library();   // initialises on first use
//   ... Pa_OpenStream(...) while `audio` is held ...
//
// The handle is the lazy loader's AUDIO_COMPONENT, so preload_audio() at
// start-up and the first microphone start share one initialisation. It is
// torn down (Pa_Terminate) when the lazy loader's cache and the last holder
// let go of it.
#include <memory>
#include <stdexcept>
#include <string>

namespace tellwise {

// A failing PortAudio call, with PortAudio's own text and error code.
class PortAudioError : public std::runtime_error {
public:
    PortAudioError(const std::string& what, int code);
    int code() const { return code_; }

private:
    int code_;
};

class PortAudioLibrary {
public:
    // Pa_Initialize; throws PortAudioError on failure.
    PortAudioLibrary();
    // Pa_Terminate.
    ~PortAudioLibrary();
    PortAudioLibrary(const PortAudioLibrary&) = delete;
    PortAudioLibrary& operator=(const PortAudioLibrary&) = delete;
};

// The shared session, initialised on the first call (any thread).
std::shared_ptr<PortAudioLibrary> get_audio_library();

// Throws PortAudioError("{context}: {PortAudio's text} [PaErrorCode {code}]")
// when `code` is an error.
void check_port_audio(int code, const std::string& context);

}  // namespace tellwise
