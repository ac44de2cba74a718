/*
 * Runs the steps of a phone transfer (find the phone, prepare its folder, copy to it, copy from
 * it) on a directory tree that plays the mounted devices. A step reports through status lines in
 * output, an exit code and separate error text, and the tests compare the status lines literally.
 * The table covers what a step prints for a given layout of devices. The tests after it look at
 * the files themselves, at a stopped step and at a system that shows no devices.
 */
#include "platform/linux/gio_phone_folder.h"

#include <gtest/gtest.h>

#include <functional>

#include "support/phone_tree.h"
#include "support/test_support.h"

namespace fs = std::filesystem;
using namespace tellwise::platform;
using namespace tellwise::test;

namespace {

// One row: lay_out builds the devices, step runs one operation, and the rest is what it must
// report. Rows that leave exit_code out expect 0, which includes the NOTFOUND results: finding
// nothing is an answer, not an error.
struct StepCase {
    std::string name;
    std::function<void(const PhoneTree&)> lay_out;
    std::function<PhoneFolderOutput(PhoneFolder&, const fs::path& staging)> step;
    std::string output;
    int exit_code = 0;
};
TELLWISE_PRINT_ROW_BY_NAME(StepCase)

class GioPhoneFolderSteps : public ::testing::TestWithParam<StepCase> {
protected:
    // The order of these members matters: each is built from the one before it, and they are
    // destroyed in reverse, so the directory goes last.
    TempDir dir;
    PhoneTree tree{dir / "devices"};
    GioPhoneFolder folder{tree.root()};
};

TEST_P(GioPhoneFolderSteps, PrintTheStatusLines) {
    const StepCase& c = GetParam();
    // The folder object already exists when the devices are added, so it has to look at the tree
    // at each step and not once at construction.
    c.lay_out(tree);
    fs::create_directories(dir / "staging");
    const PhoneFolderOutput out = c.step(folder, dir / "staging");
    EXPECT_EQ(out.output, c.output) << out.errors;
    EXPECT_EQ(out.exit_code, c.exit_code);
}

// This and the next three functions wrap an operation in the signature that StepCase::step needs,
// so that a table row can name it in a word.
auto find() {
    return [](PhoneFolder& f, const fs::path&) { return f.find_phone({}); };
}
// The path is the phone's position as text, as printed after INDEX. It is captured by value
// because the lambda runs long after this function has returned.
auto prepare(std::string path) {
    return [path](PhoneFolder& f, const fs::path&) { return f.prepare_folder(path, {}); };
}
// The file to send is written inside the lambda, since the staging folder is known only when the
// test runs. The empty last argument is a stop token that never asks for a stop.
auto to_phone(std::string path) {
    return [path](PhoneFolder& f, const fs::path& staging) {
        write_file(staging / "windows_export.json", "{}");
        return f.copy_to_phone(path, staging / "windows_export.json", {});
    };
}
auto from_phone(std::string path) {
    return [path](PhoneFolder& f, const fs::path& staging) { return f.copy_from_phone(path, staging, {}); };
}

void one_phone(const PhoneTree& t) { t.add_phone("Pixel 7"); }

// A position must be valid as a whole: "0; rm -rf /" starts with the good position 0 and is still
// refused, with the same message as "-1" or a "1" when there is just one phone. Line breaks in
// device and storage names are printed as spaces, because a raw one would split a status line in
// two.
INSTANTIATE_TEST_SUITE_P(
    Steps, GioPhoneFolderSteps,
    ::testing::Values(
        StepCase{"find_without_devices", [](const PhoneTree&) {}, find(), "NOTFOUND\n"},
        StepCase{"find_counts_every_item",
                 [](const PhoneTree& t) {
                     // The drive and the camera take positions 0 and 1, so the phone is reported
                     // at 2. Counting only phones would give 0, and a later step would then open
                     // the drive.
                     t.add_drive("A drive");
                     t.add_device("Camera", "SD card");
                     t.add_phone("Pixel 7");
                 },
                 find(), "FOUND:Pixel 7|INDEX:2|STORAGE:Internal shared storage\n"},
        StepCase{"find_passes_over_drives_and_unmounted_items",
                 [](const PhoneTree& t) {
                     t.add_drive("A drive with a Download folder");
                     // A plain file stands for the unmounted item. It is passed over as a phone
                     // but still counts as a position, hence INDEX:2.
                     write_file(t.root() / "An unmounted card", "");
                     t.add_phone("Pixel 7");
                 },
                 find(), "FOUND:Pixel 7|INDEX:2|STORAGE:Internal shared storage\n"},
        StepCase{"find_localised_storage_and_lower_case_download",
                 [](const PhoneTree& t) { t.add_phone("Telefon", "Interner gemeinsamer Speicher", "download"); },
                 find(), "FOUND:Telefon|INDEX:0|STORAGE:Interner gemeinsamer Speicher\n"},
        StepCase{"find_looks_at_every_volume",
                 [](const PhoneTree& t) {
                     // Both calls name the same device, which gives one item with two volumes. The
                     // first has no Download folder, so the search must go on to the second while
                     // the index stays 0.
                     t.add_device("Galaxy", "A card");
                     t.add_phone("Galaxy", "Phone");
                 },
                 find(), "FOUND:Galaxy|INDEX:0|STORAGE:Phone\n"},
        StepCase{"find_keeps_names_on_one_line", [](const PhoneTree& t) { t.add_phone("Pixel\n7", "Int\rernal"); },
                 find(), "FOUND:Pixel 7|INDEX:0|STORAGE:Int ernal\n"},
        StepCase{"position_past_the_end", one_phone, prepare("1"), "ERROR:Device not found at index\n", 1},
        StepCase{"position_with_a_command", one_phone, prepare("0; rm -rf /"), "ERROR:Device not found at index\n",
                 1},
        StepCase{"negative_position", one_phone, prepare("-1"), "ERROR:Device not found at index\n", 1},
        StepCase{"position_of_a_drive",
                 [](const PhoneTree& t) {
                     // Position 0 exists here but is not a device, which gives another error than
                     // a position past the end.
                     t.add_drive("A drive");
                     t.add_phone("Pixel 7");
                 },
                 prepare("0"), "ERROR:Cannot access device\n", 1},
        StepCase{"device_without_download", [](const PhoneTree& t) { t.add_device("Camera", "SD card"); },
                 prepare("0"), "ERROR:No storage with Download folder found\n", 1},
        StepCase{"prepare_creates_the_folder", one_phone, prepare("0"),
                 "OK:Tellwise folder created (storage: Internal shared storage)\n"},
        StepCase{"prepare_finds_the_folder_in_any_case",
                 [](const PhoneTree& t) { fs::create_directories(t.add_phone("Pixel 7") / "tellwise"); },
                 prepare("0"), "OK:Tellwise folder exists (storage: Internal shared storage)\n"},
        StepCase{"to_phone_without_folder", one_phone, to_phone("0"), "ERROR:Tellwise folder not found\n", 1},
        StepCase{"from_phone_without_folder", one_phone, from_phone("0"), "NOTFOUND:Tellwise folder\n"},
        StepCase{"from_phone_empty_folder",
                 [](const PhoneTree& t) { fs::create_directories(t.add_phone("Pixel 7") / "Tellwise"); },
                 from_phone("0"), "DEBUG:Found 0 files in Tellwise folder: \nNOTFOUND:mobile_export.json\n"},
        StepCase{"from_phone_skips_folders_named_like_the_export",
                 [](const PhoneTree& t) {
                     // The listing counts folders too, so it says 2 files. The folder's name
                     // begins like the export's, yet it must not be taken for it.
                     const fs::path folder = t.add_phone("Pixel 7") / "Tellwise";
                     fs::create_directories(folder / "mobile_export_old");
                     write_file(folder / "notes.txt", "x");
                 },
                 from_phone("0"),
                 "DEBUG:Found 2 files in Tellwise folder: mobile_export_old, notes.txt\n"
                 "NOTFOUND:mobile_export.json\n"}),
    [](const auto& info) { return info.param.name; });

class GioPhoneFolderTest : public ::testing::Test {
protected:
    TempDir dir;
    PhoneTree tree{dir / "devices"};
    GioPhoneFolder folder{tree.root()};
    // Only a path: tests that need the folder have to create it, and one depends on its absence.
    fs::path staging = dir / "staging";
};

TEST_F(GioPhoneFolderTest, CopiesTheExportListedWithoutExtensionAndLeavesItOnThePhone) {
    const fs::path phone = tree.add_phone("Pixel 7") / "Tellwise";
    // Without the .json ending, this name must still be accepted as the export and keep its form
    // in the staging folder.
    write_file(phone / "mobile_export", "{\"transcriptions\": []}");
    write_file(phone / "other.txt", "x");
    fs::create_directories(staging);

    const PhoneFolderOutput out = folder.copy_from_phone("0", staging, {});

    EXPECT_EQ(out.output, "DEBUG:Found 2 files in Tellwise folder: mobile_export, other.txt\n"
                          "DEBUG:Found mobile_export, copying to " + staging.string() + "\nOK:Copied\n");
    EXPECT_EQ(read_file(staging / "mobile_export"), "{\"transcriptions\": []}");
    EXPECT_TRUE(fs::exists(phone / "mobile_export"));
    // Exactly one entry may remain, so a temporary file used while copying must have been renamed
    // or removed.
    EXPECT_EQ(std::distance(fs::directory_iterator(staging), fs::directory_iterator()), 1) << "no partial copies left";
}

TEST_F(GioPhoneFolderTest, NamesAMissingStagingFolder) {
    // The staging folder is left out on purpose. The expected output shows the order of work: the
    // phone is listed first, and the destination is looked at only once there is something to
    // copy.
    write_file(tree.add_phone("Pixel 7") / "Tellwise" / "mobile_export.json", "{}");
    const PhoneFolderOutput out = folder.copy_from_phone("0", staging, {});
    EXPECT_EQ(out.output, "DEBUG:Found 1 files in Tellwise folder: mobile_export.json\n"
                          "ERROR:Cannot access destination folder " + staging.string() + "\n");
    EXPECT_EQ(out.exit_code, 1);
}

TEST_F(GioPhoneFolderTest, ReplacesTheDesktopExportOnThePhone) {
    const fs::path phone = tree.add_phone("Pixel 7") / "Tellwise";
    // Longer than its replacement, so that writing over it without truncating would show: the
    // result would read "new and longer than the new one".
    write_file(phone / "windows_export.json", "old and longer than the new one");
    write_file(staging / "windows_export.json", "new");

    const PhoneFolderOutput out = folder.copy_to_phone("0", staging / "windows_export.json", {});

    EXPECT_EQ(out.output, "OK:File copied\n") << out.errors;
    EXPECT_EQ(read_file(phone / "windows_export.json"), "new");
}

TEST_F(GioPhoneFolderTest, AStoppedStepCopiesNothing) {
    const fs::path phone = tree.add_phone("Pixel 7") / "Tellwise";
    fs::create_directories(phone);
    write_file(staging / "windows_export.json", "new");
    std::stop_source stop;
    // Stopped before the step begins, so the outcome doesn't depend on timing.
    stop.request_stop();

    const PhoneFolderOutput out = folder.copy_to_phone("0", staging / "windows_export.json", stop.get_token());

    // A cancelled step may print no OK line, as a caller going by the status lines would take it
    // for a finished copy. The reason goes to errors instead.
    EXPECT_EQ(out.output.find("OK:"), std::string::npos);
    EXPECT_EQ(out.exit_code, 1);
    EXPECT_NE(out.errors.find("cancelled"), std::string::npos) << out.errors;
    EXPECT_FALSE(fs::exists(phone / "windows_export.json"));
}

TEST(GioPhoneFolderSystem, FindsNoPhoneWhereGvfsShowsNone) {
    TempDir dir;
    // Never the desktop session of whoever runs the tests.
    ScopedEnv env{{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir / "no-bus").string()}};
    // Built without a root, unlike the others. With a bus address that leads nowhere it must
    // report no phone, just as for an empty device tree.
    GioPhoneFolder system;
    EXPECT_EQ(system.find_phone({}).output, "NOTFOUND\n");
}

}  // namespace
