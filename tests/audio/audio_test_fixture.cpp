/*
 * Runs a script with the system Python; a nonzero exit records a failure, but execution continues.
 */
#include "audio_test_fixture.h"

namespace tellwise::test {

std::string run_python(const std::string& script) {
    const ProcessResult r = run_process({SYSTEM_PYTHON, "-c", script});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r.out;
}

}  // namespace tellwise::test
