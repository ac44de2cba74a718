#pragma once
// The user's configuration: one record per process, persisted as
// settings.yaml in the data folder.
//
//   auto& s = tellwise::get_settings();
//   if (s.ui_skin == "frost") ...
//   s.whisper_model = "small";        // seen by every thread at once
//   tellwise::save_settings(s);       // throws std::system_error on failure
#include <cstdint>
#include <optional>
#include <string>

#include "config/setting.h"

namespace tellwise {

// The list holds this name, not its text, and the compiler looks the name up only where the list
// is expanded. It must therefore be declared before the struct and be reachable from any other
// place that expands the list. 11434 is the port Ollama listens on by default.
inline constexpr const char* DEFAULT_OLLAMA_URL = "http://localhost:11434";

// X(type, name, default): the complete, closed list of fields. Load and save
// go through this list, so a field exists in the record exactly when it is in
// the file.
//
// whisper_model names the speech model: a size (tiny, base, small, medium,
// large-v3: Systran's conversions on the Hub), a Hub repository id holding a
// Whisper model in the CTranslate2 or transformers format
// ("openai/whisper-base", a fine-tune), or a model folder. The engine checks
// it when it loads the model and names a value that is none of these.
#define TELLWISE_SETTINGS_FIELDS(X)                                   \
    X(bool, first_run_complete, false)                                \
    X(bool, skip_wizard, false)                                       \
    X(std::int64_t, window_x, 100)                                    \
    X(std::int64_t, window_y, 100)                                    \
    X(std::int64_t, window_width, 440)                                \
    X(std::int64_t, window_height, 680)                               \
    X(std::optional<std::int64_t>, audio_device, std::nullopt)        \
    X(std::int64_t, sample_rate, 16000)                               \
    X(double, vad_threshold, 0.5)                                     \
    X(std::int64_t, min_speech_ms, 250)                               \
    X(std::int64_t, min_silence_ms, 60000)                            \
    X(std::int64_t, max_recording_seconds, 0)                         \
    X(std::string, whisper_model, "base")                             \
    X(std::string, whisper_device, "cpu")                             \
    X(std::string, whisper_language, "")                              \
    X(std::int64_t, whisper_beam_size, 1)                             \
    X(double, whisper_temperature, 0.0)                               \
    X(std::string, whisper_initial_prompt, "")                        \
    X(std::int64_t, whisper_vad_min_silence_ms, 600)                  \
    X(std::int64_t, whisper_vad_speech_pad_ms, 200)                   \
    X(double, whisper_vad_threshold, 0.5)                             \
    X(bool, postprocess_remove_repetitions, true)                     \
    X(bool, postprocess_clean_foreign_chars, true)                    \
    X(bool, postprocess_enhance_punctuation, true)                    \
    X(bool, preserve_clipboard, true)                                 \
    X(double, paste_delay, 0.05)                                      \
    X(bool, auto_capitalize, true)                                    \
    X(bool, add_trailing_space, true)                                 \
    X(std::string, toggle_hotkey, "ctrl+shift+v")                     \
    X(bool, start_minimized, false)                                   \
    X(bool, show_notifications, true)                                 \
    X(std::string, theme_mode, "dark")                                \
    X(std::string, theme_id, "default_dark")                          \
    X(std::string, ui_skin, "default")                                \
    X(std::string, ui_language, "en")                                 \
    X(bool, auto_punctuation, false)                                  \
    X(std::string, punctuation_model, "llama3.2")                     \
    X(bool, voice_commands, false)                                    \
    X(std::string, ollama_url, DEFAULT_OLLAMA_URL)                    \
    X(bool, ai_prompting_enabled, false)                              \
    X(bool, ai_prompting_auto_detect, true)                           \
    X(bool, ai_prompting_remove_fillers, true)                        \
    X(bool, ai_prompting_auto_structure, true)                        \
    X(std::string, ai_prompting_mode, "normal")                       \
    X(double, total_recording_seconds, 0.0)                           \
    X(std::int64_t, total_words_transcribed, 0)                       \
    X(std::int64_t, total_transcriptions, 0)                          \
    X(std::int64_t, recording_max_duration_minutes, 0)                \
    X(std::int64_t, recording_chunk_seconds, 30)                      \
    X(bool, recording_auto_save, true)                                \
    X(bool, recording_show_chunk_notifications, false)                \
    X(std::string, appearance_skin, "default")                        \
    X(bool, appearance_animations, true)                              \
    X(double, appearance_window_opacity, 1.0)                         \
    X(bool, appearance_compact_mode, false)                           \
    X(std::string, font_family, "Segoe UI")                           \
    X(std::int64_t, font_size, 12)                                    \
    X(std::string, font_transcript_family, "Consolas")                \
    X(std::int64_t, font_transcript_size, 14)                         \
    X(std::string, sync_device_id, "")                                \
    X(bool, sync_enabled, false)

// Members are declared, and so constructed, in the order of the rows. The record has no lock of
// its own, so a thread that reads two fields while another changes both can see one new value and
// one old one.
struct TellwiseSettings {
// Turns one row into one member with an initialiser: X(std::int64_t, window_x, 100) becomes
// Setting<std::int64_t> window_x{100}. The semicolon comes from here, which is why the rows have
// no separator. The preprocessor splits a row at every comma outside parentheses, and angle
// brackets or braces do not protect one, so a type such as std::map<int, int> needs an alias
// before it can stand in a row.
#define TELLWISE_DECLARE_SETTING(type, name, def) Setting<type> name{def};
    // The helper macro is needed for this expansion alone and is undefined straight after, so it
    // does not leak into files that include this header; the field list itself stays defined for
    // them.
    TELLWISE_SETTINGS_FIELDS(TELLWISE_DECLARE_SETTING)
#undef TELLWISE_DECLARE_SETTING
};

}  // namespace tellwise
