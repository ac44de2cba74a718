#include "audio/port_audio_library.h"

#include <portaudio.h>

#include "core/lazy_loader.h"

namespace tellwise {
namespace {

std::shared_ptr<void> initialise_port_audio() { return std::make_shared<PortAudioLibrary>(); }

// Registered while the program starts, so preload_audio() finds the component
// in every program that links the audio library's capture.
[[maybe_unused]] const bool registered = [] {
    register_lazy_component(AUDIO_COMPONENT, initialise_port_audio);
    return true;
}();

}  // namespace

PortAudioError::PortAudioError(const std::string& what, int code) : std::runtime_error(what), code_(code) {}

void check_port_audio(int code, const std::string& context) {
    if (code >= paNoError) return;
    throw PortAudioError(context + ": " + Pa_GetErrorText(code) + " [PaErrorCode " + std::to_string(code) + "]",
                         code);
}

PortAudioLibrary::PortAudioLibrary() { check_port_audio(Pa_Initialize(), "Error initialising PortAudio"); }

PortAudioLibrary::~PortAudioLibrary() { Pa_Terminate(); }

std::shared_ptr<PortAudioLibrary> get_audio_library() {
    // A caller running during static initialisation may come before the
    // registration above.
    if (!is_lazy_component_registered(AUDIO_COMPONENT)) register_lazy_component(AUDIO_COMPONENT, initialise_port_audio);
    return load_lazy_component<PortAudioLibrary>(AUDIO_COMPONENT);
}

}  // namespace tellwise
