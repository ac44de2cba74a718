/*
 * Covers logging from one formatted line up to the set-up of a whole process. Layout, logger names
 * and level filters are checked directly, and RotatingFileSink gets tiny limits so that a few
 * writes make it rotate. The set-up tests run tw_probe in a child, because set-up changes
 * process-wide state, and then compare its console output with the log files it left. Time stamps
 * differ from run to run, so after_time checks their shape and cuts them off before lines are
 * compared.
 */
#include "core/logging_config.h"

#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "log_capture.h"
#include "support/test_support.h"

namespace fs = std::filesystem;
using namespace tellwise;
using namespace tellwise::test;

namespace {

// "2026-12-15 08:18:09 | " then the rest.
const std::regex LINE_START(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} \| )");

// The cut is 19 characters of date and time plus the 3 of " | ", 22 in all. A wrong stamp is
// recorded as a failure but does not stop the test, and substr throws if the line is shorter than
// 22.
std::string after_time(const std::string& line) {
    EXPECT_TRUE(std::regex_search(line, LINE_START)) << line;
    return line.substr(22);
}

struct FormatCase {
    const char* name;
    LogLevel level;
    std::string logger;
    // {SRC} marks the place of the source suffix, whose line number is filled in when the test
    // runs.
    std::string expected;  // after the time
};
TELLWISE_PRINT_ROW_BY_NAME(FormatCase)

class LogLineFormat : public ::testing::TestWithParam<FormatCase> {};

TEST_P(LogLineFormat, MatchesLayout) {
    const auto& c = GetParam();
    LogRecord r;
    r.logger = c.logger;
    r.level = c.level;
    r.message = "hello";
    // Taken here and reused for the expected suffix below, so moving this code does not break the
    // test.
    r.where = std::source_location::current();
    r.time = std::time(nullptr);
    std::string expected = c.expected;
    // Replaces the 5 characters of {SRC}. Rows without the mark stay as they are, so an unwanted
    // suffix on an INFO or DEBUG line would fail the comparison.
    if (auto p = expected.find("{SRC}"); p != std::string::npos)
        expected.replace(p, 5, "[logging_test.cpp:" + std::to_string(r.where.line()) + "]");
    EXPECT_EQ(after_time(format_log_line(r)), expected);
}

