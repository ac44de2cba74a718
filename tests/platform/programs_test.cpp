/*
 * Checks program lookup, detached starting and address opening with real scripts in a temporary
 * folder, which the fixture makes the whole PATH. A script from reporting_script describes its own
 * process (arguments, pid, stat line, open descriptors) in a file, and the tests wait for that
 * file to judge how the program was started. Lookup answers with an empty path when it finds
 * nothing, whereas failed starts throw std::system_error and refused addresses throw
 * std::invalid_argument.
 */
#include "platform/programs.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include "support/test_support.h"

using namespace tellwise;
using namespace tellwise::test;
namespace fs = std::filesystem;

namespace {

// A script that reports how it was started, then writes `done` last (by a
// rename, so a reader never sees half a report).
std::string reporting_script(const fs::path& report, const std::string& extra = "") {
    const std::string tmp = report.string() + ".tmp";
    // readlink and mv need full paths because PATH is reduced to the fixture's folder. `extra`
    // comes after the rename, so a script that goes on to sleep has already delivered its report.
    // Started without arguments, printf still writes one bare "arg=" line.
    return "#!/bin/sh\n"
           "{\n"
           "  printf 'arg=%s\\n' \"$@\"\n"
           "  echo \"pid=$$\"\n"
           "  read -r stat < /proc/$$/stat; echo \"stat=$stat\"\n"
           "  for fd in /proc/$$/fd/*; do echo \"fd=$(/bin/readlink \"$fd\")\"; done\n"
           "} > '" +
           tmp +
           "'\n"
           "/bin/mv '" +
           tmp + "' '" + report.string() + "'\n" + extra;
}

// Fields of /proc/<pid>/stat after the command name: state ppid pgrp session tty_nr ...
std::vector<long> stat_fields(const std::string& report) {
    const auto line_start = report.find("stat=");
    // The command name stands in parentheses and may contain spaces, so splitting starts after it.
    // For example, "stat=42 (tool) S 1 42 42 0" gives the state S and the numbers {1, 42, 42, 0}.
    const auto close = report.find(") ", line_start);
    std::istringstream in(report.substr(close + 2));
    std::string state;
    in >> state;
    std::vector<long> out;
    long v;
    // A shorter line yields fewer than four numbers, so callers check the size before they index.
    for (int i = 0; i < 4 && in >> v; ++i) out.push_back(v);
    return out;
}

class Programs : public ::testing::Test {
protected:
    Programs() {
        fs::create_directories(bin);
        env.set("PATH", bin.string());
    }
    TempDir tmp;
    fs::path bin = tmp / "bin";
    ScopedEnv env;
};

TEST_F(Programs, FindsAnExecutableOnTheSearchPath) {
    const fs::path other = tmp / "other";
    fs::create_directories(other);
    write_executable(other / "tool", "#!/bin/sh\n");
    write_executable(bin / "tool", "#!/bin/sh\n");
    // The first entry does not exist and must simply be passed over. Both remaining folders hold a
    // "tool", so the result shows which one was searched first.
    env.set("PATH", (tmp / "missing").string() + ":" + bin.string() + ":" + other.string());
    EXPECT_EQ(platform::find_executable("tool"), bin / "tool") << "the first folder that has it wins";
    EXPECT_EQ(platform::find_executable("absent"), fs::path());
    // A full path is taken as it stands, without the search: here it gives the copy in `other`,
    // though the bare name finds the one in `bin`.
    EXPECT_EQ(platform::find_executable((other / "tool").string()), other / "tool");
    EXPECT_EQ(platform::find_executable(""), fs::path());
}

TEST_F(Programs, SkipsWhatCannotBeRun) {
    write_file(bin / "plain", "#!/bin/sh\n");
    // On a folder the execute bits only mean that it may be entered, so a check of permissions
    // alone would accept this one.
    fs::create_directories(bin / "folder");
    ::chmod((bin / "folder").c_str(), 0755);
    EXPECT_EQ(platform::find_executable("plain"), fs::path());
    EXPECT_EQ(platform::find_executable("folder"), fs::path());
}

TEST_F(Programs, NeverLooksInTheCurrentFolder) {
    write_executable(tmp / "tool", "#!/bin/sh\n");
    const fs::path before = fs::current_path();
    fs::current_path(tmp.path());
    // An empty PATH entry conventionally means the current folder, just as "." does, and the
    // current folder does hold a runnable "tool".
    env.set("PATH", ":.:" + bin.string());
    const fs::path found = platform::find_executable("tool");
    EXPECT_EQ(platform::find_executable("./tool"), fs::path());
    fs::current_path(before);
    EXPECT_EQ(found, fs::path());
}

TEST_F(Programs, StartsDetachedWithTheArgumentsAsGiven) {
    const fs::path report = tmp / "report";
    write_executable(bin / "tool", reporting_script(report));
    // A descriptor without close-on-exec must not reach the program.
    const int leaky = ::open((tmp / "leaky-marker").c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(leaky, 0);

    // The empty last argument must arrive as well, as a bare "arg=" line. The two touch commands
    // would leave files behind if a shell ever ran them.
    const std::vector<std::string> args = {"serve", "two words", "$(touch injected)", "; touch injected2", ""};
    platform::start_detached(bin / "tool", args);
    ::close(leaky);
    const std::string out = wait_for_file(report);

    EXPECT_NE(out.find("arg=serve\narg=two words\narg=$(touch injected)\narg=; touch injected2\narg=\n"),
              std::string::npos)
        << out;
    EXPECT_FALSE(fs::exists(tmp / "injected"));
    EXPECT_FALSE(fs::exists(bin / "injected2"));
    // The report gives the target of each open descriptor, so an inherited one would show up by
    // its file name.
    EXPECT_EQ(out.find("leaky-marker"), std::string::npos) << out;
    EXPECT_NE(out.find("fd=/dev/null"), std::string::npos) << out;

    const auto fields = stat_fields(out);
    ASSERT_EQ(fields.size(), 4u) << out;
    // The indexes follow stat_fields: 0 is the parent, 2 the session and 3 the terminal, where 0
    // stands for none.
    EXPECT_NE(fields[0], ::getpid()) << "adopted, not our child";
    EXPECT_NE(fields[2], ::getsid(0)) << "a session of its own";
    EXPECT_EQ(fields[3], 0) << "no controlling terminal";

    // Nothing is left for us to reap.
    int status = 0;
    EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST_F(Programs, ReturnsWithoutWaitingForTheProgram) {
    const fs::path report = tmp / "report";
    // exec keeps the process id, so the pid in the report is that of the sleep, and the kill below
    // ends it.
    write_executable(bin / "tool", reporting_script(report, "exec /bin/sleep 60\n"));
    const auto start = std::chrono::steady_clock::now();
    platform::start_detached(bin / "tool", {});
    // Taken before waiting for the report, so only the call itself is timed. The limit of 30
    // seconds is half of the sleep: a start that waited for the program would take at least 60.
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::string out = wait_for_file(report);
    const auto pid_at = out.find("pid=");
    ASSERT_NE(pid_at, std::string::npos) << out;
    const pid_t pid = std::stoi(out.substr(pid_at + 4));
    // Signal 0 delivers nothing and only tells whether the process exists.
    EXPECT_EQ(::kill(pid, 0), 0) << "still running after start_detached returned";
    ::kill(pid, SIGKILL);
    EXPECT_LT(s, 30.0);
}

TEST_F(Programs, ReportsAProgramThatCannotStart) {
    write_executable(bin / "broken", "#!/nonexistent/interpreter\n");
    try {
        platform::start_detached(bin / "broken", {"serve"});
        FAIL() << "no error";
    } catch (const std::system_error& e) {
        // The system reports ENOENT for the missing interpreter even though the script itself
        // exists, so the message has to name the program.
        EXPECT_EQ(e.code().value(), ENOENT) << e.what();
        EXPECT_NE(std::string(e.what()).find("broken"), std::string::npos) << e.what();
    }
    EXPECT_THROW(platform::start_detached(tmp / "missing", {}), std::system_error);
}

TEST_F(Programs, OpensWebAddressesWithTheDesktopOpener) {
    const fs::path report = tmp / "report";
    write_executable(bin / "xdg-open", reporting_script(report));
    platform::open_url("https://ollama.com/download");
    EXPECT_NE(wait_for_file(report).find("arg=https://ollama.com/download\n"), std::string::npos);
}

TEST_F(Programs, OpensOnlyWebAndMailAddresses) {
    const fs::path report = tmp / "report";
    write_executable(bin / "xdg-open", reporting_script(report));
    // Detached programs become our children while we are their subreaper,
    // and start_detached has let go of its middle process before it returns:
    // so having no child at all afterwards proves nothing was started.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    for (const std::string url : {"file:///etc/passwd", "/usr/bin/xterm", "--help", "javascript:alert(1)",
                                  "smb://host/share", "http://x\n--y", ""}) {
        EXPECT_THROW(platform::open_url(url), std::invalid_argument) << url;
    }
    int status = 0;
    const pid_t child = ::waitpid(-1, &status, WNOHANG);
    // Saved at once, because the prctl call that follows could change errno.
    const int wait_error = errno;
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    EXPECT_EQ(child, -1) << "a program was started";
    EXPECT_EQ(wait_error, ECHILD);
    EXPECT_NO_THROW(platform::check_openable_url("mailto:support@example.com"));
    EXPECT_NO_THROW(platform::check_openable_url("HTTP://EXAMPLE.COM"));
    EXPECT_FALSE(fs::exists(report));
}

TEST_F(Programs, OpeningWithoutAnOpenerIsAnError) {
    // The fixture writes no xdg-open, so the address passes the check and the lookup is what
    // fails, hence system_error and not invalid_argument.
    EXPECT_THROW(platform::open_url("https://ollama.com/download"), std::system_error);
}

TEST(OllamaInstallPath, IsWindowsOnly) {
    EXPECT_EQ(platform::ollama_install_path(), fs::path());
}

}  // namespace
