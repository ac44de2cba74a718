#pragma once
// The internals of a loaded WhisperModel, for tests and benchmarks that
// look at (or drive) its parts one by one. Not part of the runtime's
// interface: the app never includes it.
#include "whisper/internal/whisper_model_impl.h"
#include "whisper/whisper_model.h"

namespace tellwise::whisper {

struct ModelAccess {
    static WhisperModelImpl& impl(WhisperModel& model) { return *model.impl_; }
};

inline WhisperModelImpl& model_internals(WhisperModel& model) { return ModelAccess::impl(model); }

}  // namespace tellwise::whisper
