/*
 * Runs an Xvfb server as a child process and gives tests its display. The constructor forks the
 * server and waits on a pipe for the display number, which doubles as the sign that it is up;
 * failures are left as text in error_. The GoogleTest environment holds one shared server, points
 * DISPLAY at it in SetUp and destroys it in TearDown. The xdotool wrapper turns a failed run into
 * an assertion message.
 */
#include "support/xvfb_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace tellwise::test {
namespace {

// Empty before SetUp and after TearDown, when server() returns null.
std::unique_ptr<XvfbServer>& environment_server() {
    static std::unique_ptr<XvfbServer> server;
    return server;
}

std::string& environment_error() {
    // This text stands until SetUp runs; an empty string then means the display is available.
    static std::string error = "the Xvfb test environment is not registered in this test program";
    return error;
}

}  // namespace

std::optional<std::filesystem::path> find_on_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= dirs.size()) {
        const std::size_t end = std::min(dirs.find(':', start), dirs.size());
        const std::filesystem::path candidate = std::filesystem::path(dirs.substr(start, end - start)) / name;
        // An empty PATH entry has no parent path and is skipped, so "/usr/bin::/bin" does not
        // search the current directory.
        if (!candidate.parent_path().empty() && access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return std::nullopt;
}

XvfbServer::XvfbServer(std::optional<int> display_number) {
    auto xvfb = find_on_path("Xvfb");
    if (!xvfb) {
        error_ = "Xvfb (Debian package xvfb) is not installed";
        return;
    }
    int fds[2];
    // Close-on-exec keeps the original pipe ends out of the server; the copy dup2 makes at
    // descriptor 3 does not carry the flag and survives execv.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        error_ = "pipe failed";
        return;
    }
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        // Dies with the test program, however that ends.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the parent died before prctl took effect, no death signal would come; the changed
        // parent pid reveals that case.
        if (getppid() != parent) _exit(1);
        dup2(fds[1], 3);  // the server writes its display number here
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        const std::string path = xvfb->string();
        // With a number given the server still writes it to the descriptor
        // once it takes connections.
        const std::string number = display_number ? ":" + std::to_string(*display_number) : std::string();
        std::vector<const char*> argv = {path.c_str()};
        if (display_number) argv.push_back(number.c_str());
        for (const char* a : {"-displayfd", "3", "-nolisten", "tcp", "-noreset", "-screen", "0", "1280x800x24"})
            argv.push_back(a);
        argv.push_back(nullptr);
        execv(path.c_str(), const_cast<char* const*>(argv.data()));
        _exit(127);
    }
    // With the parent's write end still open, a server that died early would never cause end of
    // file, and the loop below would wait the full 60 s.
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        error_ = "fork failed";
        return;
    }
    pid_ = pid;
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The number may come in pieces, so only the newline completes it: "99\n" becomes ":99". An
    // interrupted poll goes round again with the time that is left.
    while (number.find('\n') == std::string::npos) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char buf[32];
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        number.append(buf, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    if (number.find('\n') == std::string::npos) {
        error_ = "Xvfb did not start (no display number within 60 s)";
        // The child may still be running or be waiting to be reaped, so it is ended here too.
        stop();
        return;
    }
    display_ = ":" + number.substr(0, number.find('\n'));
}

XvfbServer::~XvfbServer() {
    stop();
    if (!held_lock_.empty()) unlink(held_lock_.c_str());
}

// Ends the server but keeps its display number occupied, by a lock file naming this living
// process. O_EXCL makes this fail if a lock is still there, as after a server that had to be
// killed. The destructor removes the file.
bool XvfbServer::stop_keeping_display() {
    stop();
    if (display_.size() < 2) return false;
    const std::string lock = "/tmp/.X" + display_.substr(1) + "-lock";
    // The format X servers write and check: the owner's pid in 10 columns.
    const int fd = open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0444);
    if (fd < 0) return false;
    const std::string pid = std::to_string(getpid());
    // Pid 4321 is padded with six spaces, which makes 11 bytes with the newline.
    const std::string text = std::string(pid.size() < 10 ? 10 - pid.size() : 0, ' ') + pid + "\n";
    const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    // Recorded even after a short write, so that the file is still removed.
    held_lock_ = lock;
    return written;
}

// Allows about 1 s (50 tries of 20 ms) for a clean exit before SIGKILL. Both ways reap the child
// and reset pid_, so a second call, such as the destructor's, does nothing.
void XvfbServer::stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    for (int i = 0; i < 50; ++i) {
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return;
        }
        usleep(20'000);
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
    pid_ = -1;
}

void XvfbEnvironment::SetUp() {
    environment_server() = std::make_unique<XvfbServer>();
    if (environment_server()->running()) {
        setenv("DISPLAY", environment_server()->display().c_str(), 1);
        environment_error().clear();
    } else {
        environment_error() = environment_server()->error();
        unsetenv("DISPLAY");  // never the developer's real desktop
    }
}

void XvfbEnvironment::TearDown() {
    environment_server().reset();
}

std::string XvfbEnvironment::unavailable_reason() {
    return environment_error();
}

XvfbServer* XvfbEnvironment::server() {
    return environment_server().get();
}

::testing::AssertionResult xdotool(const std::vector<std::string>& args) {
    auto program = find_on_path("xdotool");
    if (!program) return ::testing::AssertionFailure() << "xdotool is not installed";
    std::vector<std::string> argv{program->string()};
    argv.insert(argv.end(), args.begin(), args.end());
    ProcessResult r = run_process(argv, {}, std::chrono::seconds(20));
    if (r.exit_code == 0) return ::testing::AssertionSuccess();
    std::string line;
    // Joined for the message only, as in "xdotool key Return failed (exit 1)".
    for (const auto& a : args) line += " " + a;
    return ::testing::AssertionFailure() << "xdotool" << line << " failed (exit " << r.exit_code << "): " << r.err;
}

}  // namespace tellwise::test
