#pragma once
// Where a Vosk model may have been put, and finding it.
#include <filesystem>
#include <vector>

namespace tellwise {

// The folders that may hold VOSK_MODEL_NAME, in the order they are tried:
// in the packaged program "_internal/models" and "models" beside the
// executable; "models" in the installation's resource folder; "models" in
// the current folder; "vosk-models" and ".vosk/models" in the home folder.
std::vector<std::filesystem::path> vosk_model_search_bases();

// Whether `folder` looks like a Vosk model: it holds conf/mfcc.conf or
// am/final.mdl.
bool looks_like_vosk_model(const std::filesystem::path& folder);

// The first base/VOSK_MODEL_NAME that looks like a model, logged as
// "Found bundled VOSK model: …"; empty (after two warnings) when none does.
std::filesystem::path find_vosk_model();

}  // namespace tellwise
