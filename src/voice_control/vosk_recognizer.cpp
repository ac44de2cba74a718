/*
 * Ties one model and one recogniser to the lifetime of an object: the constructor makes both, the
 * destructor frees both. Vosk's null and negative returns become exceptions, while an optional
 * function that the library lacks becomes a false return.
 */
#include "voice_control/vosk_recognizer.h"

#include <fmt/format.h>

#include <climits>
#include <stdexcept>

namespace tellwise {

// Holding the shared library keeps the function pointers valid until the destructor body has made
// its last call through them.
VoskRecognizer::VoskRecognizer(std::shared_ptr<VoskLibrary> vosk, const std::filesystem::path& model_folder,
                               int sample_rate, const std::string& grammar)
    : vosk_(std::move(vosk)) {
    model_ = vosk_->model_new(model_folder.string().c_str());
    if (!model_) throw std::runtime_error(fmt::format("could not load the model in '{}'", model_folder.string()));
    recognizer_ = vosk_->recognizer_new_grm(model_, static_cast<float>(sample_rate), grammar.c_str());
    if (!recognizer_) {
        // The destructor does not run when a constructor throws, so the model has to be freed
        // here.
        vosk_->model_free(model_);
        model_ = nullptr;
        throw std::runtime_error("could not create a recognizer with the command grammar");
    }
}

VoskRecognizer::~VoskRecognizer() {
    vosk_->recognizer_free(recognizer_);
    vosk_->model_free(model_);
}

bool VoskRecognizer::accept_waveform(std::span<const std::int16_t> samples) {
    // Vosk takes the length in bytes as an int. A read of 8000 samples is 16000 bytes; the limit
    // is 1073741823 samples, beyond which the cast below would overflow.
    if (samples.size_bytes() > static_cast<std::size_t>(INT_MAX)) throw std::runtime_error("audio block too large");
    const int r = vosk_->recognizer_accept_waveform(recognizer_, reinterpret_cast<const char*>(samples.data()),
                                                    static_cast<int>(samples.size_bytes()));
    if (r < 0) throw std::runtime_error("Vosk failed to process the audio");
    // True means an utterance has ended and result() holds its text; until then partial_result()
    // gives the words so far.
    return r > 0;
}

std::string VoskRecognizer::result() {
    const char* text = vosk_->recognizer_result(recognizer_);
    // Copied into a string at once, since the next call on the recogniser may invalidate Vosk's
    // buffer; null becomes an empty text.
    return text ? text : "";
}

std::string VoskRecognizer::partial_result() {
    const char* text = vosk_->recognizer_partial_result(recognizer_);
    return text ? text : "";
}

bool VoskRecognizer::set_endpointer_mode_short() {
    if (!vosk_->recognizer_set_endpointer_mode) return false;
    vosk_->recognizer_set_endpointer_mode(recognizer_, VoskLibrary::ENDPOINTER_MODE_SHORT);
    return true;
}

bool VoskRecognizer::set_endpointer_delays(double start_max, double end, double max) {
    // False tells the caller that the delays were not applied and the library's own endpointing
    // stays in force.
    if (!vosk_->recognizer_set_endpointer_delays) return false;
    vosk_->recognizer_set_endpointer_delays(recognizer_, static_cast<float>(start_max), static_cast<float>(end),
                                            static_cast<float>(max));
    return true;
}

bool VoskRecognizer::set_words(bool words) {
    if (!vosk_->recognizer_set_words) return false;
    vosk_->recognizer_set_words(recognizer_, words ? 1 : 0);
    return true;
}

}  // namespace tellwise
