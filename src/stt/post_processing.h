#pragma once
// Repairs for the typical faults of Whisper's raw text: characters of other
// scripts hallucinated into European speech, words and phrases repeated in
// loops, untidy spacing around punctuation, and the spoken control words
// ("... tell wise stop") at the end of a dictation.
//
//   std::string text = tellwise::post_process_transcription(raw);  // all three repairs
//   text = tellwise::remove_voice_commands(text);
//
// Pure functions of UTF-8 text; safe from any thread. An empty text comes
// back unchanged.
#include <string>

namespace tellwise {

// clean_language_artifacts, remove_repetitions and enhance_punctuation, in
// that order, each when its switch is on.
std::string post_process_transcription(const std::string& text, bool clean_foreign = true,
                                       bool remove_repeats = true, bool fix_punctuation = true);

// Keeps Latin-script letters, digits 0-9, common punctuation, space, tab and
// line feed; drops everything else (other scripts, emoji, typographic quotes,
// currency signs other than "$"), then collapses runs of spaces.
std::string clean_language_artifacts(const std::string& text);

// Word and phrase loops cut down: a word repeated in a row keeps
// `max_repeats` copies, a phrase of two to five words repeated back to back
// keeps one copy (two for three or more).
std::string remove_repetitions(const std::string& text, int max_repeats = 2);

// Spacing around . , ! ? ; : tidied, sentences begin with a capital and the
// text ends with a closing mark.
std::string enhance_punctuation(const std::string& text);

// Strips the spoken control commands that voice control leaves in the text:
// "<name> stop" (and start, go, done, end, close, exit) at the end, "<name>
// start" or "<name> go" at the start, and a bare trailing "stop".
std::string remove_voice_commands(const std::string& text);

}  // namespace tellwise
