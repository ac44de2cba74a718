// Global hotkeys on Windows: RegisterHotKey on a thread of our own, whose
// message loop receives WM_HOTKEY and runs the jobs other threads hand it
// (a hotkey belongs to the thread that registered it).
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/global_hotkeys.h"
#include "platform/hotkey_callbacks.h"
#include "platform/key_combination.h"
#include "platform/windows/win32_text.h"

namespace tellwise::platform {
namespace {

// Tells the thread to empty jobs_; the message carries no data of its own.
constexpr UINT RUN_JOBS = WM_APP + 1;
// Identifiers an application may use with RegisterHotKey.
constexpr int FIRST_HOTKEY_ATOM = 1;
constexpr int LAST_HOTKEY_ATOM = 0xBFFF;

// Calls from other threads take mutex_, queue one job with call and wait for it. Calls from a
// hotkey callback are already on the hook's thread and run directly, since queueing there would
// wait for itself. So registrations_ needs no lock.
class WindowsGlobalHotkeys final : public GlobalHotkeys {
public:
    ~WindowsGlobalHotkeys() override {
        std::lock_guard lock(mutex_);
        stop();
    }

    HotkeyRegistration add_hotkey(std::string_view text, Callback callback) override {
        std::string error;
        auto combination = parse_key_combination(text, &error);
        if (!combination) return {0, error};
        if (!callback) return {0, "no callback for the hotkey \"" + std::string(text) + "\""};
        // Moves the callback out, so it may run only once: directly or through call, not both.
        auto job = [&] { return register_on_thread(*combination, std::move(callback)); };
        if (on_thread()) return job();
        std::lock_guard lock(mutex_);
        if (!start()) return {0, "cannot start the keyboard hook thread"};
        // The answer that stands if call returns without running the job.
        HotkeyRegistration result{0, "the keyboard hook thread stopped"};
        call([&] { result = job(); });
        return result;
    }

    bool remove_hotkey(HotkeyId id) override {
        if (on_thread()) return remove_on_thread(id);
        std::lock_guard lock(mutex_);
        // Stays false when the thread was never started, as call then returns without running the
        // job.
        bool removed = false;
        call([&] { removed = remove_on_thread(id); });
        return removed;
    }

    // Ends the registrations but leaves the thread running for later ones.
    void unhook_all() override {
        if (on_thread()) return unregister_all();
        std::lock_guard lock(mutex_);
        call([this] { unregister_all(); });
    }

private:
    // One system hotkey with the callbacks added for the same combination; atom is the identifier
    // given to RegisterHotKey and carried by WM_HOTKEY.
    struct Registration {
        KeyCombination combination;
        int atom = 0;
        HotkeyCallbacks callbacks;
    };

    // thread_id_ is 0 while no loop runs, and no thread has that id, so this is then false.
    bool on_thread() const { return GetCurrentThreadId() == thread_id_.load(); }

    bool start() {
        if (thread_.joinable()) return true;
        std::promise<DWORD> ready;
        auto started = ready.get_future();
        thread_ = std::thread([this, &ready] { run(ready); });
        // Waits until the message queue exists and thread_id_ is set, so the first call can post.
        const DWORD id = started.get();
        if (!id) {
            thread_.join();
            return false;
        }
        return true;
    }

    void stop() {
        if (!thread_.joinable()) return;
        // PostQuitMessage acts on the calling thread's queue, so it has to run as a job;
        // GetMessageW then returns 0 and the loop ends.
        call([] { PostQuitMessage(0); });
        thread_.join();
    }

    // Runs the job on the hook's thread and waits for it.
    void call(std::function<void()> job) {
        std::packaged_task<void()> task(std::move(job));
        auto done = task.get_future();
        {
            // run clears thread_id_ and takes the leftover jobs under the same lock, so a job is
            // either refused here or queued in time to be run or dropped.
            std::lock_guard lock(jobs_mutex_);
            if (!thread_id_.load()) return;
            jobs_.push_back(std::move(task));
        }
        if (!PostThreadMessageW(thread_id_.load(), RUN_JOBS, 0, 0)) {
            std::lock_guard lock(jobs_mutex_);
            // The job refers to the caller's locals, so it must not stay queued after the return.
            jobs_.clear();
            return;
        }
        try {
            done.get();
        } catch (const std::future_error&) {
            // dropped when the thread ended
        }
    }

