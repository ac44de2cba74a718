#include "engine/owned_threads.h"

#include <atomic>

#include "core/crash_handler.h"
#include "platform/thread_name.h"

namespace tellwise {

OwnedThreads::~OwnedThreads() {
    join_all();
    // Only the calling thread can be left: an owner destroyed from one of its
    // own threads lets that thread finish by itself.
    for (auto& entry : threads_) entry.thread.detach();
}

void OwnedThreads::spawn(const std::string& name, std::function<void()> body) {
    reap();
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread thread([name, body = std::move(body), done] {
        platform::set_current_thread_name(name);
        run_thread_guarded(name, body);
        done->store(true);
    });
    std::lock_guard lock(mutex_);
    threads_.push_back({std::move(thread), std::move(done)});
}

std::list<OwnedThreads::Entry> OwnedThreads::take_finished_locked() {
    std::list<Entry> finished;
    for (auto it = threads_.begin(); it != threads_.end();) {
        auto next = std::next(it);
        if (it->done->load() && it->thread.get_id() != std::this_thread::get_id())
            finished.splice(finished.end(), threads_, it);
        it = next;
    }
    return finished;
}

void OwnedThreads::reap() {
    std::list<Entry> finished;
    {
        std::lock_guard lock(mutex_);
        finished = take_finished_locked();
    }
    for (auto& entry : finished) entry.thread.join();  // done: returns at once
}

void OwnedThreads::join_all() {
    for (;;) {
        std::list<Entry> all;
        {
            std::lock_guard lock(mutex_);
            // A thread joining its own owner could only wait for itself.
            for (auto it = threads_.begin(); it != threads_.end();) {
                auto next = std::next(it);
                if (it->thread.get_id() != std::this_thread::get_id()) all.splice(all.end(), threads_, it);
                it = next;
            }
        }
        if (all.empty()) return;
        for (auto& entry : all) entry.thread.join();  // outside the lock: a body may spawn more
    }
}

std::size_t OwnedThreads::size() const {
    std::lock_guard lock(mutex_);
    return threads_.size();
}

}  // namespace tellwise
