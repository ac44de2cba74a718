/*
 * Checks how CSS weights map to Qt weights, which family a preset ends up with, and how font files
 * get registered. The fixture tests run in this process against the shared manager. Loading is
 * tested from outside: each scenario builds its own resource tree and fontconfig file, starts the
 * tw_font_probe helper on them, and reads the presets and log lines it prints, since fonts
 * registered in one process would hide the next scenario's result.
 */
#include "ui/theme/font_manager.h"

#include <gtest/gtest.h>
#include <QFontDatabase>
#include <QLabel>
#include <QTextEdit>

#include <map>

#include "config/user_profile.h"
#include "support/test_support.h"

namespace fs = std::filesystem;
using namespace tellwise;
using namespace tellwise::test;

namespace {

fs::path shipped_fonts() {
    return tellwise::get_fonts_path();
}

bool shipped(const std::string& file) {
    return fs::exists(shipped_fonts() / file);
}

struct WeightCase {
    const char* name;
    int css;
    QFont::Weight qt;
};
TELLWISE_PRINT_ROW_BY_NAME(WeightCase)

class FontWeight : public ::testing::TestWithParam<WeightCase> {};

TEST_P(FontWeight, MapsCssWeightsToQtSteps) {
    EXPECT_EQ(qt_font_weight(GetParam().css), GetParam().qt);
}

// The rows sit on both sides of the step edges. A step includes its upper bound: 300 is still
// Light while 301 is Normal, and 700 is still Bold while 701 is ExtraBold. The ends are narrower
// than Qt's own scale, so 100 gives Light and 900 gives ExtraBold.
INSTANTIATE_TEST_SUITE_P(
    Steps, FontWeight,
    ::testing::Values(WeightCase{"thin", 100, QFont::Light}, WeightCase{"light", 300, QFont::Light},
                      WeightCase{"just_above_light", 301, QFont::Normal}, WeightCase{"normal", 400, QFont::Normal},
                      WeightCase{"medium", 500, QFont::Medium}, WeightCase{"semibold", 600, QFont::DemiBold},
                      WeightCase{"bold", 700, QFont::Bold}, WeightCase{"just_above_bold", 701, QFont::ExtraBold},
                      WeightCase{"black", 900, QFont::ExtraBold}),
    [](const auto& info) { return std::string(info.param.name); });

class FontManagerTest : public ::testing::Test {
protected:
    // GTEST_SKIP in SetUp also keeps the test body from running, so the tests can expect both
    // families without checking for the files again.
    void SetUp() override {
        if (!shipped("Inter-Regular.ttf") || !shipped("JetBrainsMono-Regular.ttf"))
            GTEST_SKIP() << "the build shipped no Inter/JetBrains Mono in " << shipped_fonts()
                         << " (Debian packages fonts-inter, fonts-jetbrains-mono)";
    }
    // Declared before user_, since members are built in this order and user_ needs the path.
    // Destruction runs the other way, so user_ goes before its folder does.
    TempDir tmp_;
    IsolatedUser user_{tmp_.path()};
};

TEST_F(FontManagerTest, PresetsResolveToShippedFamiliesOrTheirFallbacks) {
    FontManager& fm = get_font_manager();
    // An unknown id must give the same family as clean_modern. Atkinson Hyperlegible is optional
    // in a build, so its row expects Arial when the file is absent.
    const std::map<std::string, QString> expected = {
        {"clean_modern", "Inter"},
        {"code_tech", "JetBrains Mono"},
        {"easy_reading", shipped("AtkinsonHyperlegible-Regular.ttf") ? "Atkinson Hyperlegible" : "Arial"},
        {"unknown", "Inter"}};
    for (const auto& [id, family] : expected) {
        const QFont f = fm.get_font_from_preset(id);
        EXPECT_EQ(f.family(), family) << id;
        EXPECT_EQ(f.pointSize(), 10) << id;
        EXPECT_EQ(f.weight(), QFont::Normal) << id;
    }
    EXPECT_TRUE(fm.get_available_fonts().contains("Inter"));
    EXPECT_TRUE(fm.get_available_fonts().contains("JetBrains Mono"));
}

TEST_F(FontManagerTest, WidgetsGetTheUsersPresetUnlessOneIsNamed) {
    FontManager& fm = get_font_manager();
    QLabel label;
    QTextEdit edit;
    fm.apply_to_widget(&label);
    EXPECT_EQ(label.font().family(), "Inter") << "no profile: the default preset";

    // The label already has Inter from the call above, so the second apply also shows that the
    // preset is read at the time of the call and replaces an earlier font.
    update_profile({{"appearance.font_preset", "code_tech"}});
    EXPECT_EQ(fm.get_user_font().family(), "JetBrains Mono");
    fm.apply_to_widget(&label);
    fm.apply_to_text_edit(&edit);
    EXPECT_EQ(label.font().family(), "JetBrains Mono");
    EXPECT_EQ(edit.font().family(), "JetBrains Mono");
    EXPECT_EQ(edit.document()->defaultFont().family(), "JetBrains Mono") << "typed text uses it too";

    fm.apply_to_text_edit(&edit, "clean_modern");
    EXPECT_EQ(edit.font().family(), "Inter");
    EXPECT_EQ(edit.font().pointSize(), 10);
    // Null widgets must be accepted. There is nothing to compare; a crash would be the failure.
    fm.apply_to_widget(nullptr);
    fm.apply_to_text_edit(nullptr, "code_tech");
}

// --- Font loading, in a fresh process per scenario --------------------------

struct LoadCase {
    const char* name;
    std::vector<std::string> files;  // shipped files put in the fonts folder; empty string: no folder
    std::string broken_file;         // a file Qt must refuse, or empty
    std::map<std::string, std::string> families;
    std::vector<std::string> logged, not_logged;
};
TELLWISE_PRINT_ROW_BY_NAME(LoadCase)

class FontLoading : public ::testing::TestWithParam<LoadCase> {};

// Reads lines such as "preset code_tech: JetBrains Mono|10|400". The id starts at offset 7 and
// ends at the first ": ", the family runs to the first bar, and stoi reads 10 and stops at the
// second bar. Log lines share the stream and are passed over by the prefix test. The sizes pointer
// must not be null.
std::map<std::string, std::string> parse_presets(const std::string& out, std::map<std::string, int>* sizes) {
    std::map<std::string, std::string> families;
    for (const std::string& line : split_lines(out)) {
        if (line.rfind("preset ", 0) != 0) continue;
        const auto colon = line.find(": ");
        const std::string id = line.substr(7, colon - 7);
        const std::string rest = line.substr(colon + 2);
        const auto bar = rest.find('|');
        families[id] = rest.substr(0, bar);
        (*sizes)[id] = std::stoi(rest.substr(bar + 1));
    }
    return families;
}

TEST_P(FontLoading, RegistersTheShippedFilesOncePerProcess) {
    const LoadCase& c = GetParam();
    if (!shipped("Inter-Regular.ttf") || !shipped("JetBrainsMono-Regular.ttf"))
        GTEST_SKIP() << "the build shipped no Inter/JetBrains Mono in " << shipped_fonts();
    TempDir t;
    const fs::path fonts = t / "res/tellwise/assets/fonts";
    fs::create_directories(t / "res");
    // A list holding one empty string means no fonts folder at all. An empty list would instead
    // create the folder and leave it empty.
    if (!(c.files.size() == 1 && c.files[0].empty())) {
        fs::create_directories(fonts);
        for (const auto& f : c.files) fs::copy_file(shipped_fonts() / f, fonts / f);
        if (!c.broken_file.empty()) write_file(fonts / c.broken_file, "not a font at all");
    }
    // Only DejaVu from the system, so Inter and JetBrains Mono exist only if
    // the manager registers them.
    fs::create_directories(t / "fc-cache");
    write_file(t / "fonts.conf",
               "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig>\n"
               "  <dir>/usr/share/fonts/truetype/dejavu</dir>\n  <cachedir>" +
                   (t / "fc-cache").string() + "</cachedir>\n</fontconfig>\n");
    // The resource root, HOME and the runtime folder all lie in the temporary folder, so the
    // settings of whoever runs the test do not reach the probe.
    const ProcessResult r =
        run_process({helper_program("tw_font_probe").string()}, {{"QT_QPA_PLATFORM", "offscreen"},
                                                                 {"FONTCONFIG_FILE", (t / "fonts.conf").string()},
                                                                 {"TELLWISE_INTERNAL", (t / "res").string()},
                                                                 {"HOME", (t / "home").string()},
                                                                 {"XDG_RUNTIME_DIR", t.path().string()}});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    std::map<std::string, int> sizes;
    const auto families = parse_presets(r.out, &sizes);
    for (const auto& [id, family] : c.families) {
        // For an id the probe did not print, at() throws and GoogleTest reports a failure.
        EXPECT_EQ(families.at(id), family) << id << "\n" << r.out;
        EXPECT_EQ(sizes.at(id), 10) << id;
    }
    // The folder name is known only at run time, so the rows carry a placeholder. Each pass
    // replaces one {fonts}, 7 characters long, until none is left.
    auto expand = [&](std::string s) {
        for (std::size_t p; (p = s.find("{fonts}")) != std::string::npos;) s.replace(p, 7, fonts.string());
        return s;
    };
    for (const auto& text : c.logged)
        EXPECT_NE(r.out.find(expand(text)), std::string::npos) << expand(text) << "\n" << r.out;
    for (const auto& text : c.not_logged)
        EXPECT_EQ(r.out.find(expand(text)), std::string::npos) << expand(text) << "\n" << r.out;
    // Two managers were created; the files were registered by the first only.
    const auto first = r.out.find("Loaded font JetBrains Mono");
    // Scenarios that never load JetBrains Mono have no first line to find and pass without this
    // check.
    if (first != std::string::npos) {
        EXPECT_EQ(r.out.find("Loaded font JetBrains Mono", first + 1), std::string::npos);
    }
}

// The rows differ in what the folder holds: both files, no folder, an Inter that Qt refuses, and
// no Inter. Without a usable Inter, clean_modern falls back to Segoe UI. A refused file must be
// logged as a warning, whereas a missing one must leave neither a warning nor the word Inter
// anywhere in the output.
INSTANTIATE_TEST_SUITE_P(
    Scenarios, FontLoading,
    ::testing::Values(
        LoadCase{"shipped_fonts",
                 {"Inter-Regular.ttf", "JetBrainsMono-Regular.ttf"},
                 "",
                 {{"clean_modern", "Inter"},
                  {"code_tech", "JetBrains Mono"},
                  {"easy_reading", "Arial"},
                  {"classic", "Times New Roman"},
                  {"writer", "Georgia"},
                  {"system_default", "Arial"}},
                 {"DEBUG    | tellwise.fonts            | Loaded font Inter from {fonts}/Inter-Regular.ttf"},
                 {"WARNING"}},
        LoadCase{"no_fonts_folder_and_no_inter_on_the_system",
                 {""},
                 "",
                 {{"clean_modern", "Segoe UI"}, {"code_tech", "Consolas"}},
                 {"WARNING  | tellwise.fonts            | Fonts directory not found: {fonts} - using system fonts"},
                 {"Loaded font"}},
        LoadCase{"a_file_qt_refuses",
                 {"JetBrainsMono-Regular.ttf"},
                 "Inter-Regular.ttf",
                 {{"clean_modern", "Segoe UI"}, {"code_tech", "JetBrains Mono"}},
                 {"WARNING  | tellwise.fonts            | Failed to load font Inter from {fonts}/Inter-Regular.ttf"},
                 {"Fonts directory not found"}},
        LoadCase{"missing_files_are_skipped_quietly",
                 {"JetBrainsMono-Regular.ttf"},
                 "",
                 {{"clean_modern", "Segoe UI"}, {"code_tech", "JetBrains Mono"}, {"easy_reading", "Arial"}},
                 {"Loaded font JetBrains Mono"},
                 {"WARNING", "Inter"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