// Levels are padded to 8 columns and logger names to 25: "tellwise.ui" has 11 characters and gets
// 14 spaces before the separator. The 30-character name exceeds the column and pushes the rest to
// the right instead of being cut.
INSTANTIATE_TEST_SUITE_P(
    Cases, LogLineFormat,
    ::testing::Values(
        FormatCase{"info_pads_level_and_name", LogLevel::INFO, "tellwise.ui",
                   "INFO     | tellwise.ui               | hello"},
        FormatCase{"debug", LogLevel::DEBUG, "tellwise.vad", "DEBUG    | tellwise.vad              | hello"},
        FormatCase{"warning_gets_source", LogLevel::WARNING, "tellwise.ui",
                   "WARNING  | tellwise.ui               | hello {SRC}"},
        FormatCase{"error_gets_source", LogLevel::ERROR, "tellwise.ui",
                   "ERROR    | tellwise.ui               | hello {SRC}"},
        FormatCase{"critical_gets_source", LogLevel::CRITICAL, "tellwise.ui",
                   "CRITICAL | tellwise.ui               | hello {SRC}"},
        FormatCase{"ten_chars_padded_to_25", LogLevel::INFO, "tellwise.x",
                   "INFO     | tellwise.x                | hello"},
        FormatCase{"thirty_chars_written_whole", LogLevel::INFO, "tellwise.abcdefghijklmnopqrstu",
                   "INFO     | tellwise.abcdefghijklmnopqrstu | hello"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GetLogger, PrefixIsAddedOnceAndNamesAreShared) {
    Logger& a = get_logger("ui.splash");
    Logger& b = get_logger("tellwise.ui.splash");
    // Comparing addresses shows that both spellings lead to one logger, so a level set through one
    // name holds for the other.
    EXPECT_EQ(&a, &b);
    EXPECT_EQ(a.name(), "tellwise.ui.splash");
    EXPECT_EQ(get_logger("tellwise").name(), "tellwise");
}

TEST(Logger, LevelsFilterAndSinksSelectByLevel) {
    ScopedLogCapture all;
    auto errors_only = std::make_shared<LogCapture>(LogLevel::ERROR);
    // Needs no removal of its own, since the destructor of the scoped capture clears all sinks.
    log_system().add_sink(errors_only);
    Logger& log = get_logger("tests.levels");
    // Two filters act in turn: the logger drops the debug line before any sink sees it, then each
    // sink applies its own level, so errors_only receives one line out of three.
    log.set_level(LogLevel::INFO);
    log.debug("dropped by the logger");
    log.info("kept");
    log.error("an error");
    // Loggers are shared by name and outlive the test, so the level set above is taken off again.
    log.set_level(LogLevel::NOTSET);
    EXPECT_FALSE(all->contains("dropped by the logger"));
    EXPECT_TRUE(all->contains("kept"));
    ASSERT_EQ(errors_only->lines().size(), 1u);
    EXPECT_NE(errors_only->lines()[0].find("an error"), std::string::npos);
}

// --- rotation ---------------------------------------------------------------

TEST(RotatingFileSink, RotatesBeforeALineWouldReachTheLimit) {
    TempDir t;
    const fs::path p = t / "app.log";
    write_file(p, std::string(900, 'a'));  // 100 bytes short of 1000
    {
        RotatingFileSink sink(p, 1000, 3, LogLevel::DEBUG);
        sink.write(std::string(99, 'b'));  // 99 + '\n' = 100: reaches the limit
    }
    // 900 + 100 is not below 1000, so the old content moves away first, untouched, and the new
    // line starts a fresh file. The size already on disk when the sink opened has to be counted
    // for this.
    EXPECT_EQ(read_file(t / "app.log.1"), std::string(900, 'a'));
    EXPECT_EQ(read_file(p), std::string(99, 'b') + "\n");
}

TEST(RotatingFileSink, ALineThatStaysBelowTheLimitDoesNotRotate) {
    TempDir t;
    const fs::path p = t / "app.log";
    write_file(p, std::string(900, 'a'));
    {
        RotatingFileSink sink(p, 1000, 3, LogLevel::DEBUG);
        sink.write(std::string(98, 'b'));  // 99 bytes: 999 < 1000
    }
    EXPECT_FALSE(fs::exists(t / "app.log.1"));
    EXPECT_EQ(fs::file_size(p), 999u);
}

TEST(RotatingFileSink, KeepsThreeCopiesAndDropsTheOldest) {
    TempDir t;
    const fs::path p = t / "app.log";
    RotatingFileSink sink(p, 50, 3, LogLevel::DEBUG);
    // Each line takes 40 bytes with its newline, and 40 + 40 is over 50, so every write after the
    // first rotates. Four rotations push a out past the third copy and leave e in the live file.
    for (char c : std::string("abcde")) sink.write(std::string(39, c));  // each line fills a file
    // The sink is still open here, so a write must have reached the file by the time it returns.
    EXPECT_EQ(read_file(p), std::string(39, 'e') + "\n");
    EXPECT_EQ(read_file(t / "app.log.1"), std::string(39, 'd') + "\n");
    EXPECT_EQ(read_file(t / "app.log.2"), std::string(39, 'c') + "\n");
    EXPECT_EQ(read_file(t / "app.log.3"), std::string(39, 'b') + "\n");
    EXPECT_FALSE(fs::exists(t / "app.log.4"));
}

TEST(RotatingFileSink, OverlongLineInAnEmptyFileIsWrittenWithoutRotating) {
    TempDir t;
    const fs::path p = t / "app.log";
    RotatingFileSink sink(p, 10, 3, LogLevel::DEBUG);
    // 41 bytes exceed the limit of 10, but the file is empty: rotating would only produce an empty
    // copy and the line would fit no better.
    sink.write(std::string(40, 'x'));
    EXPECT_FALSE(fs::exists(t / "app.log.1"));
    EXPECT_EQ(fs::file_size(p), 41u);
}

TEST(RotatingFileSink, LinesFromManyThreadsStayWholeAcrossRotations) {
    TempDir t;
    const fs::path p = t / "app.log";
    auto sink = std::make_shared<RotatingFileSink>(p, 20000, 3, LogLevel::DEBUG);
    std::vector<std::thread> threads;
    for (int k = 0; k < 4; ++k) {
        threads.emplace_back([&, k] {
            // A line is 66 bytes with its newline, so 303 lines make 19998 bytes and one more
            // would cross the limit. The 1200 lines therefore fill three files and part of a
            // fourth, and all four names read below exist.
            for (int i = 0; i < 300; ++i) sink->write("T" + std::to_string(k) + std::string(60, char('a' + k)) + "END");
        });
    }
    for (auto& th : threads) th.join();
    // The threads captured the pointer by reference, so this is the last owner: the reset destroys
    // the sink before the files are read.
    sink.reset();
    // A line broken by another thread would mix letters or have the wrong length, and then fails
    // the full match.
    const std::regex whole(R"(T([0-3])(a{60}|b{60}|c{60}|d{60})END)");
    std::size_t lines = 0;
    for (const char* name : {"app.log", "app.log.1", "app.log.2", "app.log.3"}) {
        for (const auto& line : split_lines(read_file(t / name))) {
            ++lines;
            ASSERT_TRUE(std::regex_match(line, whole)) << "torn line in " << name << ": " << line;
        }
        EXPECT_LE(fs::file_size(t / name), 20000u);
    }
    EXPECT_GT(lines, 0u);
}

TEST(RotatingFileSink, UnopenablePathThrowsWithTheOsText) {
    TempDir t;
    // A directory in the place of the file makes the open fail, and the constructor must report it
    // at once rather than at the first write.
    fs::create_directories(t / "app.log");
    try {
        RotatingFileSink sink(t / "app.log", 100, 3, LogLevel::DEBUG);
        FAIL() << "expected an error";
    } catch (const std::system_error& e) {
        EXPECT_NE(std::string(e.what()).find("Is a directory"), std::string::npos) << e.what();
    }
}

// --- the process-wide set-up, in a child process ------------------------------

struct ProbeRun {
    ProcessResult result;
    fs::path logs;
};

// Runs the helper with its data and home folders inside t. The returned logs path points into that
// folder, so t has to outlive the use of the result.
ProbeRun run_logging_probe(const TempDir& t) {
    ProbeRun run;
    run.logs = t / "appdata/Bravik/Tellwise/logs";
    run.result = run_process({helper_program("tw_probe").string(), "logging"},
                             {{"APPDATA", (t / "appdata").string()}, {"HOME", (t / "home").string()}});
    return run;
}

// Returns the rest of the line after the key: "WARNING_LINE=57\n" gives "57". On the last line
// without a newline the count becomes huge and substr clips it to the end. A missing key gives
// "?", which shows up plainly in the failed comparison.
std::string value_after(const std::string& text, const std::string& key) {
    auto p = text.find(key);
    if (p == std::string::npos) return "?";
    p += key.size();
    return text.substr(p, text.find('\n', p) - p);
}

// Callers mostly use the size of the result, so a line written twice counts as two.
std::vector<std::string> lines_with(const std::string& text, const std::string& needle) {
    std::vector<std::string> out;
    for (const auto& l : split_lines(text))
        if (l.find(needle) != std::string::npos) out.push_back(l);
    return out;
}

TEST(SetupLogging, OneSetOfOutputsEachLineOnceSourceSuffixOnce) {
    TempDir t;
    ProbeRun run = run_logging_probe(t);
    ASSERT_EQ(run.result.exit_code, 0) << run.result.err;
    const std::string console = run.result.out;
    const std::string main_log = read_file(run.logs / "tellwise.log");
    const std::string errors = read_file(run.logs / "errors.log");
    for (auto dir : {"logs", "crash_dumps", "recordings_backup"})
        EXPECT_TRUE(fs::is_directory(t / "appdata/Bravik/Tellwise" / dir)) << dir;

    // Console: INFO and above, each line exactly once despite two set-up calls.
    EXPECT_TRUE(lines_with(console, "debug line").empty());
    ASSERT_EQ(lines_with(console, "info line").size(), 1u);
    auto warnings = lines_with(console, "warning line");
    ASSERT_EQ(warnings.size(), 1u);
    // The helper prints the line numbers of its own log calls, so the expected suffixes follow
    // when its source is edited.
    const std::string warning_src = "[probe_main.cpp:" + value_after(console, "WARNING_LINE=") + "]";
    const std::string error_src = "[probe_main.cpp:" + value_after(console, "ERROR_LINE=") + "]";
    EXPECT_EQ(after_time(warnings[0]), "WARNING  | tellwise.probe.component  | warning line " + warning_src);
    // Main log (development build): DEBUG and above.
    EXPECT_EQ(lines_with(main_log, "debug line").size(), 1u);
    auto main_warnings = lines_with(main_log, "warning line");
    ASSERT_EQ(main_warnings.size(), 1u);
    // Console and main log must agree on everything after the time.
    EXPECT_EQ(after_time(main_warnings[0]), after_time(warnings[0]));
    // The error carries its suffix once in all three outputs.
    for (const std::string* out : {&console, &main_log, &errors}) {
        auto e = lines_with(*out, "error line");
        ASSERT_EQ(e.size(), 1u);
        // The whole rest of the line is compared, so a suffix added once per output would be
        // caught.
        EXPECT_EQ(after_time(e[0]), "ERROR    | tellwise.probe.component  | error line " + error_src);
    }
    // Error log: ERROR and above only.
    EXPECT_TRUE(lines_with(errors, "warning line").empty());
    EXPECT_TRUE(lines_with(errors, "info line").empty());
    // A name longer than 25 columns is not cut.
    EXPECT_EQ(lines_with(console, "| tellwise.a_name_of_thirty_characters | long name").size(), 1u);

    // The banner, once.
    ASSERT_EQ(lines_with(console, "TELLWISE STARTING - DEVELOPMENT MODE").size(), 1u);
    // The console stays at INFO although the file takes DEBUG, which matches the filtering checked
    // above.
    EXPECT_EQ(lines_with(console, "Log level:   DEBUG (file), INFO (console)").size(), 1u);
    EXPECT_EQ(lines_with(console, "Main log:    " + (run.logs / "tellwise.log").string()).size(), 1u);
    EXPECT_EQ(lines_with(console, "Error log:   " + (run.logs / "errors.log").string()).size(), 1u);
    EXPECT_EQ(lines_with(console, "Max size:    5MB x 3 files (15MB total)").size(), 1u);
}

TEST(SetupLogging, UnwritableLogFilesAreSkippedWithWarningsAndConsoleGoesOn) {
    TempDir t;
    const fs::path logs = t / "appdata/Bravik/Tellwise/logs";
    // Directories where the files should be: opening them fails even for root.
    fs::create_directories(logs / "tellwise.log");
    // Both files are blocked, so the run has the console as its only working output.
    fs::create_directories(logs / "errors.log");
    ProbeRun run = run_logging_probe(t);
    ASSERT_EQ(run.result.exit_code, 0) << run.result.err;
    // 21 is the Linux number for "Is a directory". The warning has to carry the system's text and
    // the quoted path, so a user can find the obstacle.
    EXPECT_NE(run.result.out.find("WARNING: Could not create main log file: [Errno 21] Is a directory: '" +
                                  (logs / "tellwise.log").string() + "'"),
              std::string::npos)
        << run.result.out;
    EXPECT_NE(run.result.out.find("WARNING: Could not create error log file: [Errno 21] Is a directory"),
              std::string::npos);
    // Exactly one copy each: losing the files may neither silence the console nor make it repeat
    // lines.
    EXPECT_EQ(lines_with(run.result.out, "info line").size(), 1u);
    EXPECT_EQ(lines_with(run.result.out, "error line").size(), 1u);
}

TEST(LogSystem, WithoutOutputsWarningsStillReachStandardError) {
    // Sinks are process-wide, so leftovers from other tests are removed first; with any sink
    // attached the fallback to standard error would not be tested.
    log_system().clear_sinks();
    testing::internal::CaptureStderr();
    get_logger("tests.unconfigured").info("quiet");
    get_logger("tests.unconfigured").warning("loud");
    const std::string err = testing::internal::GetCapturedStderr();
    // The fallback has its own threshold: INFO is dropped and WARNING passes.
    EXPECT_EQ(err.find("quiet"), std::string::npos);
    EXPECT_NE(err.find("loud"), std::string::npos);
}

}  // namespace
