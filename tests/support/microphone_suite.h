#pragma once
// One virtual microphone for a whole test suite:
//
//   class MyTest : public tellwise::test::WithVirtualMicrophone<> {
//       void SetUp() override { TELLWISE_REQUIRE_MICROPHONE(); ... mic_->play(...); }
//   };
//
// The daemon starts before the suite's first test and goes after its last,
// PortAudio's session first (so it never outlives its server).
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/lazy_loader.h"
#include "support/virtual_microphone.h"

namespace tellwise::test {

template <class Base = ::testing::Test>
class WithVirtualMicrophone : public Base {
protected:
    static void SetUpTestSuite() {
        try {
            mic_ = std::make_unique<VirtualMicrophone>();
        } catch (const std::exception& e) {
            mic_error_ = e.what();
        }
    }
    static void TearDownTestSuite() {
        clear_cache();
        mic_.reset();
    }

    static inline std::unique_ptr<VirtualMicrophone> mic_;
    static inline std::string mic_error_;
};

}  // namespace tellwise::test

// Fails the test when the suite's microphone did not come up.
#define TELLWISE_REQUIRE_MICROPHONE()                                                       \
    do {                                                                                    \
        if (!mic_) GTEST_FAIL() << "the virtual microphone did not start: " << mic_error_; \
    } while (0)
