/*
 * Decides through an exclusive file lock whether this process may go on, and tells the user when
 * another one is running. check_single_instance keeps one lock object for the process and returns
 * the verdict of acquire; show_already_running_dialog tries the registered presenter before it
 * prints.
 */
#include "core/single_instance.h"

#include <cstdio>
#include <memory>
#include <mutex>

#include "core/logging_config.h"
#include "core/paths.h"

namespace tellwise {
namespace {

Logger& log() { return get_logger("tellwise.single_instance"); }

std::mutex g_presenter_mutex;
std::function<bool()> g_presenter;

}  // namespace

SingleInstanceLock::SingleInstanceLock(std::filesystem::path path) : path_(std::move(path)) {}
SingleInstanceLock::SingleInstanceLock() : SingleInstanceLock(get_lock_file_path()) {}
SingleInstanceLock::~SingleInstanceLock() { release(); }

bool SingleInstanceLock::acquire() {
    // A repeated call succeeds without trying the lock again.
    if (lock_.locked()) return true;
    switch (lock_.try_lock(path_)) {
        case platform::ExclusiveFileLock::Result::ACQUIRED:
            log().info("Single instance lock acquired: " + path_.string());
            return true;
        case platform::ExclusiveFileLock::Result::HELD_ELSEWHERE:
            log().warning("Another Tellwise instance is already running");
            return false;
        case platform::ExclusiveFileLock::Result::FAILED:
        default:
            // Only a lock held elsewhere stops the start. Here the answer is still true, so
            // callers cannot take true as proof that the lock is held.
            log().error("Failed to acquire single instance lock: " + lock_.error());
            return true;
    }
}

void SingleInstanceLock::release() {
    if (!lock_.locked()) return;
    if (!lock_.unlock()) log().debug("Error releasing lock: " + lock_.error());
    log().info("Single instance lock released");
}

bool check_single_instance() {
    static std::mutex mutex;
    // Static, so the lock outlives this call and is released when the object is destroyed at
    // process exit.
    static std::unique_ptr<SingleInstanceLock> lock;
    std::lock_guard guard(mutex);
    if (!lock) lock = std::make_unique<SingleInstanceLock>();
    return lock->acquire();
}

void set_already_running_presenter(std::function<bool()> presenter) {
    std::lock_guard lock(g_presenter_mutex);
    g_presenter = std::move(presenter);
}

void show_already_running_dialog() {
    std::function<bool()> presenter;
    {
        std::lock_guard lock(g_presenter_mutex);
        // Copied under the mutex and called outside it, so a slow presenter, or one that registers
        // another, blocks nobody.
        presenter = g_presenter;
    }
    if (presenter) {
        try {
            // False and an exception both lead to the printed message.
            if (presenter()) return;
        } catch (...) {
            // fall through to the printed message
        }
    }
    std::printf("ERROR: Tellwise is already running!\n"
                "Only one instance can run at a time.\n"
                "Check your system tray for the existing instance.\n");
    std::fflush(stdout);
}

}  // namespace tellwise
