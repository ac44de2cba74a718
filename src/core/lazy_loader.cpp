/*
 * Keeps a registry of named components and runs a component's initialiser on the first load,
 * sharing the cached handle afterwards. Two levels of lock are used: the registry's mutex covers
 * only the access to the map, while a component's own mutex is held through its initialiser, so a
 * slow start blocks callers of that component and not of the others. The atomic loaded flag is set
 * after the handle, letting is_loaded answer without waiting.
 */
#include "core/lazy_loader.h"

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <stdexcept>
#include <vector>

#include <fmt/format.h>

#include "core/logging_config.h"

namespace tellwise {
namespace {

Logger& log() { return get_logger("tellwise.lazy_loader"); }

struct Component {
    std::mutex init_mutex;  // held while initialising: late callers wait
    LazyInitializer init;
    std::shared_ptr<void> handle;
    std::atomic<bool> loaded{false};  // readable without waiting for an initialiser
};

struct Registry {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<Component>> components;
};

Registry& registry() {
    static Registry r;
    return r;
}

// Counts running preloads (they may overlap on different threads).
std::atomic<int> g_preloading{0};

// A scope object, so the count drops again when an initialiser throws.
struct PreloadScope {
    PreloadScope() { ++g_preloading; }
    ~PreloadScope() { --g_preloading; }
};

// Returns shared ownership, so the component stays usable after the registry lock is released.
std::shared_ptr<Component> find(const std::string& name) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.components.find(name);
    return it == r.components.end() ? nullptr : it->second;
}

void preload(const char* name) {
    PreloadScope scope;
    // Checked first, because load_lazy_component throws for an unknown name.
    if (!is_lazy_component_registered(name)) {
        log().debug(fmt::format("{} is not part of this program; nothing to preload", name));
        return;
    }
    load_lazy_component(std::string(name));
}

}  // namespace

void register_lazy_component(const std::string& name, LazyInitializer init) {
    auto& r = registry();
    std::shared_ptr<Component> c;
    {
        std::lock_guard lock(r.mutex);
        auto& slot = r.components[name];
        if (!slot) slot = std::make_shared<Component>();
        c = slot;
    }
    // Taken only after the registry lock is released: it may wait for a running initialiser, which
    // would otherwise stall every lookup.
    std::lock_guard lock(c->init_mutex);
    c->init = std::move(init);
}

bool is_lazy_component_registered(const std::string& name) { return find(name) != nullptr; }

std::shared_ptr<void> load_lazy_component(const std::string& name) {
    auto c = find(name);
    if (!c) throw std::out_of_range("No lazily loaded component named '" + name + "'");
    std::lock_guard lock(c->init_mutex);
    if (c->handle) return c->handle;
    // Silent while any thread is preloading, even if this load is not part of the preload.
    if (g_preloading.load() == 0) log().debug("Lazy loading " + name + "...");
    std::shared_ptr<void> handle = c->init();  // throws: nothing cached
    c->handle = handle;
    c->loaded = true;
    return handle;
}

void preload_audio() { preload(AUDIO_COMPONENT); }
void preload_whisper() { preload(WHISPER_COMPONENT); }

void preload_all() {
    PreloadScope scope;
    log().info("Preloading heavy modules...");
    const auto start = std::chrono::steady_clock::now();
    // If audio throws, whisper is not tried and the closing line is not logged.
    preload_audio();
    preload_whisper();
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    log().info(fmt::format("Preload complete in {:.2f}s", elapsed));
}

bool is_loaded(const std::string& name) {
    auto c = find(name);
    return c && c->loaded.load();
}

void clear_cache() {
    std::vector<std::shared_ptr<Component>> all;
    {
        auto& r = registry();
        std::lock_guard lock(r.mutex);
        for (auto& [name, c] : r.components) all.push_back(c);
    }
    for (auto& c : all) {
        std::shared_ptr<void> dropped;
        {
            std::lock_guard lock(c->init_mutex);
            dropped.swap(c->handle);
            c->loaded = false;
        }
        // torn down here, outside the lock
    }
}

}  // namespace tellwise
