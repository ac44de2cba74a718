// One QApplication for a whole widget test program, on the offscreen
// platform, and per-user folders in a temporary folder made before it, so the
// process-wide settings that themes and toggles save to never reach the real
// user's.
#include <gtest/gtest.h>
#include <QApplication>

#include <memory>

#include "support/test_support.h"

namespace {

class QtApplicationEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        home_ = std::make_unique<tellwise::test::TempDir>();
        user_ = std::make_unique<tellwise::test::IsolatedUser>(home_->path());
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        app_ = std::make_unique<QApplication>(argc_, argv_);
    }
    void TearDown() override {
        app_.reset();
        user_.reset();
        home_.reset();
    }

private:
    int argc_ = 1;
    char name_[24] = "tellwise_ui_tests";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<tellwise::test::TempDir> home_;
    std::unique_ptr<tellwise::test::IsolatedUser> user_;
    std::unique_ptr<QApplication> app_;
};

[[maybe_unused]] ::testing::Environment* const qt_environment =
    ::testing::AddGlobalTestEnvironment(new QtApplicationEnvironment);

}  // namespace
