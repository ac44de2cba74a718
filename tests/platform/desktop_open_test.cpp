/*
 * Runs platform::open_url and platform::open_folder against a fake xdg-open, a shell script that
 * writes the arguments it received to a report file. The fixture makes a temporary folder the
 * whole PATH, so the code under test finds this script or nothing. Tests of accepted input wait
 * for the report and compare it as a whole. Tests of refused input check the error text, then that
 * no child process exists and no report was written.
 */
#include "platform/desktop_open.h"

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <cerrno>
#include <functional>

#include "support/test_support.h"

using namespace tellwise;
using namespace tellwise::test;
namespace fs = std::filesystem;

namespace {

// Arguments a shell would split, quote, expand or run, if one ever saw them.
const std::string HOSTILE = "a b \"q\" 'p' $(touch PWNED) `touch PWNED2`; touch PWNED3 & $HOME *";

// An xdg-open that writes each argument it got on a line of its own (with
// its count first), then renames the report into place so it is never read
// half-written.
std::string recording_opener(const fs::path& report) {
    const std::string tmp = report.string() + ".tmp";
    // The script inherits the reduced PATH, so mv needs its full path, while echo and printf are
    // built into the shell. Called with the single argument x, it reports "argc=1" and then
    // "arg=x".
    return "#!/bin/sh\n"
           "{ echo \"argc=$#\"; for a in \"$@\"; do printf 'arg=%s\\n' \"$a\"; done; } > '" +
           tmp + "'\n/bin/mv '" + tmp + "' '" + report.string() + "'\n";
}

class DesktopOpen : public ::testing::Test {
protected:
    DesktopOpen() {
        fs::create_directories(bin);
        // Only our stand-in opener can be found, and it records into `report`.
        env.set("PATH", bin.string());
        write_executable(bin / "xdg-open", recording_opener(report));
    }

    // Nothing was started (no child process at all).
    void expect_nothing_started() {
        int status = 0;
        errno = 0;
        // With WNOHANG, 0 would mean a child is still running and a positive value would be one
        // that has exited. Only -1 with ECHILD means there is no child, and errno is zeroed first
        // so that an old ECHILD cannot pass the check.
        EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1) << "a program was started";
        EXPECT_EQ(errno, ECHILD);
    }

    // Must stay the first member: bin and report are built from it, and members are initialized in
    // the order they are declared.
    TempDir tmp;
    fs::path bin = tmp / "bin";
    fs::path report = tmp / "report";
    ScopedEnv env;
};

TEST_F(DesktopOpen, HandsAnAddressOverAsOneUnexpandedArgument) {
    std::string error;
    const std::string url = "https://example.com/search?q=" + HOSTILE;
    ASSERT_TRUE(platform::open_url(url, error)) << error;
    EXPECT_EQ(wait_for_file(report), "argc=1\narg=" + url + "\n");
    // The touch commands use relative names, so if a shell ran them in the inherited working
    // folder, their files would appear here.
    for (const char* f : {"PWNED", "PWNED2", "PWNED3"}) EXPECT_FALSE(fs::exists(fs::current_path() / f)) << f;
}

TEST_F(DesktopOpen, AcceptsWebAndMailAddressesInAnyCase) {
    for (const std::string url : {"http://example.com", "HTTPS://EXAMPLE.COM/x", "MailTo:someone@example.com"}) {
        std::string error;
        ASSERT_TRUE(platform::open_url(url, error)) << url << ": " << error;
        EXPECT_EQ(wait_for_file(report), "argc=1\narg=" + url + "\n") << url;
        // Otherwise the next round's wait could end at once on this round's report.
        fs::remove(report);
    }
}

TEST_F(DesktopOpen, RefusesEveryOtherAddressWithoutStartingAnything) {
    struct Row {
        const char* name;
        std::string url;
    };
    // The nul row gives its length because a plain literal would stop before the NUL and leave an
    // acceptable address: 20 characters plus the NUL make 21.
    const Row rows[] = {
        {"file", "file:///etc/passwd"},
        {"javascript", "javascript:alert(1)"},
        {"javascript_upper", "JAVASCRIPT:alert(1)"},
        {"empty", ""},
        {"option", "-e touch PWNED"},
        {"long_option", "--help"},
        {"bare_path", "/usr/bin/xterm"},
        {"other_scheme", "smb://host/share"},
        {"scheme_without_slashes", "http:example.com"},
        {"scheme_inside", " https://example.com"},
        {"newline", "https://example.com/\n--help"},
        {"nul", std::string("https://example.com/\0x", 21)},
        {"escape", "https://example.com/\x1b[2J"},
        {"delete", "https://example.com/\x7f"},
    };
    // A detached program is normally adopted by init and would escape waitpid. As subreaper this
    // process adopts it instead, so the check below sees it.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    for (const Row& r : rows) {
        std::string error;
        EXPECT_FALSE(platform::open_url(r.url, error)) << r.name;
        EXPECT_NE(error.find("Not a web or mail address"), std::string::npos) << r.name << ": " << error;
    }
    // A missing report alone would prove little, since an opener just started might not have
    // written it yet.
    expect_nothing_started();
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    EXPECT_FALSE(fs::exists(report));
}

