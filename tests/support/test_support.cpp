/*
 * Gives tests a controlled environment and runs other programs in it. Environment changes are
 * undone in destructors, so those objects must outlive the code that relies on them. A launch
 * forks, sends output into pipes and applies its overrides in the child alone; the parent reads
 * without blocking, so a deadline can end the wait. A child is reaped once and its status kept.
 * The timed waits for files and for a child's exit share one polling loop, wait_until.
 */
#include "support/test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;

namespace tellwise::test {

TempDir::TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "tellwise-test-XXXXXX").string();
    // mkdtemp replaces the X's in place, so it needs a writable, null-terminated buffer; the name
    // it leaves there becomes the path.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
    path_ = buf.data();
}

TempDir::~TempDir() {
    std::error_code ec;
    // Tests may leave read-only folders behind; make them removable first.
    for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        // A folder is reached before its content, so its owner rights are back before increment
        // tries to enter it.
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(std::initializer_list<std::pair<std::string, std::optional<std::string>>> vars) {
    for (const auto& [k, v] : vars) set(k, v);
}

void ScopedEnv::set(const std::string& name, const std::optional<std::string>& value) {
    const char* old = std::getenv(name.c_str());
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value) ::setenv(name.c_str(), value->c_str(), 1);
    else ::unsetenv(name.c_str());
}

ScopedEnv::~ScopedEnv() {
    // Undone newest first, so a variable set twice ends at its first value: with X unset, then set
    // to 1 and to 2, the saved entries are none and 1; going back restores 1, then unsets X.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
        if (it->second) ::setenv(it->first.c_str(), it->second->c_str(), 1);
        else ::unsetenv(it->first.c_str());
    }
}

// Only home and run are created here; the other paths are just named. The overrides last as long
// as this object, through env_.
IsolatedUser::IsolatedUser(const fs::path& root) : root_(root) {
    fs::create_directories(root / "home");
    fs::create_directories(root / "run");
    fs::permissions(root / "run", fs::perms::owner_all, fs::perm_options::replace);
    env_.set("APPDATA", (root / "appdata").string());
    env_.set("HOME", (root / "home").string());
    env_.set("XDG_DATA_HOME", (root / "home/.local/share").string());
    env_.set("XDG_CONFIG_HOME", (root / "home/.config").string());
    env_.set("XDG_CACHE_HOME", (root / "home/.cache").string());
    env_.set("XDG_RUNTIME_DIR", (root / "run").string());
    env_.set("XDG_DOCUMENTS_DIR", std::nullopt);
    env_.set("HF_HOME", (root / "hf").string());
    env_.set("TELLWISE_INTERNAL", std::nullopt);
}

fs::path IsolatedUser::data_dir() const { return root_ / "appdata" / "Bravik" / "Tellwise"; }

namespace {

// The result points into argv's strings, so argv must outlive it unchanged. execv finds the end by
// the null pointer.
std::vector<char*> c_argv(const std::vector<std::string>& argv) {
    std::vector<char*> out;
    for (const auto& a : argv) out.push_back(const_cast<char*>(a.c_str()));
    out.push_back(nullptr);
    return out;
}

void apply_env(const std::map<std::string, std::optional<std::string>>& env) {
    for (const auto& [k, v] : env) {
        if (v) ::setenv(k.c_str(), v->c_str(), 1);
        else ::unsetenv(k.c_str());
    }
}

// Reads until end of file or, on a non-blocking descriptor, until nothing is waiting, so a
// grandchild that still holds the write end cannot make it hang.
void drain(int fd, std::string& into) {
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) into.append(buf, static_cast<std::size_t>(n));
        else if (n < 0 && errno == EINTR) continue;
        else break;
    }
}

}  // namespace

