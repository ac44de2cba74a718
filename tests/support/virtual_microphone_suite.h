#pragma once
// A GoogleTest suite that shares one VirtualMicrophone among its tests: the
// daemon starts once before the first test and goes after the last one, with
// PortAudio shut down before it so no stream outlives its server.
//
//   class OnMicrophone : public tellwise::test::VirtualMicrophoneSuite {};
//   TEST_F(OnMicrophone, Hears) { mic_->play(mic_->make_tone(440, 1.0)); ... }
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "core/lazy_loader.h"
#include "support/virtual_microphone.h"

namespace tellwise::test {

// PulseAudio takes about 2 s to deliver the first block of a new stream.
inline constexpr std::chrono::seconds FIRST_BLOCK_TIMEOUT{15};

class VirtualMicrophoneSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        try {
            mic_ = std::make_unique<VirtualMicrophone>();
        } catch (const std::exception& e) {
            mic_error_ = e.what();
        }
    }
    static void TearDownTestSuite() {
        clear_cache();  // Pa_Terminate before the daemon goes
        mic_.reset();
    }
    void SetUp() override {
        if (!mic_) FAIL() << "the virtual microphone did not start: " << mic_error_;
    }

    inline static std::unique_ptr<VirtualMicrophone> mic_;
    inline static std::string mic_error_;
};

}  // namespace tellwise::test