TEST_F(DesktopOpen, OpensAFolderByItsAbsolutePathAsOneArgument) {
    // HOSTILE contains no slash, so it names one folder and not a nested path.
    const fs::path folder = tmp / HOSTILE;
    fs::create_directories(folder);
    std::string error;
    ASSERT_TRUE(platform::open_folder(folder, error)) << error;
    // The opener runs as init's child, and the process that started it has
    // been waited for: nothing of ours is left to reap or to become a zombie.
    int status = 0;
    errno = 0;
    EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    EXPECT_EQ(wait_for_file(report), "argc=1\narg=" + folder.string() + "\n");
}

TEST_F(DesktopOpen, AFolderNamedLikeAnOptionArrivesAsAPath) {
    const fs::path folder = tmp / "--help";
    fs::create_directories(folder);
    const fs::path before = fs::current_path();
    fs::current_path(tmp.path());
    std::string error;
    const bool ok = platform::open_folder("--help", error);
    // Restored before the ASSERT, which returns from the test on failure and would leave later
    // tests running inside a temporary folder.
    fs::current_path(before);
    ASSERT_TRUE(ok) << error;
    // The working folder is reported with symbolic links resolved, so the expected path is
    // resolved too, in case the temporary folder is reached through a link.
    EXPECT_EQ(wait_for_file(report), "argc=1\narg=" + fs::canonical(folder).string() + "\n");
}

TEST_F(DesktopOpen, RefusesWhatIsNotAnExistingFolder) {
    write_file(tmp / "notes.txt", "x");
    // Nothing named "gone" is ever created, so the link exists while its target does not.
    fs::create_symlink(tmp / "gone", tmp / "dangling");
    struct Row {
        const char* name;
        fs::path path;
    };
    const Row rows[] = {{"missing", tmp / "missing"},
                        {"file", tmp / "notes.txt"},
                        {"dangling_link", tmp / "dangling"},
                        {"empty", fs::path()}};
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    for (const Row& r : rows) {
        std::string error;
        EXPECT_FALSE(platform::open_folder(r.path, error)) << r.name;
        // The path must appear in quotes, so for the empty row the message has to end in a bare
        // pair of quotes.
        EXPECT_NE(error.find("Not an existing folder: '" + r.path.string() + "'"), std::string::npos)
            << r.name << ": " << error;
    }
    expect_nothing_started();
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    EXPECT_FALSE(fs::exists(report));
}

TEST_F(DesktopOpen, SaysSoWhenThereIsNoOpener) {
    // PATH still names only this folder, so an xdg-open installed on the machine is not found
    // either.
    fs::remove(bin / "xdg-open");
    std::string error;
    EXPECT_FALSE(platform::open_folder(tmp.path(), error));
    EXPECT_NE(error.find("xdg-open is not installed"), std::string::npos) << error;
    EXPECT_NE(error.find(tmp.path().string()), std::string::npos) << error;
    // Keeps the first call's message from satisfying the check on the second.
    error.clear();
    EXPECT_FALSE(platform::open_url("https://example.com", error));
    EXPECT_NE(error.find("xdg-open is not installed"), std::string::npos) << error;
}

TEST_F(DesktopOpen, SaysSoWhenTheOpenerCannotStart) {
    // The file exists and is executable, so looking it up succeeds. The failure comes only when
    // the system tries to run it and its interpreter is missing.
    write_executable(bin / "xdg-open", "#!/nonexistent/interpreter\n");
    std::string error;
    EXPECT_FALSE(platform::open_folder(tmp.path(), error));
    EXPECT_NE(error.find("cannot start"), std::string::npos) << error;
    EXPECT_NE(error.find("xdg-open"), std::string::npos) << error;
}

}  // namespace
