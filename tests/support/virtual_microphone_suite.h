#pragma once
// A GoogleTest suite that shares one VirtualMicrophone among its tests and
// fails each test when the daemon did not come up.
//
//   class OnMicrophone : public tellwise::test::VirtualMicrophoneSuite {};
//   TEST_F(OnMicrophone, Hears) { mic_->play(mic_->make_tone(440, 1.0)); ... }
#include <chrono>

#include "support/microphone_suite.h"

namespace tellwise::test {

// PulseAudio takes about 2 s to deliver the first block of a new stream,
// more on a loaded machine.
inline constexpr std::chrono::seconds FIRST_BLOCK_TIMEOUT{30};

class VirtualMicrophoneSuite : public WithVirtualMicrophone<> {
protected:
    void SetUp() override { TELLWISE_REQUIRE_MICROPHONE(); }
};

}  // namespace tellwise::test
