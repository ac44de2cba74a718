/*
 * Holds one process-wide binder and the processor it yields, and binds on first use. Binding
 * happens under the mutex, so simultaneous first calls bind once; the processor is copied out and
 * runs without the lock.
 */
#include "stt/voice_command_hook.h"

#include <mutex>

namespace tellwise {
namespace {

struct Binding {
    std::mutex mutex;
    std::function<VoiceCommandProcessor()> binder;
    VoiceCommandProcessor processor;
    bool bound = false;
};

Binding& binding() {
    static Binding b;
    return b;
}

}  // namespace

void register_voice_command_binder(std::function<VoiceCommandProcessor()> binder) {
    auto& b = binding();
    std::lock_guard lock(b.mutex);
    b.binder = std::move(binder);
    b.processor = nullptr;
    b.bound = false;
}

VoiceCommandOutcome process_voice_command(const std::string& text, const std::string& model) {
    VoiceCommandProcessor processor;
    {
        auto& b = binding();
        std::lock_guard lock(b.mutex);
        if (!b.bound && b.binder) {
            b.processor = b.binder();  // throws: stays unbound, tried again next time
            // An empty processor counts as bound too, so the binder is not asked again until
            // another one is registered.
            b.bound = true;
        }
        processor = b.processor;
    }
    if (!processor) return {text, false};
    return processor(text, model);
}

}  // namespace tellwise
