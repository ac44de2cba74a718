// One private X server for the whole test program.
#include "support/xvfb_server.h"

static auto* const xvfb = ::testing::AddGlobalTestEnvironment(new tellwise::test::XvfbEnvironment);
