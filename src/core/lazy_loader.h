#pragma once
// Heavy native components (the audio library, the Whisper runtime) are
// initialised on first use or by an explicit preload from a background
// thread, so the window shows quickly.
//
//   // in the audio module, once:
//   tellwise::register_lazy_component(tellwise::AUDIO_COMPONENT, [] {
//       return std::shared_ptr<void>(new PortAudioSession, ...);
//   });
//   // anywhere, any thread:
//   auto session = tellwise::load_lazy_component<PortAudioSession>(tellwise::AUDIO_COMPONENT);
//
// Initialisation runs once even when several threads ask at the same time
// (the others wait for it). A failing initialiser throws to its caller and
// nothing is cached, so the next call tries again. An initialiser must not
// load its own component.
#include <functional>
#include <memory>
#include <string>

namespace tellwise {

inline constexpr const char* AUDIO_COMPONENT = "audio";
inline constexpr const char* WHISPER_COMPONENT = "whisper";

using LazyInitializer = std::function<std::shared_ptr<void>()>;

// Registers (or replaces) how a component is initialised. Replacing does not
// drop a handle that is already cached.
void register_lazy_component(const std::string& name, LazyInitializer init);
bool is_lazy_component_registered(const std::string& name);

// The component's handle, initialising it on the first call. Throws
// std::out_of_range for an unregistered name, or whatever the initialiser throws.
std::shared_ptr<void> load_lazy_component(const std::string& name);

template <class T>
std::shared_ptr<T> load_lazy_component(const std::string& name) {
    return std::static_pointer_cast<T>(load_lazy_component(name));
}

// Initialise now (no-op when already loaded, or when the component is not
// part of this program). Errors reach the caller.
void preload_audio();
void preload_whisper();
// Both, timed.
void preload_all();

bool is_loaded(const std::string& name);
// Forgets every cached handle (a component is torn down when its last user
// lets go of it).
void clear_cache();

}  // namespace tellwise