// Both outputs are read while the program runs, as a child that fills an unread pipe would block.
// execv does not search PATH, so argv[0] has to be a path.
ProcessResult run_process(const std::vector<std::string>& argv,
                          const std::map<std::string, std::optional<std::string>>& env,
                          std::chrono::milliseconds timeout) {
    int out_pipe[2], err_pipe[2];
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    auto args = c_argv(argv);
    pid_t pid = fork();
    if (pid == 0) {
        // dup2 clears close-on-exec on the copies, so the program keeps 1 and 2 while the original
        // pipe ends close at exec.
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        apply_env(env);
        execv(args[0], args.data());
        std::fprintf(stderr, "exec %s failed: %s\n", args[0], std::strerror(errno));
        // Reached just when execv failed. _exit skips the exit handlers and buffered output copied
        // from the test process.
        _exit(127);
    }
    // The parent's write ends must go, or the reads would never see end of file.
    close(out_pipe[1]);
    close(err_pipe[1]);
    fcntl(out_pipe[0], F_SETFL, O_NONBLOCK);
    fcntl(err_pipe[0], F_SETFL, O_NONBLOCK);
    ProcessResult r;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    bool out_open = true, err_open = true;
    while (out_open || err_open) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            // A program killed here ends with term_signal 9 and exit_code still -1; its output so
            // far is kept.
            r.timed_out = true;
            kill(pid, SIGKILL);
            break;
        }
        pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
        poll(fds, 2, static_cast<int>(std::min<long long>(left.count(), 200)));
        char buf[4096];
        for (int i = 0; i < 2; ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) (i == 0 ? r.out : r.err).append(buf, static_cast<std::size_t>(n));
            else if (n == 0) (i == 0 ? out_open : err_open) = false;
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    drain(out_pipe[0], r.out);
    drain(err_pipe[0], r.err);
    close(out_pipe[0]);
    close(err_pipe[0]);
    if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) r.term_signal = WTERMSIG(status);
    return r;
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::map<std::string, std::optional<std::string>>& env) {
    int out_pipe[2];
    if (pipe2(out_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    auto args = c_argv(argv);
    pid_ = fork();
    if (pid_ == 0) {
        dup2(out_pipe[1], 1);
        apply_env(env);
        execv(args[0], args.data());
        _exit(127);
    }
    close(out_pipe[1]);
    out_fd_ = out_pipe[0];
    fcntl(out_fd_, F_SETFL, O_NONBLOCK);
}

ChildProcess::~ChildProcess() {
    // The kill comes first because wait has no time limit; reaping leaves no zombie behind.
    if (!reaped_) {
        kill_now();
        wait();
    }
    if (out_fd_ >= 0) close(out_fd_);
}

// Searches everything read since the start, so text from an earlier call counts at once and text
// split over two reads is found.
bool ChildProcess::wait_for_output(const std::string& text, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // What the pipe holds already is read even with no time left, so a zero
    // time-out asks "has it been written by now?".
    while (out_.find(text) == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd fd{out_fd_, POLLIN, 0};
        // A deadline passed by 5 ms gives -5, clamped to 0: a look without waiting. A negative
        // time-out would wait for ever.
        const int ready = poll(&fd, 1, static_cast<int>(std::clamp<long long>(left.count(), 0, 100)));
        if (ready > 0) {
            char buf[4096];
            ssize_t n = read(out_fd_, buf, sizeof buf);
            if (n > 0) {
                out_.append(buf, static_cast<std::size_t>(n));
                continue;
            }
            if (n == 0) return false;  // the child closed its output
        }
        if (left.count() <= 0) return false;
    }
    return true;
}

std::optional<int> ChildProcess::wait_for_exit(std::chrono::milliseconds timeout) {
    // With WNOHANG, waitpid gives 0 while the child runs and its pid once it has ended. reaped_ is
    // tested first, since a reaped pid must not be waited for again. The status is raw: exit code
    // 3 reads as 768, death by SIGKILL as 9.
    wait_until([&] { return reaped_ || (reaped_ = waitpid(pid_, &status_, WNOHANG) == pid_); }, timeout);
    if (!reaped_) return std::nullopt;
    return status_;
}

void ChildProcess::kill_now(int sig) {
    // Once reaped, the number may belong to another process, so no signal is sent.
    if (!reaped_ && pid_ > 0) ::kill(pid_, sig);
}

int ChildProcess::wait() {
    if (!reaped_) {
        waitpid(pid_, &status_, 0);
        reaped_ = true;
    }
    return status_;
}

fs::path helper_program(const std::string& name) {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) throw std::runtime_error("cannot find the test program");
    buf[n] = '\0';
    return fs::path(buf).parent_path() / name;
}

fs::path shared_dir() {
#ifdef TELLWISE_TEST_SHARED_DIR
    fs::path p = TELLWISE_TEST_SHARED_DIR;
    std::error_code ec;
    if (fs::is_directory(p, ec)) return fs::canonical(p, ec);
#endif
    return {};
}

fs::path test_python() {
#ifdef TELLWISE_TEST_PYTHON
    fs::path p = TELLWISE_TEST_PYTHON;
    std::error_code ec;
    if (!p.empty() && fs::exists(p, ec)) return p;
#endif
    return {};
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const fs::path& p, const std::string& content) {
    if (p.has_parent_path()) fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << content;
}

// A final newline adds no empty line: "a\nb\n" gives two entries, while blank lines inside the
// text are kept.
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream s(text);
    std::string line;
    while (std::getline(s, line)) out.push_back(line);
    return out;
}

void write_executable(const fs::path& p, const std::string& content) {
    write_file(p, content);
    fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                           fs::perms::others_read | fs::perms::others_exec);
}

bool wait_until(const std::function<bool()>& predicate, std::chrono::milliseconds deadline,
                std::chrono::milliseconds poll) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        if (predicate()) return true;
        // One last look, as the event may have come since the check above; even a zero deadline
        // therefore tests the predicate.
        if (std::chrono::steady_clock::now() >= end) return predicate();
        std::this_thread::sleep_for(poll);
    }
}

std::string wait_for_file(const fs::path& p, std::chrono::milliseconds timeout) {
    if (!wait_until([&] { return fs::exists(p); }, timeout)) return "<not written>";
    return read_file(p);
}

}  // namespace tellwise::test
