/*
 * Runs one thread that owns an X connection, hands its events to on_event_ and runs jobs posted by
 * other threads. post() queues a job under mutex_ and writes to the wake pipe, which ends the
 * poll() that also watches the X socket. stop() sets stopping_, wakes the thread the same way and
 * joins it. After a lost connection the thread ends by itself, and the next start() clears up that
 * run first.
 */
#include "platform/linux/x11_event_thread.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tellwise::platform {

X11EventThread::~X11EventThread() {
    stop();
}

std::string X11EventThread::start(EventHandler on_event, ShutdownHandler on_shutdown) {
    if (running()) return {};
    stop();  // a previous run whose connection was lost
    auto connection = std::make_unique<X11Connection>();
    if (!connection->display()) return connection->error();
    if (pipe2(wake_pipe_, O_CLOEXEC | O_NONBLOCK) != 0)
        return std::string("cannot create a pipe: ") + std::strerror(errno);
    connection_ = std::move(connection);
    on_event_ = std::move(on_event);
    on_shutdown_ = std::move(on_shutdown);
    {
        std::lock_guard lock(mutex_);
        stopping_ = false;
        accepting_ = true;
    }
    thread_ = std::thread([this] { run(); });
    return {};
}

// The join comes before the connection and the pipe go, as the thread uses both until it ends. It
// also means the thread must not call this itself.
void X11EventThread::stop() {
    if (thread_.joinable()) {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake();
        thread_.join();
    }
    connection_.reset();
    for (int& fd : wake_pipe_) {
        if (fd >= 0) close(fd);
        fd = -1;
    }
}

bool X11EventThread::running() const {
    std::lock_guard lock(mutex_);
    return accepting_ && connection_ && !connection_->lost();
}

void X11EventThread::wake() {
    if (wake_pipe_[1] < 0) return;
    const char byte = 1;
    // A full pipe already holds a wake-up, so a failed write loses nothing.
    [[maybe_unused]] ssize_t n = write(wake_pipe_[1], &byte, 1);
}

bool X11EventThread::post(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        if (!accepting_ || stopping_) return false;
        jobs_.push_back(std::move(job));
    }
    wake();
    return true;
}

void X11EventThread::run_jobs() {
    for (;;) {
        std::function<void()> job;
        {
            std::lock_guard lock(mutex_);
            if (jobs_.empty()) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        // Run without mutex_, so a job may itself call post().
        job();
    }
}

void X11EventThread::run() {
    thread_id_ = std::this_thread::get_id();
    Display* d = display();
    const int xfd = ConnectionNumber(d);
    for (;;) {
        run_jobs();
        if (connection_->lost()) break;
        // Xlib may already have read events into its own queue, and the socket then stays silent,
        // so the queue is drained before poll() sleeps.
        while (XPending(d) > 0 && !connection_->lost()) {
            XEvent event;
            XNextEvent(d, &event);
            if (on_event_) on_event_(event);
        }
        if (connection_->lost()) break;
        {
            std::lock_guard lock(mutex_);
            if (stopping_) break;
            if (!jobs_.empty()) continue;
        }
        pollfd fds[2] = {{xfd, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0 && errno != EINTR) break;
        if (fds[1].revents & POLLIN) {
            char buf[64];
            while (read(wake_pipe_[0], buf, sizeof buf) > 0) {
            }
        }
    }
    if (on_shutdown_ && !connection_->lost()) on_shutdown_();
    std::deque<std::function<void()>> dropped;
    {
        // Refusing new jobs and taking the queued ones under one lock lets none slip in between.
        // The jobs are destroyed after the lock is released, so their destructors may call post().
        std::lock_guard lock(mutex_);
        accepting_ = false;
        dropped.swap(jobs_);
    }
    thread_id_ = std::thread::id();
    // Dropping the jobs tells their callers they did not run.
}

// For use on the event thread, where posted jobs and stop() wait until it returns. Events that are
// not wanted go to on_event_ rather than being lost.
std::optional<XEvent> X11EventThread::wait_for_event(const std::function<bool(const XEvent&)>& wanted,
                                                     std::chrono::milliseconds timeout) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + timeout;
    Display* d = display();
    for (;;) {
        while (!connection_->lost() && XPending(d) > 0) {
            XEvent event;
            XNextEvent(d, &event);
            if (wanted(event)) return event;
            if (on_event_) on_event_(event);
        }
        if (connection_->lost()) return std::nullopt;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd fd{ConnectionNumber(d), POLLIN, 0};
        // The cast rounds down, so one is added: with 1.7 ms left it gives 1 and poll() waits up
        // to 2, rather than waking just before the deadline.
        poll(&fd, 1, static_cast<int>(left.count()) + 1);
    }
}

}  // namespace tellwise::platform
