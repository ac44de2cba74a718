/*
 * Checks that hotkey text is turned into modifier bits and a key code, and back into text, by
 * running two tables of rows through the parser. Rows of the first table must parse, match the
 * expected values and give the canonical spelling when written out. Rows of the second must be
 * refused with an error text that holds a given fragment. A new spelling or mistake is covered by
 * adding a row, whose name becomes part of the test's name.
 */
#include "platform/key_combination.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace tellwise::platform {
namespace {

// The canonical text may differ from the input: "control+return" is read as MODIFIER_CTRL with key
// 0x0D and written as "ctrl+enter".
struct ParseCase {
    const char* name;
    const char* text;
    unsigned modifiers;
    std::uint16_t key;
    const char* canonical;
};
TELLWISE_PRINT_ROW_BY_NAME(ParseCase)

class ParsesCombination : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParsesCombination, ToModifiersAndKey) {
    const ParseCase& c = GetParam();
    std::string error;
    auto parsed = parse_key_combination(c.text, &error);
    // An assert and not an expect, because the lines below dereference the result, which is empty
    // after a refusal.
    ASSERT_TRUE(parsed) << error;
    EXPECT_EQ(parsed->modifiers, c.modifiers);
    EXPECT_EQ(code_of(parsed->key), c.key);
    EXPECT_EQ(to_text(*parsed), c.canonical);
    // The canonical text reads back as the same combination.
    EXPECT_EQ(parse_key_combination(to_text(*parsed)), parsed);
}

// Letter case, spaces and the order of the parts must not matter, so four different spellings lead
// to key 0x56 with Ctrl alone or Ctrl and Shift. Because "+" separates the parts, that key has to
// be written as "plus"; it gives 0xBB and comes back as "ctrl+=". The numpad's plus is another
// key, 0x6B.
INSTANTIATE_TEST_SUITE_P(
    Texts, ParsesCombination,
    ::testing::Values(
        ParseCase{"ctrl_space", "ctrl+space", MODIFIER_CTRL, 0x20, "ctrl+space"},
        ParseCase{"ctrl_shift_v", "ctrl+shift+v", MODIFIER_CTRL | MODIFIER_SHIFT, 0x56, "ctrl+shift+v"},
        ParseCase{"mixed_case_and_spaces", " Ctrl + Shift + V ", MODIFIER_CTRL | MODIFIER_SHIFT, 0x56, "ctrl+shift+v"},
        ParseCase{"modifier_order_is_free", "shift+ctrl+v", MODIFIER_CTRL | MODIFIER_SHIFT, 0x56, "ctrl+shift+v"},
        ParseCase{"alt_f4", "alt+f4", MODIFIER_ALT, 0x73, "alt+f4"},
        ParseCase{"single_function_key", "F9", 0, 0x78, "f9"}, ParseCase{"f24", "f24", 0, 0x87, "f24"},
        ParseCase{"key_before_modifier", "v+ctrl", MODIFIER_CTRL, 0x56, "ctrl+v"},
        ParseCase{"ctrl_alt_v", "ctrl+alt+v", MODIFIER_CTRL | MODIFIER_ALT, 0x56, "ctrl+alt+v"},
        ParseCase{"control_alias", "control+return", MODIFIER_CTRL, 0x0D, "ctrl+enter"},
        ParseCase{"windows_key", "win+d", MODIFIER_WIN, 0x44, "win+d"},
        ParseCase{"super_alias", "super+1", MODIFIER_WIN, 0x31, "win+1"},
        ParseCase{"two_word_name", "ctrl+page down", MODIFIER_CTRL, 0x22, "ctrl+page down"},
        ParseCase{"underscore_name", "ctrl+page_up", MODIFIER_CTRL, 0x21, "ctrl+page up"},
        ParseCase{"escape_alias", "esc", 0, 0x1B, "escape"},
        ParseCase{"punctuation", "ctrl+/", MODIFIER_CTRL, 0xBF, "ctrl+/"},
        ParseCase{"minus_key", "ctrl+-", MODIFIER_CTRL, 0xBD, "ctrl+-"},
        ParseCase{"plus_name", "ctrl+plus", MODIFIER_CTRL, 0xBB, "ctrl+="},
        ParseCase{"numpad_digit", "numpad5", 0, 0x65, "numpad 5"},
        ParseCase{"numpad_operator", "ctrl+numpad plus", MODIFIER_CTRL, 0x6B, "ctrl+numpad add"}),
    [](const auto& info) { return std::string(info.param.name); });

struct ErrorCase {
    const char* name;
    const char* text;
    const char* message;  // a part of the error text
};
TELLWISE_PRINT_ROW_BY_NAME(ErrorCase)

class RefusesCombination : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(RefusesCombination, WithAReason) {
    const ErrorCase& c = GetParam();
    std::string error;
    // The error text starts out empty, so a refusal that gives no reason fails at the search
    // below.
    EXPECT_FALSE(parse_key_combination(c.text, &error));
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
}

// "f25" lies just past "f24", the highest function key in the table above. "ctrl+" counts as an
// empty key name and not as modifiers alone, so it has a message of its own.
INSTANTIATE_TEST_SUITE_P(
    Texts, RefusesCombination,
    ::testing::Values(ErrorCase{"empty", "", "empty hotkey"}, ErrorCase{"blank", "   ", "empty hotkey"},
                      ErrorCase{"unknown_key", "ctrl+spcae", "unknown key \"spcae\" in \"ctrl+spcae\""},
                      ErrorCase{"modifiers_only", "ctrl+shift", "no key besides the modifiers"},
                      ErrorCase{"two_keys", "ctrl+a+b", "more than one key (\"a\" and \"b\")"},
                      ErrorCase{"dangling_plus", "ctrl+", "empty key name"},
                      ErrorCase{"double_plus", "ctrl++", "write \"plus\""},
                      ErrorCase{"f25", "f25", "unknown key \"f25\""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tellwise::platform
