/*
 * Checks which system calls each window effect makes, what it returns and what it logs, without a
 * real compositor. WindowEffect is handed a platform::WindowComposition, and most tests pass one
 * of two fakes: one writes calls down as text and gives preset answers, the other throws as if the
 * functions were absent. Table rows pair an operation with a system version, the answers to give
 * and the exact call lines expected. Separate tables cover reading the version text and turning a
 * tint into a colour. The last test uses the shared instance on the real system layer and needs a
 * host that is not Windows.
 */
#include "ui/effects/window_effect.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "log_capture.h"
#include "support/test_support.h"

using namespace tellwise;
using platform::NativeWindow;

namespace {

constexpr const char* WINDOWS_10 = "10.0.19045";
constexpr const char* WINDOWS_11 = "10.0.22000";
// Appears as 4660 in the recorded lines, because std::to_string prints decimal. The dwm and accent
// helpers spell that number out, so a new handle here has to be changed there too.
constexpr NativeWindow WINDOW = 0x1234;
// As a signed value this is 0x80070057 - 2^32 = -2147024809, the code that the refused Mica row
// expects in its warning.
constexpr std::int32_t E_INVALIDARG = static_cast<std::int32_t>(0x80070057u);

// Eight digits with leading zeros, so a colour of 0 prints as 00000000 and every byte keeps its
// place.
std::string hex32(std::uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%08X", v);
    return buf;
}

// Stands in for the Desktop Window Manager: writes down every call as it
// arrived (values read through the pointers it was given) and answers as
// told.
class RecordingComposition final : public platform::WindowComposition {
public:
    // The platform flag is separate from the version text, so a test can pair a Windows 11 version
    // with a system that is not Windows and see which of the two decides.
    explicit RecordingComposition(std::string version, bool windows = true)
        : version_(std::move(version)), windows_(windows) {}

    bool is_windows() const override { return windows_; }
    std::string os_version_text() const override { return version_; }

    std::int32_t set_window_attribute(NativeWindow window, std::uint32_t attribute, const void* value,
                                      std::uint32_t size) override {
        // Stays 0 when the size is not four bytes: nothing is read through the pointer then, and
        // the size in the recorded line shows the mismatch.
        std::int32_t v = 0;
        if (size == sizeof v) std::memcpy(&v, value, sizeof v);
        // Recorded before the answer is chosen, so refused calls are in the list as well. The
        // fallback rows rely on this to show that the backdrop was really tried first.
        calls.push_back("dwm hwnd=" + std::to_string(window) + " attr=" + std::to_string(attribute) +
                        " value=" + std::to_string(v) + " size=" + std::to_string(size));
        // Only the backdrop attribute can be refused. The dark mode attribute is always answered
        // with 0, success, so in the refused Mica rows the failure comes from the second call.
        return attribute == platform::DWMWA_SYSTEMBACKDROP_TYPE ? backdrop_result : 0;
    }

    bool set_window_composition_attribute(NativeWindow window, platform::WindowCompositionAttribData& data) override {
        platform::AccentPolicy p;
        // Copied only if the caller's size matches the whole structure, so a wrong size never
        // reads past the caller's data.
        if (data.size_of_data == sizeof p) std::memcpy(&p, data.data, sizeof p);
        // Unsigned hex keeps the colour readable byte by byte. With the top bit set, as in
        // CC2E1A1A, a signed decimal would be a negative number.
        calls.push_back("accent hwnd=" + std::to_string(window) + " attr=" + std::to_string(data.attribute) +
                        " state=" + std::to_string(p.accent_state) + " flags=" + std::to_string(p.accent_flags) +
                        " color=" + hex32(static_cast<std::uint32_t>(p.gradient_color)) +
                        " anim=" + std::to_string(p.animation_id) + " size=" + std::to_string(data.size_of_data));
        return accent_result;
    }

