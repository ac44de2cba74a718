#pragma once
// The dictation service the front ends run in the app: a TellwiseEngine on
// the given settings. Front ends get it from here so that none of them
// names the engine itself.
#include <memory>

#include "engine/dictation_service.h"

namespace tellwise {

struct TellwiseSettings;

// Cheap: the engine makes its components on the first start.
std::unique_ptr<DictationService> make_dictation_engine(TellwiseSettings& settings);

}  // namespace tellwise
