// The banner both small front ends write at start.
#include <gtest/gtest.h>

#include "support/test_support.h"
#include "ui/bridge/start_banner.h"

namespace tellwise::test {
namespace {

TEST(StartBanner, NamesTheMakerAndTheSlogan) {
    const std::string banner = start_banner();
    EXPECT_NE(banner.find("by Bravik"), std::string::npos);
    EXPECT_NE(banner.find("Speak. Type. Done."), std::string::npos);
    EXPECT_GE(split_lines(banner).size(), 8u) << "block letters take several lines";
}

}  // namespace
}  // namespace tellwise::test