    // Both functions write into one list, so comparing it also checks the order between attribute
    // calls and accent calls.
    std::vector<std::string> calls;
    // Preset answers, to be set before the operation runs. The defaults mean success: 0 for the
    // attribute call, true for the accent call.
    std::int32_t backdrop_result = 0;
    bool accent_result = true;

private:
    std::string version_;
    bool windows_;
};

// A Windows whose system libraries lack both functions.
class MissingFunctions final : public platform::WindowComposition {
public:
    explicit MissingFunctions(std::string version) : version_(std::move(version)) {}
    bool is_windows() const override { return true; }
    std::string os_version_text() const override { return version_; }
    // Throwing is a different path through WindowEffect than an error code: after a code acrylic
    // goes on to the accent policy, after a throw the operation ends.
    std::int32_t set_window_attribute(NativeWindow, std::uint32_t, const void*, std::uint32_t) override {
        throw std::runtime_error("DwmSetWindowAttribute is not available (dwmapi.dll)");
    }
    bool set_window_composition_attribute(NativeWindow, platform::WindowCompositionAttribData&) override {
        throw std::runtime_error("SetWindowCompositionAttribute is not available (user32.dll)");
    }

private:
    std::string version_;
};

// Has to match the text of RecordingComposition::set_window_attribute character for character.
// Size 4 is the int32_t that carries the value: dwm(38, 2) gives "dwm hwnd=4660 attr=38 value=2
// size=4".
std::string dwm(std::uint32_t attr, std::int32_t value) {
    return "dwm hwnd=4660 attr=" + std::to_string(attr) + " value=" + std::to_string(value) + " size=4";
}
// Counterpart for the accent call, with the parts that are the same in all rows fixed: attribute
// 19, animation 0 and 16 bytes. The colour is given as hex32 prints it, eight upper-case digits.
std::string accent(int state, int flags, const std::string& color) {
    return "accent hwnd=4660 attr=19 state=" + std::to_string(state) + " flags=" + std::to_string(flags) +
           " color=" + color + " anim=0 size=16";
}

// The log line's level, logger and message, as the log file shows them.
std::string log_line(const std::string& level, const std::string& message) {
    std::string padded = level;
    // Pads the level to eight columns: DEBUG gets three spaces, WARNING one. A name longer than
    // eight characters would be cut.
    padded.resize(8, ' ');
    return "| " + padded + " | tellwise.ui.effects.window_effects | " + message;
}

using Operation = std::function<bool(WindowEffect&)>;

// One operation on one system. The two answers are fed to the fake; the fields after the operation
// are what must come out.
struct OperationCase {
    const char* name;
    const char* version;
    std::int32_t backdrop_result;  // what the backdrop attribute answers
    bool accent_result;            // what the accent policy answers
    Operation operation;
    // The complete list in order. An empty one means that the system must not be called at all.
    std::vector<std::string> calls;
    bool result;
    std::string log;  // a line that must be logged, or empty
};
TELLWISE_PRINT_ROW_BY_NAME(OperationCase)

const Operation MICA = [](WindowEffect& e) { return e.apply_mica(WINDOW); };
// Passing false changes the dark mode value from 1 to 0 and leaves the backdrop alone: the light
// row expects dwm(20, 0) and then the usual dwm(38, 2).
const Operation MICA_LIGHT = [](WindowEffect& e) { return e.apply_mica(WINDOW, false); };
const Operation MICA_ALT = [](WindowEffect& e) { return e.apply_mica_alt(WINDOW); };
const Operation ACRYLIC = [](WindowEffect& e) { return e.apply_acrylic(WINDOW); };
// Red, green and blue all differ here, so any swapped bytes show: EE, F2, F6 with alpha CC must
// arrive as CCF6F2EE. In the default tint red and green are both 1A, and swapping those two would
// go unnoticed.
const Operation ACRYLIC_LIGHT_TINT = [](WindowEffect& e) { return e.apply_acrylic(WINDOW, "#eef2f6CC", false); };
const Operation BLUR = [](WindowEffect& e) { return e.apply_blur(WINDOW); };
const Operation REMOVE = [](WindowEffect& e) { return e.remove_effect(WINDOW); };
const Operation DARK = [](WindowEffect& e) { return e.set_dark_mode(WINDOW); };
const Operation LIGHT = [](WindowEffect& e) { return e.set_dark_mode(WINDOW, false); };

// The default tint "#1a1a2eCC" as the compositor reads it: alpha CC, blue 2E, green 1A, red 1A.
const std::string DEFAULT_TINT = "CC2E1A1A";

class WindowEffectOperations : public ::testing::TestWithParam<OperationCase> {};

// The operation has to run before the calls and the log are looked at, since it is what fills
// both.
TEST_P(WindowEffectOperations, MakeTheCallsOfTheirSystemAndReportTheResult) {
    const OperationCase& c = GetParam();
    test::ScopedLogCapture capture;
    RecordingComposition dwm_stub(c.version);
    dwm_stub.backdrop_result = c.backdrop_result;
    dwm_stub.accent_result = c.accent_result;
    WindowEffect effect(dwm_stub);

    EXPECT_EQ(c.operation(effect), c.result);
    // Whole lists are compared, so an extra, missing or reordered call fails the row just like a
    // wrong value.
    EXPECT_EQ(dwm_stub.calls, c.calls);
    // An empty text skips the check; it does not claim that nothing was logged.
    if (!c.log.empty()) {
        EXPECT_TRUE(capture->contains(c.log)) << "missing: " << c.log << "\n"
                                              << ::testing::PrintToString(capture->lines());
    }
    // A refusal by the system is an ordinary outcome and may be a warning at most. ERROR lines
    // belong to bad tints and to calls that throw, which have tests of their own.
    for (const auto& line : capture->lines()) EXPECT_EQ(line.find("| ERROR"), std::string::npos) << line;
}

// The backdrop value is 2 for Mica, 4 for Mica Alt, 3 for acrylic and 1 for removal. Mica has no
// second way, so Windows 10 or a refused backdrop gives false. Acrylic has one: with E_INVALIDARG
// on Windows 11, dwm(20, 1) is accepted, dwm(38, 3) refused, and then the accent policy is tried
// and its answer becomes the result. Blur uses the accent policy alone on both systems. Removal on
// Windows 11 makes both calls and still returns true when only the backdrop was refused.
INSTANTIATE_TEST_SUITE_P(
    Table, WindowEffectOperations,
    ::testing::Values(
        OperationCase{"mica_on_11",
                      WINDOWS_11,
                      0,
                      true,
                      MICA,
                      {dwm(20, 1), dwm(38, 2)},
                      true,
                      log_line("DEBUG", "Mica effect applied successfully")},
        OperationCase{"mica_light_on_11", WINDOWS_11, 0, true, MICA_LIGHT, {dwm(20, 0), dwm(38, 2)}, true, ""},
        OperationCase{"mica_refused_on_11",
                      WINDOWS_11,
                      E_INVALIDARG,
                      true,
                      MICA,
                      {dwm(20, 1), dwm(38, 2)},
                      false,
                      log_line("WARNING", "Mica failed with code: -2147024809")},
        OperationCase{
            "mica_on_10", WINDOWS_10, 0, true, MICA, {}, false, log_line("DEBUG", "Mica requires Windows 11")},
        OperationCase{"mica_alt_on_11", WINDOWS_11, 0, true, MICA_ALT, {dwm(20, 1), dwm(38, 4)}, true, ""},
        OperationCase{
            "mica_alt_refused_on_11", WINDOWS_11, E_INVALIDARG, true, MICA_ALT, {dwm(20, 1), dwm(38, 4)}, false, ""},
        OperationCase{"mica_alt_on_10", WINDOWS_10, 0, true, MICA_ALT, {}, false, ""},
        OperationCase{"acrylic_on_11",
                      WINDOWS_11,
                      0,
                      true,
                      ACRYLIC,
                      {dwm(20, 1), dwm(38, 3)},
                      true,
                      log_line("DEBUG", "Acrylic (Win11) applied successfully")},
        OperationCase{"acrylic_on_11_falls_back_to_the_accent",
                      WINDOWS_11,
                      E_INVALIDARG,
                      true,
                      ACRYLIC,
                      {dwm(20, 1), dwm(38, 3), accent(4, 2, DEFAULT_TINT)},
                      true,
                      log_line("DEBUG", "Acrylic (Win10) applied successfully")},
        OperationCase{"acrylic_on_11_refused_both_ways",
                      WINDOWS_11,
                      E_INVALIDARG,
                      false,
                      ACRYLIC,
                      {dwm(20, 1), dwm(38, 3), accent(4, 2, DEFAULT_TINT)},
                      false,
                      log_line("WARNING", "Acrylic failed")},
        OperationCase{"acrylic_on_10",
                      WINDOWS_10,
                      0,
                      true,
                      ACRYLIC,
                      {accent(4, 2, DEFAULT_TINT)},
                      true,
                      log_line("DEBUG", "Acrylic (Win10) applied successfully")},
        OperationCase{
            "acrylic_light_tint_on_10", WINDOWS_10, 0, true, ACRYLIC_LIGHT_TINT, {accent(4, 2, "CCF6F2EE")}, true, ""},
        OperationCase{"acrylic_refused_on_10",
                      WINDOWS_10,
                      0,
                      false,
                      ACRYLIC,
                      {accent(4, 2, DEFAULT_TINT)},
                      false,
                      log_line("WARNING", "Acrylic failed")},
        OperationCase{"blur_on_11",
                      WINDOWS_11,
                      0,
                      true,
                      BLUR,
                      {accent(3, 2, "00000000")},
                      true,
                      log_line("DEBUG", "Blur applied successfully")},
        OperationCase{"blur_on_10",
                      WINDOWS_10,
                      0,
                      true,
                      BLUR,
                      {accent(3, 2, "00000000")},
                      true,
                      log_line("DEBUG", "Blur applied successfully")},
        OperationCase{"blur_refused", WINDOWS_10, 0, false, BLUR, {accent(3, 2, "00000000")}, false, ""},
        OperationCase{"remove_on_11", WINDOWS_11, 0, true, REMOVE, {dwm(38, 1), accent(0, 0, "00000000")}, true, ""},
        OperationCase{"remove_on_11_without_the_backdrop_attribute",
                      WINDOWS_11,
                      E_INVALIDARG,
                      true,
                      REMOVE,
                      {dwm(38, 1), accent(0, 0, "00000000")},
                      true,
                      ""},
        OperationCase{"remove_on_10", WINDOWS_10, 0, true, REMOVE, {accent(0, 0, "00000000")}, true, ""},
        OperationCase{"remove_refused", WINDOWS_10, 0, false, REMOVE, {accent(0, 0, "00000000")}, false, ""},
        OperationCase{"dark_mode_on_11", WINDOWS_11, 0, true, DARK, {dwm(20, 1)}, true, ""},
        OperationCase{"light_mode_on_10", WINDOWS_10, 0, true, LIGHT, {dwm(20, 0)}, true, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The limit is build 22000: 21999 is still below it, 22000 already counts. The number alone,
// without the parts before it, is accepted too.
TEST(WindowEffect, TellsWindows11ByTheBuildNumber) {
    struct Row {
        const char* version;
        bool windows_11;
    };
    // The build must consist of digits: a trailing letter, a minus, a space or nothing after the
    // last dot gives false. Two rows guard the conversion. The long run of nines does not fit into
    // 64 bits, yet must count as a high build instead of failing. And 022000 must be read as
    // decimal, since as octal it would be 9216 and fall below the limit.
    for (const Row& r :
         {Row{"10.0.19045", false}, Row{"10.0.22000", true}, Row{"10.0.21999", false}, Row{"10.0.22631", true},
          Row{"6.1.7601", false}, Row{"22000", true}, Row{"10.0.", false}, Row{"10.0.22000a", false},
          Row{"10.0.-22000", false}, Row{"", false}, Row{"10.0.99999999999999999999999", true},
          Row{"10.0.022000", true}, Row{"10.0. 22000", false}}) {
        EXPECT_EQ(is_windows_11_version(r.version), r.windows_11) << r.version;
    }
}

TEST(WindowEffect, SupportsWhatItsSystemCanDraw) {
    struct Row {
        const char* name;
        const char* version;
        bool windows;
        bool windows_11, mica, acrylic;
    };
    // The last row carries a Windows 11 version on a system that is not Windows: the platform flag
    // has to win, and nothing is supported.
    for (const Row& r : {Row{"windows_10", WINDOWS_10, true, false, false, true},
                         Row{"windows_11", WINDOWS_11, true, true, true, true},
                         Row{"not_windows_even_with_a_big_number", WINDOWS_11, false, false, false, false}}) {
        RecordingComposition dwm_stub(r.version, r.windows);
        // Being const, it also holds the four queries to being callable on a const object.
        const WindowEffect effect(dwm_stub);
        EXPECT_EQ(effect.is_windows(), r.windows) << r.name;
        EXPECT_EQ(effect.is_windows_11(), r.windows_11) << r.name;
        EXPECT_EQ(effect.supports_mica(), r.mica) << r.name;
        EXPECT_EQ(effect.supports_acrylic(), r.acrylic) << r.name;
    }
}

struct TintCase {
    const char* name;
    const char* tint;
    // No value means that the tint must be refused. A plain number could not say so, because 0 is
    // a valid colour: the transparent row expects 0x00000000.
    std::optional<std::uint32_t> color;
};
TELLWISE_PRINT_ROW_BY_NAME(TintCase)

class Tints : public ::testing::TestWithParam<TintCase> {};

TEST_P(Tints, BecomeTheCompositorsColourOrAreRefused) {
    const TintCase& c = GetParam();
    EXPECT_EQ(tint_to_gradient_color(c.tint), c.color);
}

// The text is red, green, blue and an optional alpha; the result is 0xAABBGGRR. So #ff000080
// becomes alpha 80, blue 00, green 00, red FF = 0x800000FF, and six digits alone get alpha FF. The
// refused rows with a wrong character have a valid length, six or eight after the leading sign, so
// the length check cannot catch them: 0xeef2f6 has eight characters and fails only on its x.
INSTANTIATE_TEST_SUITE_P(
    Table, Tints,
    ::testing::Values(
        TintCase{"light_with_alpha", "#eef2f6CC", 0xCCF6F2EEu}, TintCase{"light_opaque", "#eef2f6", 0xFFF6F2EEu},
        TintCase{"default_dark_with_alpha", "#1a1a2eCC", 0xCC2E1A1Au},
        TintCase{"pure_red_is_the_low_byte", "#ff000080", 0x800000FFu},
        TintCase{"pure_blue_is_the_third_byte", "0000FF", 0xFFFF0000u},
        TintCase{"upper_case_and_no_sign", "EEF2F6CC", 0xCCF6F2EEu}, TintCase{"several_signs", "##eef2f6", 0xFFF6F2EEu},
        TintCase{"transparent", "#00000000", 0x00000000u}, TintCase{"empty", "", std::nullopt},
        TintCase{"only_a_sign", "#", std::nullopt}, TintCase{"three_digits", "#fff", std::nullopt},
        TintCase{"seven_digits", "#eef2f6C", std::nullopt}, TintCase{"nine_digits", "#eef2f6CC0", std::nullopt},
        TintCase{"not_hex", "#eef2g6", std::nullopt}, TintCase{"sign_in_the_middle", "#eef#f6", std::nullopt},
        TintCase{"space_inside", "#eef2 6", std::nullopt}, TintCase{"hex_prefix", "0xeef2f6", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// On Windows 11 the backdrop calls carry no tint, yet a bad one must stop the operation there too,
// before even the dark mode call is made.
TEST(WindowEffect, ABadTintChangesNothingAndIsLoggedOnEverySystem) {
    for (const char* version : {WINDOWS_10, WINDOWS_11}) {
        test::ScopedLogCapture capture;
        RecordingComposition dwm_stub(version);
        WindowEffect effect(dwm_stub);
        // Starts as true so that a throwing operation cannot look like a refusal: the assignment
        // would be skipped and the check for false would fail too.
        bool result = true;
        EXPECT_NO_THROW(result = effect.apply_acrylic(WINDOW, "#notacolour"));
        EXPECT_FALSE(result) << version;
        EXPECT_TRUE(dwm_stub.calls.empty()) << version << ": " << ::testing::PrintToString(dwm_stub.calls);
        // The message quotes the tint as it was passed, sign included.
        EXPECT_TRUE(capture->contains(log_line("ERROR", "Acrylic error: bad tint colour '#notacolour'")))
            << ::testing::PrintToString(capture->lines());
    }
}

struct MissingCase {
    const char* name;
    const char* version;
    Operation operation;
    std::string log;
};
TELLWISE_PRINT_ROW_BY_NAME(MissingCase)

class MissingSystemFunctions : public ::testing::TestWithParam<MissingCase> {};

// The exception has to stop inside WindowEffect: the caller sees only false, and the exception's
// text ends up in an ERROR line.
TEST_P(MissingSystemFunctions, FailTheOperationWithItsErrorLine) {
    const MissingCase& c = GetParam();
    test::ScopedLogCapture capture;
    MissingFunctions system(c.version);
    WindowEffect effect(system);
    bool result = true;
    EXPECT_NO_THROW(result = c.operation(effect));
    EXPECT_FALSE(result);
    EXPECT_TRUE(capture->contains(c.log)) << "missing: " << c.log << "\n" << ::testing::PrintToString(capture->lines());
}

// The same texts as MissingFunctions throws, so both places must change together. The rows put the
// operation's own prefix in front.
const std::string NO_DWM = "DwmSetWindowAttribute is not available (dwmapi.dll)";
const std::string NO_SWCA = "SetWindowCompositionAttribute is not available (user32.dll)";

// The function named in the line shows where the operation stopped. Acrylic on Windows 11 names
// DwmSetWindowAttribute, so a throw there does not lead on to the accent policy as a refusal code
// does. Removal on Windows 11 stops at its first call in the same way.
INSTANTIATE_TEST_SUITE_P(
    Table, MissingSystemFunctions,
    ::testing::Values(
        MissingCase{"mica", WINDOWS_11, MICA, log_line("ERROR", "Mica error: " + NO_DWM)},
        MissingCase{"mica_alt", WINDOWS_11, MICA_ALT, log_line("ERROR", "Mica Alt error: " + NO_DWM)},
        MissingCase{"acrylic_on_11", WINDOWS_11, ACRYLIC, log_line("ERROR", "Acrylic error: " + NO_DWM)},
        MissingCase{"acrylic_on_10", WINDOWS_10, ACRYLIC, log_line("ERROR", "Acrylic error: " + NO_SWCA)},
        MissingCase{"blur", WINDOWS_10, BLUR, log_line("ERROR", "Blur error: " + NO_SWCA)},
        MissingCase{"remove_on_11", WINDOWS_11, REMOVE, log_line("ERROR", "Remove effect error: " + NO_DWM)},
        MissingCase{"remove_on_10", WINDOWS_10, REMOVE, log_line("ERROR", "Remove effect error: " + NO_SWCA)},
        MissingCase{"dark_mode", WINDOWS_10, DARK, log_line("ERROR", "Dark mode error: " + NO_DWM)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WindowEffect, OutsideWindowsEveryOperationAnswersFalseAndCallsNothing) {
    // With a Windows 11 version the operations would have calls to make, so the empty list at the
    // end is due to the platform flag alone.
    RecordingComposition dwm_stub(WINDOWS_11, /*windows=*/false);
    WindowEffect effect(dwm_stub);
    for (const Operation& op : {MICA, MICA_ALT, ACRYLIC, BLUR, REMOVE, DARK}) EXPECT_FALSE(op(effect));
    EXPECT_TRUE(dwm_stub.calls.empty()) << ::testing::PrintToString(dwm_stub.calls);
}

TEST(WindowEffect, TheSharedInstanceOnThisSystemAppliesNothing) {
    WindowEffect& effect = get_window_effect();
    // Two requests must give the same object, not two equal ones.
    EXPECT_EQ(&effect, &get_window_effect());
    EXPECT_FALSE(effect.is_windows());
    EXPECT_FALSE(effect.is_windows_11());
    EXPECT_FALSE(effect.supports_mica());
    EXPECT_FALSE(effect.supports_acrylic());
    for (const Operation& op : {MICA, MICA_LIGHT, MICA_ALT, ACRYLIC, BLUR, REMOVE, DARK, LIGHT})
        EXPECT_FALSE(op(effect));
    // And the system layer below refuses on its own, whoever calls it.
    auto& system = platform::system_window_composition();
    // The attribute call takes its value by address and size, so the value needs a variable of its
    // own.
    std::int32_t one = 1;
    // Zero is success for this call, so anything else counts as a refusal.
    EXPECT_NE(system.set_window_attribute(WINDOW, platform::DWMWA_USE_IMMERSIVE_DARK_MODE, &one, sizeof one), 0);
    platform::AccentPolicy policy;
    // Holds only a pointer to the policy, which therefore has to live until the call has returned.
    platform::WindowCompositionAttribData data{platform::WCA_ACCENT_POLICY, &policy, sizeof policy};
    EXPECT_FALSE(system.set_window_composition_attribute(WINDOW, data));
}

}  // namespace
