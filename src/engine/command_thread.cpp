/*
 * Runs posted commands one after another on a single named thread. post and shutdown change the
 * queue and stop flag under mutex_ and signal changed_, on which run waits between commands.
 */
#include "engine/command_thread.h"

#include <exception>

#include "core/crash_handler.h"
#include "core/logging_config.h"
#include "platform/thread_name.h"

namespace tellwise {

CommandThread::CommandThread(std::string name) : name_(std::move(name)) {
    thread_ = std::thread([this] {
        platform::set_current_thread_name(name_);
        run();
    });
}

CommandThread::~CommandThread() { shutdown(); }

bool CommandThread::post(std::function<void()> command) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_ || pending_.size() >= MAX_PENDING) return false;
        pending_.push_back(std::move(command));
    }
    changed_.notify_all();
    return true;
}

void CommandThread::discard_pending() {
    // Declared before the lock, so the dropped commands are destroyed after the mutex is released.
    std::deque<std::function<void()>> dropped;
    std::lock_guard lock(mutex_);
    dropped.swap(pending_);
}

bool CommandThread::idle() const {
    std::lock_guard lock(mutex_);
    return pending_.empty() && !running_command_;
}

void CommandThread::shutdown() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        pending_.clear();
    }
    changed_.notify_all();
    // A command may itself call shutdown; a thread joining itself would fail, so the join is
    // skipped there.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void CommandThread::run() {
    for (;;) {
        std::function<void()> command;
        {
            std::unique_lock lock(mutex_);
            // Cleared and set under the mutex that guards the queue, so idle() never sees a popped
            // command as neither waiting nor running.
            running_command_ = false;
            changed_.wait(lock, [&] { return stopping_ || !pending_.empty(); });
            if (stopping_) return;
            command = std::move(pending_.front());
            pending_.pop_front();
            running_command_ = true;
        }
        try {
            command();
        } catch (...) {
            const ExceptionDescription error = describe_exception(std::current_exception());
            get_logger("tellwise.engine").error(name_ + " command failed: " + error.message);
        }
    }
}

}  // namespace tellwise
