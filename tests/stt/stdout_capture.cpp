/*
 * Redirects descriptor 1 into a pipe for as long as the object lives. A reader thread passes what
 * arrives on to the saved descriptor, appends it to text_ under mutex_ and wakes wait_for. The
 * destructor restores descriptor 1, which ends the read loop, and then joins the thread.
 */
#include "stdout_capture.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <stdexcept>

namespace tellwise::test {
namespace {

int occurrences(const std::string& text, const std::string& needle) {
    int n = 0;
    for (auto pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + needle.size())) ++n;
    return n;
}

}  // namespace

StdoutCapture::StdoutCapture() {
    // Text buffered earlier must leave now, or it would end up in the pipe.
    std::fflush(stdout);
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
    saved_fd_ = ::dup(1);
    ::dup2(fds[1], 1);
    ::close(fds[1]);
    read_fd_ = fds[0];
    // Started last, because the loop uses both descriptors without a lock.
    reader_ = std::thread([this] { read_loop(); });
}

StdoutCapture::~StdoutCapture() {
    std::fflush(stdout);
    ::dup2(saved_fd_, 1);  // closes the pipe's last writer: the reader sees its end
    reader_.join();
    ::close(saved_fd_);
    ::close(read_fd_);
}

void StdoutCapture::read_loop() {
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(read_fd_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        (void)!::write(saved_fd_, buffer, static_cast<size_t>(n));
        {
            std::lock_guard lock(mutex_);
            text_.append(buffer, static_cast<size_t>(n));
        }
        grew_.notify_all();
    }
}

std::string StdoutCapture::text() const {
    std::lock_guard lock(mutex_);
    return text_;
}

int StdoutCapture::count(const std::string& needle) const {
    return occurrences(text(), needle);
}

bool StdoutCapture::wait_for(const std::string& needle, std::chrono::milliseconds timeout, int times) const {
    std::unique_lock lock(mutex_);
    // Counts in text_ directly: count() would lock mutex_ again while this thread already holds
    // it.
    return grew_.wait_for(lock, timeout, [&] { return occurrences(text_, needle) >= times; });
}

}  // namespace tellwise::test
