/*
 * Inspects the PowerShell commands built for the phone folder, their arguments and environment,
 * without running them. The main rule is that device paths and local paths travel in environment
 * variables, so the script text is the same whatever the values are. One group of tests sends
 * awkward values through each slot that takes one, another checks the form of the command line,
 * and a table fixes the status texts that the caller reads. The lists of scripts are kept by hand,
 * so a new script or parameter must be added to them.
 */
#include "platform/phone_folder_scripts.h"

#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <set>

#include "support/test_support.h"

namespace fs = std::filesystem;
using namespace tellwise::platform;
namespace scripts = tellwise::platform::phone_folder_scripts;

namespace {

// One value that is sent through each slot listed by valued_scripts(). It must be text that no
// script holds by itself, because the test also searches the arguments for it; a plain "0" could
// match by chance.
struct HostileValue {
    std::string name;
    std::string value;
};
TELLWISE_PRINT_ROW_BY_NAME(HostileValue)

// Values that would change a script if they were spliced into its text.
const HostileValue HOSTILE_VALUES[] = {
    {"single_quotes", "0'; Remove-Item -Recurse C:\\; '"},
    {"double_quotes", "C:\\Users\\x\" -Command \"Stop-Computer"},
    {"subexpression", "$(Stop-Computer)"},
    {"variable", "$env:USERPROFILE"},
    {"backticks", "`n`$shell`0`\""},
    {"semicolons", "0; Write-Output 'OK:Copied'; exit 0"},
    {"line_break", "0\r\nWrite-Output 'FOUND:evil|INDEX:0|STORAGE:x'"},
    {"pipe_and_redirect", "0 | Out-File C:\\evil.txt > C:\\x 2>&1"},
    {"unicode", "C:\\Users\\J\xC3\xBCrgen \xE2\x80\x98Smart\xE2\x80\x99 \xE2\x80\x9Cquotes\xE2\x80\x9D"},
};

// Each valued script with its reference values and the variable a value
// goes into.
struct ValuedScript {
    const char* what;
    // Puts the given value into one slot and keeps the other argument fixed, so that a difference
    // between two built commands can only come from that slot.
    std::function<PowerShellCommand(const std::string&)> with_value;
    std::string variable;
};

// A script with two parameters is listed twice, once for each slot. find_phone takes no value and
// so has no entry.
std::vector<ValuedScript> valued_scripts() {
    return {
        {"prepare_folder: device path", [](const std::string& v) { return scripts::prepare_folder(v); },
         scripts::DEVICE_INDEX_VARIABLE},
        {"copy_to_phone: device path", [](const std::string& v) { return scripts::copy_to_phone(v, "C:\\t\\a.json"); },
         scripts::DEVICE_INDEX_VARIABLE},
        {"copy_to_phone: local file", [](const std::string& v) { return scripts::copy_to_phone("0", fs::path(v)); },
         scripts::LOCAL_FILE_VARIABLE},
        {"copy_from_phone: device path", [](const std::string& v) { return scripts::copy_from_phone(v, "C:\\t"); },
         scripts::DEVICE_INDEX_VARIABLE},
        {"copy_from_phone: staging dir", [](const std::string& v) { return scripts::copy_from_phone("0", fs::path(v)); },
         scripts::STAGING_DIR_VARIABLE},
    };
}

// Gives the value of the first variable with that name. The marker for a missing one equals none
// of the values under test, so a variable that was not passed shows up as a failed comparison.
std::string value_of(const PowerShellCommand& c, const std::string& variable) {
    for (const auto& [name, value] : c.environment)
        if (name == variable) return value;
    return "<unset>";
}

class PhoneFolderScriptValues : public ::testing::TestWithParam<HostileValue> {};

TEST_P(PhoneFolderScriptValues, TravelInTheEnvironmentAndNeverChangeTheScript) {
    const std::string& value = GetParam().value;
    for (const auto& s : valued_scripts()) {
        SCOPED_TRACE(s.what);
        // The reference command: the same script and slot with a harmless value.
        const PowerShellCommand plain = s.with_value("1");
        const PowerShellCommand hostile = s.with_value(value);
        // The text may depend on the slot's script but not on its value. The value itself must
        // arrive unchanged in the environment, with no quoting or escaping added on the way.
        EXPECT_EQ(hostile.arguments, plain.arguments);
        EXPECT_EQ(value_of(hostile, s.variable), value);
        for (const auto& argument : hostile.arguments) EXPECT_EQ(argument.find(value), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(Values, PhoneFolderScriptValues, ::testing::ValuesIn(HOSTILE_VALUES),
                         [](const auto& info) { return info.param.name; });

// One command from each of the four builders, find_phone included, with harmless arguments. It
// serves the checks that do not depend on the values.
std::vector<PowerShellCommand> all_scripts() {
    return {scripts::find_phone(), scripts::prepare_folder("0"), scripts::copy_to_phone("0", "C:\\t\\a.json"),
            scripts::copy_from_phone("0", "C:\\t")};
}

TEST(PhoneFolderScripts, RunAsNoProfileCommandWithNothingTheCommandLineWouldAlter) {
    for (const auto& c : all_scripts()) {
        // Stops the test on any other count, since the next lines index the list.
        ASSERT_EQ(c.arguments.size(), 3u);
        EXPECT_EQ(c.arguments[0], "-NoProfile");
        EXPECT_EQ(c.arguments[1], "-Command");
        // Without double quotes, the Windows command line hands the text
        // over as it is (backslashes are literal unless before a quote).
        EXPECT_EQ(c.script().find('"'), std::string::npos);
    }
}

TEST(PhoneFolderScripts, ReadExactlyTheVariablesTheyAreGiven) {
    // Captures the name that follows "$env:", so "$env:NAME" yields "NAME".
    const std::regex reference(R"(\$env:([A-Za-z_][A-Za-z0-9_]*))");
    for (const auto& c : all_scripts()) {
        std::set<std::string> read;
        // The begin and end iterators come from two calls, and the regex iterator keeps pointing
        // into the text. This needs script() to return a reference to a stored string; returned by
        // value, the two iterators would belong to different temporaries.
        for (std::sregex_iterator it(c.script().begin(), c.script().end(), reference), end; it != end; ++it)
            read.insert((*it)[1].str());
        std::set<std::string> given;
        for (const auto& [name, value] : c.environment) given.insert(name);
        // Comparing sets checks both directions: a variable that is read but not given would be
        // empty in the script, and one that is given but not read would have no effect. Repeated
        // reads count once.
        EXPECT_EQ(read, given);
    }
}

// The lines are fragments of the script's source, not of its output, so they include PowerShell's
// own quotes and expressions. The script is held as a function and is built only when its test
// runs.
struct StatusLines {
    std::string name;
    std::function<PowerShellCommand()> script;
    std::vector<std::string> lines;
};
TELLWISE_PRINT_ROW_BY_NAME(StatusLines)

class PhoneFolderScriptStatus : public ::testing::TestWithParam<StatusLines> {};

// The caller reads these texts; a typo in a script would read as failure.
TEST_P(PhoneFolderScriptStatus, PrintTheProtocolsLines) {
    const std::string script = GetParam().script().script();
    for (const auto& line : GetParam().lines) EXPECT_NE(script.find(line), std::string::npos) << line;
}

// Shared by the three scripts that have to walk to the Download folder before doing their work.
// find_phone only looks for a device and is not checked for them.
const std::vector<std::string> NAVIGATION = {
    "'ERROR:Device not found at index'", "'ERROR:Cannot access device'",
    "'ERROR:No storage with Download folder found'", "'ERROR:Download folder not found'"};

// Takes its argument by value, so the common lines are appended to a copy after the script's own.
std::vector<std::string> with_navigation(std::vector<std::string> lines) {
    lines.insert(lines.end(), NAVIGATION.begin(), NAVIGATION.end());
    return lines;
}

// Some fragments, such as "$shell.Namespace(17)" and ", 16)", fix the arguments of a call and not
// a printed text. Changing such a call in a script means changing its row here. The other texts
// must match to the letter, because each is looked up as a plain substring.
INSTANTIATE_TEST_SUITE_P(
    Scripts, PhoneFolderScriptStatus,
    ::testing::Values(
        StatusLines{"find", [] { return scripts::find_phone(); },
                    {"('FOUND:' + (Clean-Name $item.Name) + '|INDEX:' + $index + '|STORAGE:' + (Clean-Name $storage.Name))",
                     "'NOTFOUND'", "$shell.Namespace(17)", "'Portable|Phone|Android|Mobile|MTP'"}},
        StatusLines{"prepare", [] { return scripts::prepare_folder("0"); },
                    with_navigation({"('OK:Tellwise folder exists (storage: ' + $storageName + ')')",
                                     "('OK:Tellwise folder created (storage: ' + $storageName + ')')",
                                     "NewFolder('Tellwise')"})},
        StatusLines{"copy_to_phone", [] { return scripts::copy_to_phone("0", "a"); },
                    with_navigation({"'ERROR:Tellwise folder not found'", "'OK:File copied'", ", 16)"})},
        StatusLines{"copy_from_phone", [] { return scripts::copy_from_phone("0", "a"); },
                    with_navigation({"'NOTFOUND:Tellwise folder'",
                                     "('DEBUG:Found ' + $items.Count + ' files in Tellwise folder: ' + ($names -join ', '))",
                                     "('ERROR:Cannot access destination folder ' + $staging)",
                                     "('DEBUG:Found ' + (Clean-Name $export.Name) + ', copying to ' + $staging)",
                                     "'OK:Copied'", "'NOTFOUND:mobile_export.json'", "-like 'mobile_export*'",
                                     ", 16)"})}),
    [](const auto& info) { return info.param.name; });

}  // namespace
