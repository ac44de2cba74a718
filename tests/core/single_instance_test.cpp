/*
 * Checks with real processes that two instances do not run side by side. A helper child takes the
 * lock and reports it, then the test process and the actual program try to start against it, and
 * finally the child is killed to see whether the lock comes free. The children get their folders
 * from user_env, which must agree with those that IsolatedUser gives the test process, or the two
 * sides would not meet at the same lock. Other tests cover lock paths that cannot be used and the
 * message shown to the user.
 */
#include "core/single_instance.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "core/paths.h"
#include "log_capture.h"
#include "support/test_support.h"

namespace fs = std::filesystem;
using namespace tellwise;
using namespace tellwise::test;

namespace {

// Environment for the child processes. The run folder decides where the lock file lies, so it must
// be the same one the test process sees; the tests that assert get_lock_file_path() confirm this
// before a child starts.
std::map<std::string, std::optional<std::string>> user_env(const TempDir& t) {
    return {{"APPDATA", (t / "appdata").string()},
            {"HOME", (t / "home").string()},
            {"XDG_RUNTIME_DIR", (t / "run").string()}};
}

TEST(SingleInstance, SecondInstanceIsRefusedUntilTheFirstDiesEvenByKill) {
    TempDir t;
    IsolatedUser user(t.path());
    const fs::path lock_path = t / "run/tellwise.lock";
    ASSERT_EQ(get_lock_file_path(), lock_path);

    ChildProcess first({helper_program("tw_probe").string(), "hold-lock"}, user_env(t));
    // Waits until the child really holds the lock. Without this the test process could get there
    // first and take the lock itself.
    ASSERT_TRUE(first.wait_for_output("LOCKED", std::chrono::seconds(20))) << first.output();

    {
        // Declared before the lock, so it is destroyed after it and still collects what the lock
        // logs on its way out. The block ends both before the third instance attaches a capture of
        // its own.
        ScopedLogCapture capture;
        SingleInstanceLock second;
        EXPECT_FALSE(second.acquire());
        EXPECT_TRUE(capture->contains("WARNING  | tellwise.single_instance  | Another Tellwise instance is already running"));
    }

    // The real program: message, status 1, and nothing else touched.
    ProcessResult r = run_process({helper_program("tellwise").string()}, user_env(t));
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.out.find("ERROR: Tellwise is already running!\nOnly one instance can run at a time.\n"
                         "Check your system tray for the existing instance.\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("Another Tellwise instance is already running - exiting"), std::string::npos);
    // The refused program must stop before it writes its settings into the data folder.
    EXPECT_FALSE(fs::exists(user.data_dir() / "settings.yaml"));

    // SIGKILL cannot be handled, so no cleanup code runs in the child and the lock has to vanish
    // with the process. The wait() that follows makes sure the process has ended before the third
    // attempt.
    first.kill_now(SIGKILL);
    first.wait();
    ScopedLogCapture capture;
    SingleInstanceLock third;
    EXPECT_TRUE(third.acquire());
    EXPECT_TRUE(third.held());
    EXPECT_TRUE(capture->contains("Single instance lock acquired: " + lock_path.string()));
    third.release();
    EXPECT_TRUE(capture->contains("Single instance lock released"));
}

TEST(SingleInstance, ABrokenLockFolderLetsTheProgramRunOnTheDataFolderLock) {
    TempDir t;
    IsolatedUser user(t.path());
    write_file(t / "not-a-folder", "");
    // Replaces part of the environment set up by IsolatedUser, so it has to come after it. With no
    // runtime folder the lock path depends on TMPDIR, which here names a plain file in which
    // nothing can be created.
    ScopedEnv env{{"XDG_RUNTIME_DIR", std::nullopt}, {"TMPDIR", (t / "not-a-folder").string()}};
    ScopedLogCapture capture;
    SingleInstanceLock lock;
    EXPECT_TRUE(lock.acquire());
    EXPECT_TRUE(lock.held()) << "through the second lock file";
    EXPECT_TRUE(capture->contains("ERROR    | tellwise.single_instance  | Failed to acquire single instance lock: "));
    EXPECT_TRUE(capture->contains("Single instance lock acquired: " + (user.data_dir() / "tellwise.lock").string()));
}

TEST(SingleInstance, WithNeitherLockUsableTheProgramStillRuns) {
    TempDir t;
    write_file(t / "file", "");
    ScopedLogCapture capture;
    // Both paths lead through "file", which is a plain file and not a folder, so neither the first
    // lock nor the second can be created.
    SingleInstanceLock lock(t / "file/tellwise.lock", t / "file/data/tellwise.lock");
    // A true result means that the program may run, not that it owns a lock; held() answers the
    // latter.
    EXPECT_TRUE(lock.acquire());
    EXPECT_FALSE(lock.held());
    EXPECT_TRUE(capture->contains("Failed to acquire single instance lock: "));
}

// A lock path that cannot be used as a lock file, made before either
// instance starts.
struct BrokenLockCase {
    std::string name;
    // A plain function pointer, which the lambdas in the table convert to because they capture
    // nothing.
    void (*make)(const fs::path& lock_path);
    bool needs_root;
};
TELLWISE_PRINT_ROW_BY_NAME(BrokenLockCase)

class BrokenLockPath : public ::testing::TestWithParam<BrokenLockCase> {};

TEST_P(BrokenLockPath, NeverLetsTwoInstancesRun) {
    if (GetParam().needs_root && ::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
    TempDir t;
    IsolatedUser user(t.path());
    const fs::path lock_path = t / "run/tellwise.lock";
    ASSERT_EQ(get_lock_file_path(), lock_path);
    fs::create_directories(lock_path.parent_path());
    // Runs before the child starts, so both instances find the same unusable path and have to meet
    // somewhere else.
    GetParam().make(lock_path);

    ChildProcess first({helper_program("tw_probe").string(), "hold-lock"}, user_env(t));
    ASSERT_TRUE(first.wait_for_output("LOCKED", std::chrono::seconds(20))) << first.output();
    {
        ScopedLogCapture capture;
        SingleInstanceLock second;
        EXPECT_FALSE(second.acquire());
        EXPECT_TRUE(capture->contains("Another Tellwise instance is already running"));
    }
    // The real program refuses too, with the usual message and status.
    ProcessResult r = run_process({helper_program("tellwise").string()}, user_env(t));
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("ERROR: Tellwise is already running!\n"), std::string::npos) << r.out << r.err;
    EXPECT_FALSE(fs::exists(user.data_dir() / "settings.yaml"));

    first.kill_now(SIGKILL);
    first.wait();
    SingleInstanceLock third;
    EXPECT_TRUE(third.acquire());
    EXPECT_TRUE(third.held()) << "a dead instance leaves nothing behind";
}

INSTANTIATE_TEST_SUITE_P(
    Paths, BrokenLockPath,
    ::testing::Values(
        BrokenLockCase{"a_folder", [](const fs::path& p) { fs::create_directories(p / "inside"); }, false},
        BrokenLockCase{"a_link", [](const fs::path& p) { fs::create_symlink(p.parent_path() / "elsewhere", p); },
                       false},
        BrokenLockCase{"another_users_file",
                       [](const fs::path& p) {
                           write_file(p, "");
                           // ASSERT_EQ leaves the enclosing function with a plain return, so this
                           // lambda must return void.
                           ASSERT_EQ(::chown(p.c_str(), 54321, 54321), 0);
                       },
                       true}),
    [](const auto& info) { return info.param.name; });

TEST(SingleInstance, AnInstanceOnAGoodLockStillSeesOneThatFoundItBroken) {
    TempDir t;
    IsolatedUser user(t.path());
    const fs::path lock_path = t / "run/tellwise.lock";
    ChildProcess first({helper_program("tw_probe").string(), "hold-lock"}, user_env(t));
    ASSERT_TRUE(first.wait_for_output("LOCKED", std::chrono::seconds(20))) << first.output();
    // The lock file is replaced by a folder while the first one runs.
    fs::remove(lock_path);
    // The first instance keeps its lock on a file that no longer has a name, so the second cannot
    // meet it through this path. The refusal must come from another lock that the first one also
    // holds.
    fs::create_directories(lock_path);
    SingleInstanceLock second;
    EXPECT_FALSE(second.acquire());
}

TEST(SingleInstance, AlreadyRunningMessageUsesThePresenterWhenItCanShowOne) {
    set_already_running_presenter([] { return true; });
    testing::internal::CaptureStdout();
    show_already_running_dialog();
    // A presenter that returns true has dealt with the message, so nothing may be printed as well.
    // Each capture is read before the next one starts, because the test library allows one at a
    // time.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    set_already_running_presenter([] { return false; });  // no window possible
    testing::internal::CaptureStdout();
    show_already_running_dialog();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "ERROR: Tellwise is already running!\nOnly one instance can run at a time.\n"
              "Check your system tray for the existing instance.\n");
    // The presenter is shared by the whole process, so it is removed again for the tests that
    // follow.
    set_already_running_presenter(nullptr);
}

}  // namespace
