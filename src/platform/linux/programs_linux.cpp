#include "platform/programs.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <system_error>

namespace fs = std::filesystem;

namespace tellwise::platform {
namespace {

bool is_executable_file(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

std::string search_path() {
    if (const char* p = std::getenv("PATH")) return p;
    // As the shell does without PATH: the system's standard folders.
    std::string buf(256, '\0');
    const std::size_t n = ::confstr(_CS_PATH, buf.data(), buf.size());
    if (n == 0 || n > buf.size()) return "/usr/bin:/bin";
    buf.resize(n - 1);
    return buf;
}

// Between fork and exec only async-signal-safe calls are allowed, so the
// error travels back as raw bytes through a close-on-exec pipe.
[[noreturn]] void fail_in_child(int report_fd) {
    const int err = errno;
    [[maybe_unused]] ssize_t n = ::write(report_fd, &err, sizeof err);
    ::_exit(127);
}

}  // namespace

fs::path find_executable(std::string_view name) {
    if (name.empty()) return {};
    if (name.find('/') != std::string_view::npos) {
        fs::path p(name);
        return p.is_absolute() && is_executable_file(p) ? p : fs::path();
    }
    const std::string path = search_path();
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find(':', start);
        if (end == std::string::npos) end = path.size();
        const fs::path dir(path.substr(start, end - start));
        if (dir.is_absolute()) {
            fs::path candidate = dir / name;
            if (is_executable_file(candidate)) return candidate;
        }
        start = end + 1;
    }
    return {};
}

void start_detached(const fs::path& program, const std::vector<std::string>& args) {
    // Everything the children need is prepared before forking.
    const std::string exe = program.string();
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(exe.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");

    // Double fork: the middle process leaves at once, so the program is
    // adopted by init (no zombie waits for us to reap it) and runs in a
    // session of its own without a controlling terminal.
    const pid_t middle = ::fork();
    if (middle < 0) {
        const int err = errno;
        ::close(report[0]);
        ::close(report[1]);
        throw std::system_error(err, std::generic_category(), "fork");
    }
    if (middle == 0) {
        ::close(report[0]);
        if (::setsid() < 0) fail_in_child(report[1]);
        const pid_t grandchild = ::fork();
        if (grandchild < 0) fail_in_child(report[1]);
        if (grandchild > 0) ::_exit(0);

        // Our signal mask and ignored signals would otherwise carry over.
        sigset_t none;
        ::sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);

        const int null_fd = ::open("/dev/null", O_RDWR);
        if (null_fd < 0) fail_in_child(report[1]);
        for (int fd = 0; fd <= 2; ++fd)
            if (::dup2(null_fd, fd) < 0) fail_in_child(report[1]);
        // No descriptor of ours (sockets, log files, locks) leaks into it,
        // except the report pipe, which closes itself on exec.
        if (report[1] > 3) ::close_range(3, static_cast<unsigned>(report[1]) - 1, 0);
        ::close_range(static_cast<unsigned>(report[1]) + 1, UINT_MAX, 0);

        ::execv(argv[0], argv.data());
        fail_in_child(report[1]);
    }

    ::close(report[1]);
    int status = 0;
    while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
    int child_errno = 0;
    ssize_t got = 0;
    for (;;) {
        got = ::read(report[0], &child_errno, sizeof child_errno);
        if (got < 0 && errno == EINTR) continue;
        break;
    }
    ::close(report[0]);
    if (got == static_cast<ssize_t>(sizeof child_errno))
        throw std::system_error(child_errno, std::generic_category(), "cannot start " + exe);
}

void open_url(const std::string& url) {
    check_openable_url(url);
    const fs::path opener = find_executable("xdg-open");
    if (opener.empty())
        throw std::system_error(std::make_error_code(std::errc::no_such_file_or_directory),
                                "xdg-open is not installed");
    start_detached(opener, {url});
}

fs::path ollama_install_path() {
    return {};
}

}  // namespace tellwise::platform
