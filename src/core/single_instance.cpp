/*
 * Tries to lock two files so that a second instance finds at least one of them taken, and tells
 * the user when that happens. check_single_instance keeps one lock object in a function-local
 * static, and its acquire decides from the two lock results whether the process may run. The
 * message goes through a presenter that a front end registers under a mutex; without one, or when
 * it fails, text is printed.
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

SingleInstanceLock::SingleInstanceLock(std::filesystem::path path, std::filesystem::path fallback)
    : path_(std::move(path)), fallback_(std::move(fallback)) {
    // The comparison is of the paths as written. Without it acquire would try to lock the same
    // file a second time through the other lock object.
    if (fallback_ == path_) fallback_.clear();
}
SingleInstanceLock::SingleInstanceLock() : SingleInstanceLock(get_lock_file_path(), get_data_dir() / "tellwise.lock") {}
SingleInstanceLock::~SingleInstanceLock() { release(); }

bool SingleInstanceLock::acquire() {
    using Result = platform::ExclusiveFileLock::Result;
    if (held()) return true;
    const Result first = lock_.try_lock(path_);
    if (first == Result::HELD_ELSEWHERE) {
        log().warning("Another Tellwise instance is already running");
        return false;
    }
    if (first == Result::FAILED) log().error("Failed to acquire single instance lock: " + lock_.error());

    const Result second = fallback_.empty() ? Result::FAILED : fallback_lock_.try_lock(fallback_);
    if (second == Result::HELD_ELSEWHERE) {
        // A refused process must keep neither lock: with the first still held, held() would make
        // the next acquire return true.
        lock_.unlock();
        log().warning("Another Tellwise instance is already running");
        return false;
    }
    if (first == Result::ACQUIRED) {
        if (second == Result::FAILED && !fallback_.empty())
            log().debug("The second single instance lock is not available: " + fallback_lock_.error());
        log().info("Single instance lock acquired: " + path_.string());
        return true;
    }
    if (second == Result::ACQUIRED) {
        log().info("Single instance lock acquired: " + fallback_.string());
        return true;
    }
    // Neither file can be locked: nothing can tell whether another instance
    // runs, and a broken folder must not keep the user out.
    if (!fallback_.empty()) log().error("Failed to acquire single instance lock: " + fallback_lock_.error());
    // Here held() stays false, so a later acquire tries both files again and release does nothing.
    return true;
}

void SingleInstanceLock::release() {
    if (!held()) return;
    if (!lock_.unlock()) log().debug("Error releasing lock: " + lock_.error());
    if (!fallback_lock_.unlock()) log().debug("Error releasing lock: " + fallback_lock_.error());
    log().info("Single instance lock released");
}

bool check_single_instance() {
    static std::mutex mutex;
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
        // The copy is called after the mutex is released, so a presenter may itself call
        // set_already_running_presenter without a deadlock.
        presenter = g_presenter;
    }
    if (presenter) {
        try {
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
