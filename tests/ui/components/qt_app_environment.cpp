// One QApplication for the whole test program, on the offscreen platform.
#include <gtest/gtest.h>
#include <QApplication>

#include <memory>

namespace {

// Creates the QApplication before the first test and destroys it after the last, through a global
// environment registered with GoogleTest during static initialisation.
class QtApplicationEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        app_ = std::make_unique<QApplication>(argc_, argv_);
    }
    void TearDown() override { app_.reset(); }

private:
    // QApplication refers to argc and argv for its whole life, so they are members declared before
    // app_.
    int argc_ = 1;
    char name_[24] = "tellwise_ui_tests";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QApplication> app_;
};

[[maybe_unused]] ::testing::Environment* const qt_environment =
    ::testing::AddGlobalTestEnvironment(new QtApplicationEnvironment);

}  // namespace
