#pragma once
// Shared helpers for the test programs: temporary folders, environment
// overrides, child processes and the shared fixtures folder.
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace tellwise::test {

// A fresh folder removed with everything in it at the end of the scope.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& p) const { return path_ / p; }

private:
    std::filesystem::path path_;
};

// Sets (or, with nullopt, unsets) environment variables and restores them.
class ScopedEnv {
public:
    ScopedEnv() = default;
    ScopedEnv(std::initializer_list<std::pair<std::string, std::optional<std::string>>> vars);
    ~ScopedEnv();
    void set(const std::string& name, const std::optional<std::string>& value);

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Points every per-user folder (APPDATA, HOME, XDG_*, HF_HOME) into `root`,
// so a test never touches the real user's files.
class IsolatedUser {
public:
    explicit IsolatedUser(const std::filesystem::path& root);
    std::filesystem::path data_dir() const;  // root/appdata/Bravik/Tellwise

private:
    std::filesystem::path root_;
    ScopedEnv env_;
};

struct ProcessResult {
    int exit_code = -1;    // when it exited
    int term_signal = 0;   // when a signal ended it
    bool timed_out = false;
    std::string out;
    std::string err;
};

// Runs a program to completion, capturing its output. `env` entries are set
// (or, with nullopt, removed) in the child only.
ProcessResult run_process(const std::vector<std::string>& argv,
                          const std::map<std::string, std::optional<std::string>>& env = {},
                          std::chrono::milliseconds timeout = std::chrono::seconds(60));

// A program running beside the test; killed (SIGKILL) when destroyed.
class ChildProcess {
public:
    ChildProcess(const std::vector<std::string>& argv,
                 const std::map<std::string, std::optional<std::string>>& env = {});
    ~ChildProcess();
    int pid() const { return pid_; }
    // Reads the child's standard output until `text` has appeared (with a
    // zero time-out: whether it has by now).
    bool wait_for_output(const std::string& text, std::chrono::milliseconds timeout);
    const std::string& output() const { return out_; }
    void kill_now(int sig = 9);
    // Waits for the end; returns the raw wait status.
    int wait();
    // The raw wait status once it has ended, absent if it still runs after `timeout`.
    std::optional<int> wait_for_exit(std::chrono::milliseconds timeout);

private:
    int pid_ = -1;
    int out_fd_ = -1;
    std::string out_;
    bool reaped_ = false;
    int status_ = 0;
};

// A helper program built beside the test programs.
std::filesystem::path helper_program(const std::string& name);

// The shared fixtures folder (../shared beside the repository), or empty.
std::filesystem::path shared_dir();

std::string read_file(const std::filesystem::path& p);
void write_file(const std::filesystem::path& p, const std::string& content);
std::vector<std::string> split_lines(const std::string& text);

// Writes a file and makes it executable (scripts standing in for programs).
void write_executable(const std::filesystem::path& p, const std::string& content);
// The content of a file that another process is about to create, once it
// exists; "<not written>" after `timeout`. Writers should create the file by
// renaming a finished one, so it is never seen half-written.
std::string wait_for_file(const std::filesystem::path& p,
                          std::chrono::milliseconds timeout = std::chrono::seconds(30));

// Polls `predicate` until it holds or `deadline` has passed; returns its last
// value. Use it instead of a fixed sleep before an assertion: a loaded machine
// gets the whole deadline, a fast one returns as soon as the event happened.
// The deadline is generous on purpose (CI runs every test program at once on
// two cores); it bounds a failing test, it is not a speed check. The predicate
// runs on the calling thread, so a Qt test can pump its event loop inside it.
bool wait_until(const std::function<bool()>& predicate,
                std::chrono::milliseconds deadline = std::chrono::seconds(30),
                std::chrono::milliseconds poll = std::chrono::milliseconds(10));

// Debian's Python (with numpy/yaml from Debian), not a user's pyenv shim.
inline constexpr const char* SYSTEM_PYTHON = "/usr/bin/python3";

// The test-only Python environment's interpreter (faster-whisper, CTranslate2,
// piper, huggingface_hub, jiwer), or empty when the build was configured
// without it: scripts/run-tests passes it, scripts/setup-test-python makes it.
std::filesystem::path test_python();
// Skips the calling test, naming what is missing, when there is no test Python.
#define TELLWISE_REQUIRE_TEST_PYTHON()                                                             \
    do {                                                                                           \
        if (::tellwise::test::test_python().empty())                                               \
            GTEST_SKIP() << "the test Python environment is missing (scripts/setup-test-python, " \
                            "then configure with -DTELLWISE_TEST_PYTHON=...)";                     \
    } while (0)

}  // namespace tellwise::test

// Table rows print as their name in test listings instead of as raw bytes.
// Use beside the row type, in its namespace.
#define TELLWISE_PRINT_ROW_BY_NAME(Type) \
    [[maybe_unused]] inline void PrintTo(const Type& row, std::ostream* os) { *os << row.name; }
