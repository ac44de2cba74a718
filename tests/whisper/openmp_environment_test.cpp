// The programs that run Whisper restart once so that libgomp, which reads its
// settings only while it loads, waits briefly instead of spinning for
// milliseconds; a user's own OpenMP settings win, and nothing of it leaks into
// the programs Tellwise launches.
#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "support/test_support.h"

using namespace tellwise::test;

namespace {

struct Case {
    const char* name;
    std::optional<std::string> spin_count, wait_policy;  // the user's environment
    const char* runtime_spin_count;                      // what libgomp read
    const char* env_spin_count, *env_wait_policy;        // what children inherit
};

class OpenmpEnvironment : public ::testing::TestWithParam<Case> {};

TEST_P(OpenmpEnvironment, RuntimeReadsTheWaitAndChildrenInheritOnlyTheUsersSettings) {
    const Case& c = GetParam();
    const ProcessResult r = run_process(
        {helper_program("tw_openmp_probe").string(), "two words", "", "--flag=a,b"},
        {{"GOMP_SPINCOUNT", c.spin_count}, {"OMP_WAIT_POLICY", c.wait_policy},
         {"TELLWISE_LOAD_TIME_ENVIRONMENT", std::nullopt}, {"OMP_DISPLAY_ENV", std::nullopt}});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;

    EXPECT_NE(r.err.find(std::string("GOMP_SPINCOUNT = '") + c.runtime_spin_count + "'"), std::string::npos) << r.err;
    // The restart replaces the program in place: same process, our child.
    EXPECT_NE(r.out.find("parent: " + std::to_string(::getpid()) + "\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("arg: [two words]\narg: []\narg: [--flag=a,b]\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(std::string("env GOMP_SPINCOUNT: ") + c.env_spin_count + "\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(std::string("env OMP_WAIT_POLICY: ") + c.env_wait_policy + "\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("env TELLWISE_LOAD_TIME_ENVIRONMENT: <unset>\n"), std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(
    Settings, OpenmpEnvironment,
    ::testing::Values(Case{"Unset", std::nullopt, std::nullopt, "500", "<unset>", "<unset>"},
                      Case{"UsersSpinCount", "1234", std::nullopt, "1234", "1234", "<unset>"},
                      // An active policy means spinning for minutes: no short spin on top.
                      Case{"UsersActivePolicy", std::nullopt, "ACTIVE", "30000000000", "<unset>", "ACTIVE"},
                      Case{"UsersPassivePolicy", std::nullopt, "PASSIVE", "0", "<unset>", "PASSIVE"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
