#pragma once
// Makes sure the configured Whisper model is on this computer before it is
// loaded, so that a first dictation never waits silently: a missing model is
// downloaded with its progress reported as status texts (and logged), and
// without a connection the caller gets a plain message saying what is
// missing and how to get it.
#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>

namespace tellwise {

// The model is missing and cannot be fetched now. what() is meant for the
// user's eyes.
class ModelUnavailableError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

using ModelStatusCallback = std::function<void(const std::string& status)>;

// Throws std::invalid_argument, naming the value and the accepted forms,
// unless `model_name` is a size, a Hub repository id or an existing folder.
void check_whisper_model_name(const std::string& model_name);

// `model_name` is a size, a Hub repository id or a model folder. Throws
// HubError NOT_FOUND for a name that is none of these. Does nothing for a
// folder, or when the model is shipped or cached. Otherwise checks that the
// model source can be reached (ModelUnavailableError if not) and downloads
// the model, reporting "Downloading speech model 'base': 40% of 145.2 MB"
// steps. Other download failures reach the caller as they are (HubError).
void provide_whisper_model(const std::string& model_name, const ModelStatusCallback& on_status,
                           std::chrono::milliseconds reach_timeout = std::chrono::seconds(5));

}  // namespace tellwise