    void run(std::promise<DWORD>& ready) {
        MSG msg;
        // Makes the system create this thread's message queue before anyone
        // posts to it.
        PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
        thread_id_ = GetCurrentThreadId();
        ready.set_value(thread_id_.load());
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
            if (msg.message == WM_HOTKEY)
                fire(static_cast<int>(msg.wParam));
            else if (msg.message == RUN_JOBS)
                run_jobs();
        }
        unregister_all();
        // Destroying the unrun tasks at the end of run breaks their promises, which wakes a caller
        // waiting in call.
        std::deque<std::packaged_task<void()>> dropped;
        {
            std::lock_guard lock(jobs_mutex_);
            thread_id_ = 0;
            dropped.swap(jobs_);
        }
    }

    void run_jobs() {
        for (;;) {
            std::packaged_task<void()> task;
            {
                std::lock_guard lock(jobs_mutex_);
                if (jobs_.empty()) return;
                task = std::move(jobs_.front());
                jobs_.pop_front();
            }
            task();
        }
    }

    // Searches on from the last one given, so a freed identifier is not reused at once. With
    // next_atom_ at 0 the first is 1; after 0xBFFF, (49151 + 0) % 49151 = 0 wraps to 1. Returns 0
    // when all are taken.
    int free_atom() {
        for (int i = 0; i <= LAST_HOTKEY_ATOM - FIRST_HOTKEY_ATOM; ++i) {
            const int atom = FIRST_HOTKEY_ATOM + (next_atom_ + i) % (LAST_HOTKEY_ATOM - FIRST_HOTKEY_ATOM + 1);
            const bool used = std::any_of(registrations_.begin(), registrations_.end(),
                                          [&](const Registration& r) { return r.atom == atom; });
            if (!used) {
                next_atom_ = atom;
                return atom;
            }
        }
        return 0;
    }

    HotkeyRegistration register_on_thread(const KeyCombination& combination, Callback callback) {
        const HotkeyId id = next_id_++;
        // The system takes a combination once, so a repeat joins the existing entry and gets its
        // own id.
        for (auto& r : registrations_) {
            if (r.combination == combination) {
                r.callbacks.add(id, std::move(callback));
                return {id, {}};
            }
        }
        const std::string name = "\"" + to_text(combination) + "\"";
        const int atom = free_atom();
        if (!atom) return {0, "too many hotkeys"};
        UINT modifiers = MOD_NOREPEAT;  // once per press, however long it is held
        if (combination.modifiers & MODIFIER_CTRL) modifiers |= MOD_CONTROL;
        if (combination.modifiers & MODIFIER_SHIFT) modifiers |= MOD_SHIFT;
        if (combination.modifiers & MODIFIER_ALT) modifiers |= MOD_ALT;
        if (combination.modifiers & MODIFIER_WIN) modifiers |= MOD_WIN;
        // With a null window, WM_HOTKEY goes to the calling thread's queue, which is why
        // registering must happen on this thread.
        if (!RegisterHotKey(nullptr, atom, modifiers, code_of(combination.key))) {
            const DWORD error = GetLastError();
            if (error == ERROR_HOTKEY_ALREADY_REGISTERED) return {0, name + " is already taken by another application"};
            return {0, "cannot register " + name + ": " + win32_error_text(error)};
        }
        Registration r{combination, atom, {}};
        r.callbacks.add(id, std::move(callback));
        registrations_.push_back(std::move(r));
        return {id, {}};
    }

    bool remove_on_thread(HotkeyId id) {
        return remove_hotkey_callback(registrations_, id,
                                      [](const Registration& r) { UnregisterHotKey(nullptr, r.atom); });
    }

    void unregister_all() {
        for (const auto& r : registrations_) UnregisterHotKey(nullptr, r.atom);
        registrations_.clear();
    }

    // A WM_HOTKEY still queued for a removed hotkey matches nothing and is ignored.
    void fire(int atom) {
        for (const auto& r : registrations_) {
            // The loop must end after run_all, as a changed registrations_ may invalidate its
            // iterators.
            if (r.atom == atom) {
                r.callbacks.run_all();  // from a copy: callbacks may change the registrations
                return;
            }
        }
    }

    std::mutex mutex_;  // serialises callers from other threads
    std::thread thread_;
    std::atomic<DWORD> thread_id_{0};
    std::mutex jobs_mutex_;
    std::deque<std::packaged_task<void()>> jobs_;
    std::atomic<HotkeyId> next_id_{1};
    // Used on the hook's thread only.
    std::vector<Registration> registrations_;
    int next_atom_ = 0;
};

}  // namespace

std::unique_ptr<GlobalHotkeys> create_global_hotkeys() {
    return std::make_unique<WindowsGlobalHotkeys>();
}

GlobalHotkeys& global_hotkeys() {
    // Lives until the program exits, when its destructor stops the thread.
    static std::unique_ptr<GlobalHotkeys> instance = create_global_hotkeys();
    return *instance;
}

}  // namespace tellwise::platform
