/*
 * Checks crash reporting from the outside: a helper process dies in a chosen way, and its signal,
 * report file, standard output and logs are compared with the expected row. A real crash would
 * take the test process with it, so those cases run in a child whose data folder is redirected
 * through APPDATA. The Qt message, installer hook and exception description tests need no crash
 * and call the functions directly, with ScopedLogCapture collecting log lines where they matter.
 */
#include "core/crash_handler.h"

#include <gtest/gtest.h>

#include <csignal>
#include <regex>

#include "log_capture.h"
#include "support/test_support.h"

namespace fs = std::filesystem;
using namespace tellwise;
using namespace tellwise::test;

namespace {

// One way for the helper to die. mode is its command-line argument; the fields after it are what
// the parent must observe.
struct CrashCase {
    const char* name;
    const char* mode;
    int signal;
    std::string exception_line;
    // Compared as a prefix, so the empty string of the int row accepts whatever follows the label.
    std::string message_prefix;
    std::string frame;  // a function the trace must name
};
TELLWISE_PRINT_ROW_BY_NAME(CrashCase)

class CrashReport : public ::testing::TestWithParam<CrashCase> {};

TEST_P(CrashReport, IsWrittenLoggedAndAnnounced) {
    const CrashCase& c = GetParam();
    TempDir t;
    const fs::path data = t / "appdata/Bravik/Tellwise";
    ProcessResult r = run_process({helper_program("tw_probe").string(), c.mode},
                                  {{"APPDATA", (t / "appdata").string()}, {"HOME", (t / "home").string()}});
    EXPECT_EQ(r.term_signal, c.signal) << "exit " << r.exit_code << "\n" << r.out << r.err;

    std::vector<fs::path> reports;
    // The iterator throws when crash_dumps does not exist, so a run without a report fails here
    // already.
    for (const auto& e : fs::directory_iterator(data / "crash_dumps")) reports.push_back(e.path());
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_TRUE(std::regex_match(reports[0].filename().string(), std::regex(R"(crash_\d{8}_\d{6}\.log)")))
        << reports[0];

    const auto lines = split_lines(read_file(reports[0]));
    ASSERT_GT(lines.size(), 16u);
    const std::string eq(70, '='), dash(70, '-');
    EXPECT_EQ(lines[0], eq);
    EXPECT_EQ(lines[1], "TELLWISE CRASH REPORT");
    EXPECT_EQ(lines[2], eq);
    EXPECT_EQ(lines[3], "");
    EXPECT_TRUE(std::regex_match(lines[4], std::regex(R"(Time:      \d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{6})")))
        << lines[4];
    // rfind from position 0 can match only at the very start, so a result of 0 means the line
    // begins with this text. The compiler version after it is left open.
    EXPECT_EQ(lines[5].rfind("Runtime:   GCC ", 0), 0u) << lines[5];
    EXPECT_EQ(lines[6], "Platform:  linux");
    EXPECT_EQ(lines[7], c.exception_line);
    EXPECT_EQ(lines[8].rfind("Message:   " + c.message_prefix, 0), 0u) << lines[8];
    EXPECT_EQ(lines[9], "");
    EXPECT_EQ(lines[10], dash);
    EXPECT_EQ(lines[11], "FULL TRACEBACK:");
    EXPECT_EQ(lines[12], dash);
    EXPECT_EQ(lines[13], "");
    EXPECT_EQ(lines[lines.size() - 1], eq);
    EXPECT_EQ(lines[lines.size() - 2], "");
    const std::string report = read_file(reports[0]);
    EXPECT_NE(report.find(c.frame), std::string::npos) << "trace does not name " << c.frame << ":\n" << report;
    EXPECT_NE(report.find("probe_main.cpp:"), std::string::npos) << "trace has no source lines:\n" << report;

    EXPECT_NE(r.out.find("\n*** CRASH DUMP SAVED: " + reports[0].string() + " ***\n"), std::string::npos) << r.out;
    // Both files must hold the whole story: the record is CRITICAL, so it also passes the
    // threshold of the error log.
    for (const char* log : {"logs/tellwise.log", "logs/errors.log"}) {
        const std::string text = read_file(data / log);
        EXPECT_NE(text.find("| CRITICAL | tellwise.CRASH            | UNHANDLED EXCEPTION - APPLICATION CRASHED!"),
                  std::string::npos)
            << log << ":\n" << text;
        // Cuts the 11 characters of "Exception: ", so the row "Exception: int" becomes "int" and
        // the log must say "Exception Type: int".
        EXPECT_NE(text.find("Exception Type: " + c.exception_line.substr(11)), std::string::npos) << log;
        EXPECT_NE(text.find("Full Traceback:\n"), std::string::npos) << log;
        EXPECT_NE(text.find(c.frame), std::string::npos) << log;
        EXPECT_NE(text.find("Crash dump saved: " + reports[0].string()), std::string::npos) << log;
    }
}

// An uncaught exception ends in std::terminate, hence SIGABRT for both throwing rows. The fault
// row must still die of SIGSEGV: writing the report may not turn the crash into a normal exit or
// another signal.
INSTANTIATE_TEST_SUITE_P(
    Modes, CrashReport,
    ::testing::Values(
        CrashCase{"uncaught_std_exception", "throw", SIGABRT, "Exception: std::runtime_error",
                  "probe failure: the widget exploded", "probe_throw_from_deep_inside"},
        CrashCase{"uncaught_non_std_exception", "throw-int", SIGABRT, "Exception: int", "", "main"},
        CrashCase{"segmentation_fault", "segv", SIGSEGV, "Exception: SIGSEGV", "Segmentation fault",
                  "probe_fault_here"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ThreadGuard, AnErrorInABackgroundThreadEndsOnlyThatThread) {
    TempDir t;
    ProcessResult r = run_process({helper_program("tw_probe").string(), "thread-escape"},
                                  {{"APPDATA", (t / "appdata").string()}});
    // An exception that leaves a std::thread function normally terminates the whole process. Exit
    // code 0 together with MAIN ALIVE shows that it was stopped at the thread's edge and only
    // reported on standard error.
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("MAIN ALIVE"), std::string::npos);
    EXPECT_NE(r.err.find("Exception in thread worker-1:\nstd::logic_error: worker broke"), std::string::npos) << r.err;
    // A missing folder and an empty one both count as no report. The exists test comes first
    // because is_empty throws on a path that is not there.
    EXPECT_FALSE(fs::exists(t / "appdata/Bravik/Tellwise/crash_dumps") &&
                 !fs::is_empty(t / "appdata/Bravik/Tellwise/crash_dumps"));
}

// One message as Qt would hand it over. file may be null or empty, which both stand for an unknown
// location; the line is 17 in every row.
struct QtCase {
    const char* name;
    QtMessageKind kind;
    const char* file;
    std::string expected;  // level, logger and message as they appear
};
TELLWISE_PRINT_ROW_BY_NAME(QtCase)

class QtMessages : public ::testing::TestWithParam<QtCase> {};

TEST_P(QtMessages, AreLoggedWithTheirLevelAndPrefix) {
    ScopedLogCapture capture;
    log_qt_message(GetParam().kind, "paint failed", GetParam().file, 17);
    // One message must give one line, and the check also protects the index below.
    ASSERT_EQ(capture->lines().size(), 1u);
    EXPECT_NE(capture->lines()[0].find(GetParam().expected), std::string::npos) << capture->lines()[0];
}

// From WARNING up, the expected text runs on into the opening bracket of the log's own source
// suffix, which proves that the Qt location comes before it. With an empty file name the location
// disappears but its space stays, hence the two spaces in the fatal row.
INSTANTIATE_TEST_SUITE_P(
    Kinds, QtMessages,
    ::testing::Values(
        QtCase{"debug", QtMessageKind::DEBUG, "w.cpp", "DEBUG    | tellwise.qt               | Qt: paint failed"},
        QtCase{"info", QtMessageKind::INFO, nullptr, "INFO     | tellwise.qt               | Qt: paint failed"},
        QtCase{"warning_with_location", QtMessageKind::WARNING, "w.cpp",
               "WARNING  | tellwise.qt               | Qt: paint failed [w.cpp:17] ["},
        QtCase{"critical", QtMessageKind::CRITICAL, "w.cpp",
               "ERROR    | tellwise.qt               | Qt CRITICAL: paint failed [w.cpp:17] ["},
        QtCase{"fatal_without_location", QtMessageKind::FATAL, "",
               "CRITICAL | tellwise.qt               | Qt FATAL: paint failed  ["}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ToolkitHook, RunsInsideInstallAndIsAnnounced) {
    TempDir t;
    IsolatedUser user(t.path());
    ScopedLogCapture capture;
    int calls = 0;
    set_toolkit_message_handler_installer([&] {
        ++calls;
        return true;
    });
    install_crash_handler();
    install_crash_handler();  // again: harmless
    // The hook captures the local counter by reference, so it is removed before the counter goes
    // out of scope.
    set_toolkit_message_handler_installer(nullptr);
    // The hook runs on each install, not only on the first.
    EXPECT_EQ(calls, 2);
    EXPECT_TRUE(capture->contains("Crash handler installed - all crashes will be logged"));
    EXPECT_TRUE(capture->contains("Qt message handler installed"));
}

TEST(DescribeException, NamesTypeAndMessage) {
    auto d = describe_exception(std::make_exception_ptr(std::out_of_range("index 7")));
    EXPECT_EQ(d.type_name, "std::out_of_range");
    EXPECT_EQ(d.message, "index 7");
    // A double is no std::exception and carries no text, so only the type name is checked.
    d = describe_exception(std::make_exception_ptr(3.5));
    EXPECT_EQ(d.type_name, "double");
}

}  // namespace
