/*
 * Builds a TellwiseEngine and hands its ownership to the caller as a DictationService.
 */
#include "ui/bridge/dictation_engine.h"

#include "engine/tellwise_engine.h"

namespace tellwise {

std::unique_ptr<DictationService> make_dictation_engine(TellwiseSettings& settings) {
    return std::make_unique<TellwiseEngine>(settings);
}

}  // namespace tellwise
