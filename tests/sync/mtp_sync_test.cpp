/*
 * Exercises the USB sync of MTPSync against a directory tree that plays the part of the connected
 * devices. A combined sync finds the phone, prepares its Tellwise folder, copies the phone's
 * export into a staging folder, parses it and hands the notes to a merge function; the export to
 * the phone is a separate call. The fixture records merged notes, requests for desktop notes and
 * log lines, and the tests judge the result by these and by the files left behind. Single steps
 * can be replaced by scripted or hanging ones, so that output and time limits are tested while the
 * remaining steps run for real.
 */
#include "sync/mtp_sync.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/log_capture.h"
#include "platform/linux/gio_phone_folder.h"
#include "support/phone_tree.h"
#include "sync/record_fields.h"
#include "sync_test_support.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace tellwise;
using namespace tellwise::test;
using platform::PhoneFolder;
using platform::PhoneFolderOutput;

namespace {

// One value for each PhoneFolder method, used as the key for replacing that method's answer.
enum class Step { FIND, PREPARE, TO_PHONE, FROM_PHONE };

// A phone folder that answers the chosen steps itself and hands the others
// to the real GIO folder over a phone tree.
class StandInPhoneFolder : public PhoneFolder {
public:
    using Answer = std::function<PhoneFolderOutput(std::stop_token)>;

    // A step missing from the map goes to the real folder, so a test lists only the steps it wants
    // to control.
    StandInPhoneFolder(std::shared_ptr<PhoneFolder> real, std::map<Step, Answer> answers)
        : real_(std::move(real)), answers_(std::move(answers)) {}

    PhoneFolderOutput find_phone(std::stop_token stop) override {
        return answer(Step::FIND, stop, [&] { return real_->find_phone(stop); });
    }
    PhoneFolderOutput prepare_folder(const std::string& path, std::stop_token stop) override {
        return answer(Step::PREPARE, stop, [&] { return real_->prepare_folder(path, stop); });
    }
    PhoneFolderOutput copy_to_phone(const std::string& path, const fs::path& file, std::stop_token stop) override {
        return answer(Step::TO_PHONE, stop, [&] { return real_->copy_to_phone(path, file, stop); });
    }
    PhoneFolderOutput copy_from_phone(const std::string& path, const fs::path& staging,
                                      std::stop_token stop) override {
        return answer(Step::FROM_PHONE, stop, [&] { return real_->copy_from_phone(path, staging, stop); });
    }

private:
    // The real call comes in as a lambda and runs only when no answer is set for the step, so a
    // replaced step never touches the phone tree.
    template <class Real>
    PhoneFolderOutput answer(Step step, std::stop_token stop, Real real) {
        auto it = answers_.find(step);
        // A replacement gets the stop token but neither the path nor the file. It can claim that a
        // copy was made, yet it makes none.
        return it == answers_.end() ? real() : it->second(stop);
    }

    std::shared_ptr<PhoneFolder> real_;
    std::map<Step, Answer> answers_;
};

// A step result that differs only in its text, so what MTPSync makes of it depends on the status
// lines.
PhoneFolderOutput printed(std::string output) { return {std::move(output), "", 0}; }

// A step that hangs as a stuck shell or device daemon does: it ignores the
// request to stop and ends only when the test lets it go (or, should the
// caller never give up, after a long while, with output that would make the
// step look successful).
class Hang {
public:
    // The returned function keeps a pointer to this object, so the Hang must outlive every run of
    // the step.
    StandInPhoneFolder::Answer answer(std::string late_output) {
        return [this, late_output](std::stop_token stop) {
            std::unique_lock lock(mutex_);
            ++running_;
            // Unlike running_, this count never goes down, which lets release() tell a step that
            // has ended from one that has not begun.
            ++entered_;
            changed_.notify_all();
            // Waiting gives up the mutex, so release() and stop_requested() can get in while the
            // step hangs.
            changed_.wait_for(lock, 20s, [&] { return released_; });
            // Noted only when the step ends; before that, stop_requested() returns false even if a
            // stop was asked for. Tests therefore call release() first.
            stop_requested_ = stop.stop_requested();
            --running_;
            changed_.notify_all();
            return printed(late_output);
        };
    }
    // Lets the hung step end and waits until it has (it may not even have
    // begun on a busy machine).
    bool release() {
        // Once released_ is set it stays set, so a step that begins later passes straight through.
        // The result is false if no step has begun and ended within 20 seconds.
        std::unique_lock lock(mutex_);
        released_ = true;
        changed_.notify_all();
        return changed_.wait_for(lock, 20s, [&] { return entered_ > 0 && running_ == 0; });
    }
    bool stop_requested() {
        std::lock_guard lock(mutex_);
        return stop_requested_;
    }
    // Waits for a running step, which would otherwise go on using the mutex and counters of a
    // destroyed object. If no step ever began, this takes the full 20 seconds.
    ~Hang() { release(); }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool released_ = false;
    int running_ = 0;
    int entered_ = 0;
    bool stop_requested_ = false;
};

std::string payload_text(const std::vector<SyncTranscription>& notes) { return push_body(notes); }

// The member order matters: user and tree are built from dir, so dir must come first and go last.
class MTPSyncTest : public ::testing::Test {
protected:
    MTPSync make(std::map<Step, StandInPhoneFolder::Answer> answers = {}, MTPSyncOptions options = {}) {
        auto real = std::make_shared<platform::GioPhoneFolder>(tree.root());
        options.phone_folder = answers.empty() ? std::shared_ptr<PhoneFolder>(real)
                                               : std::make_shared<StandInPhoneFolder>(real, std::move(answers));
        // The notes are read when MTPSync asks for them, not when it is built, and each request is
        // counted. The function uses the fixture, so the MTPSync must not outlive the test.
        return MTPSync(DESKTOP_ID, "Desk", [this] {
            ++notes_asked;
            return desktop_notes;
        }, options);
    }
    // Runs the combined sync, recording what reaches the merge function.
    std::pair<int, int> sync(MTPSync& usb) {
        // Returning the size of the batch treats every note as newly merged. A sync of the two
        // phone notes thus gives the pair (0, 2): none sent, two received.
        return usb.sync([this](const std::vector<SyncTranscription>& notes) {
            merged.push_back(notes);
            return static_cast<int>(notes.size());
        });
    }
    fs::path staging() const { return dir / "home" / ".tellwise" / "mtp_temp"; }

    TempDir dir;
    IsolatedUser user{dir.path()};
    PhoneTree tree{dir / "devices"};
    ScopedLogCapture logs;
    std::vector<SyncTranscription> desktop_notes{make_note("d1", 1000, DESKTOP_ID), make_note("d2", 2000, DESKTOP_ID)};
    int notes_asked = 0;
    std::vector<std::vector<SyncTranscription>> merged;
    const std::vector<SyncTranscription> phone_notes{make_note("p1", 3000), make_note("p2", 4000)};
};

// The folder must exist as soon as the object is built, before any sync.
TEST_F(MTPSyncTest, StagesInTheUsersTellwiseFolder) {
    MTPSync usb = make();
    EXPECT_EQ(usb.staging_dir(), staging());
    EXPECT_TRUE(fs::is_directory(staging()));
}

// The index counts every item, phone or not: the drive is 0, the camera 1 and the phone 2. The
// German storage name shows that the phone is not recognised by an English label.
TEST_F(MTPSyncTest, FindsThePhoneBehindOtherItemsByItsLocalisedStorage) {
    tree.add_drive("Backup disk");
    tree.add_device("Camera", "SD card");
    const fs::path download = tree.add_phone("Pixel 7", "Interner gemeinsamer Speicher");
    write_file(download / "Tellwise" / "mobile_export.json", payload_text(phone_notes));
    MTPSync usb = make();

    EXPECT_EQ(usb.find_phone_mtp_path(), (MTPDevice{"Pixel 7", "2"}));
    EXPECT_TRUE(logs->contains("Found MTP device: Pixel 7 at index 2 (storage: Interner gemeinsamer Speicher)"));
    EXPECT_TRUE(usb.is_phone_connected());
    EXPECT_EQ(usb.get_connection_status(), "Connected: Pixel 7");
    EXPECT_EQ(sync(usb), std::make_pair(0, 2));
    ASSERT_EQ(merged.size(), 1u);
    EXPECT_EQ(merged[0], phone_notes);
    EXPECT_TRUE(logs->contains("USB sync complete: received=2 from phone"));
}

// The bar also separates the fields of a status line such as "FOUND:Pixel 7|INDEX:0|STORAGE:x". A
// name cut at its own bar would lose the index, and the fallback of 0 would point to the drive
// instead of the phone at 1.
TEST_F(MTPSyncTest, APhoneNamedWithABarKeepsItsPosition) {
    tree.add_drive("Backup disk");
    write_file(tree.add_phone("Bob|s phone") / "Tellwise" / "mobile_export.json", payload_text(phone_notes));
    MTPSync usb = make();

    EXPECT_EQ(usb.find_phone_mtp_path(), (MTPDevice{"Bob|s phone", "1"}));
    EXPECT_EQ(sync(usb), std::make_pair(0, 2));
}

TEST_F(MTPSyncTest, WithoutAPhoneNothingHappens) {
    const fs::path disk = tree.add_drive("Backup disk");  // holds a download folder, but is no phone
    const fs::path card = tree.add_device("Camera", "SD card");  // no download folder: not in file-transfer mode
    MTPSync usb = make();

    EXPECT_FALSE(usb.find_phone_mtp_path());
    EXPECT_FALSE(usb.is_phone_connected());
    EXPECT_EQ(usb.get_connection_status(), "No phone connected");
    EXPECT_EQ(sync(usb), std::make_pair(0, 0));
    EXPECT_TRUE(merged.empty());
    EXPECT_TRUE(logs->contains("WARNING  | tellwise.sync.mtp_sync    | No phone connected for USB sync"));
    // A search that finds no phone must not create folders on other devices or write to them.
    EXPECT_FALSE(fs::exists(card / "Download"));
    EXPECT_TRUE(fs::is_empty(disk / "Download"));
}

// A phone layout with the expected outcome. The log text is a part of a line, not necessarily all
// of it.
struct ImportCase {
    std::string name;
    // Lays out the phone's Tellwise folder (given its download folder).
    std::function<void(const fs::path& download, const std::string& payload)> lay_out;
    // Zero also means that the merge function is not called at all, even for a readable export
    // without notes.
    int received;
    std::string log;
};
TELLWISE_PRINT_ROW_BY_NAME(ImportCase)

class MTPSyncImport : public MTPSyncTest, public ::testing::WithParamInterface<ImportCase> {};

// Each layout goes through the whole sync with nothing replaced, and the same checks on untouched
// files apply whether the import succeeds or not.
TEST_P(MTPSyncImport, CombinedSync) {
    const ImportCase& c = GetParam();
    const fs::path download = tree.add_phone("Pixel 7");
    c.lay_out(download, payload_text(phone_notes));
    // The contents are taken before the sync so that they can be compared afterwards.
    std::map<fs::path, std::string> phone_before;
    for (const auto& f : fs::recursive_directory_iterator(download))
        if (f.is_regular_file()) phone_before[f.path()] = read_file(f.path());
    MTPSync usb = make();

    EXPECT_EQ(sync(usb), std::make_pair(0, c.received));

    if (c.received > 0) {
        ASSERT_EQ(merged.size(), 1u);
        EXPECT_EQ(merged[0], phone_notes);
    } else {
        EXPECT_TRUE(merged.empty());
    }
    EXPECT_TRUE(logs->contains(c.log)) << c.log;
    // Holds for every case, including the one that starts without the folder: the prepare step
    // creates it.
    EXPECT_TRUE(fs::is_directory(download / "Tellwise"));
    // The phone's files stay as they were, and the desktop's export is
    // neither asked for nor written.
    for (const auto& [path, content] : phone_before) EXPECT_EQ(read_file(path), content) << path;
    EXPECT_EQ(notes_asked, 0);
    const fs::path desktop_export = download / "Tellwise" / MTPSync::WINDOWS_EXPORT_FILE;
    // The desktop's export may be there only if the case itself put it there, as "no_export_yet"
    // does.
    EXPECT_EQ(fs::exists(desktop_export), phone_before.count(desktop_export) == 1);
    EXPECT_FALSE(fs::exists(staging() / MTPSync::WINDOWS_EXPORT_FILE));
    if (c.received > 0) {
        EXPECT_TRUE(fs::is_empty(staging())) << "the staged copy is removed after reading";
    }
}

void write_export(const std::string& name, const fs::path& download, const std::string& text) {
    write_file(download / "Tellwise" / name, text);
}

// The export is accepted with or without its extension and in any of the listed cases of letters.
// An empty object is a valid export with no notes, whereas broken JSON or a wrong field type is a
// failure; both kinds receive 0, so only the log tells them apart.
INSTANTIATE_TEST_SUITE_P(
    Phones, MTPSyncImport,
    ::testing::Values(
        ImportCase{"export_with_extension",
                   [](const fs::path& d, const std::string& p) { write_export("mobile_export.json", d, p); }, 2,
                   "Imported 2 transcriptions from phone"},
        ImportCase{"export_listed_without_extension",
                   [](const fs::path& d, const std::string& p) { write_export("mobile_export", d, p); }, 2,
                   "Imported 2 transcriptions from phone"},
        ImportCase{"export_name_in_other_case",
                   [](const fs::path& d, const std::string& p) { write_export("Mobile_Export.JSON", d, p); }, 2,
                   "Imported 2 transcriptions from phone"},
        ImportCase{"file_names_that_read_like_status_lines",
                   [](const fs::path& d, const std::string& p) {
                       // Listed in a step's output, these names contain the words that mark a
                       // missing file or an error. They must not be read as the step's result, so
                       // the real export beside them is still imported.
                       write_export("NOTFOUND notes.txt", d, "x");
                       write_export("ERROR:old.txt", d, "x");
                       write_export("mobile_export.json", d, p);
                   },
                   2, "Imported 2 transcriptions from phone"},
        ImportCase{"no_tellwise_folder_yet", [](const fs::path&, const std::string&) {}, 0,
                   "OK:Tellwise folder created (storage: Internal shared storage)"},
        ImportCase{"no_export_yet",
                   [](const fs::path& d, const std::string&) { write_export("windows_export.json", d, "{}"); }, 0,
                   "Nothing to import from phone (NOTFOUND:mobile_export.json)"},
        ImportCase{"export_without_notes",
                   [](const fs::path& d, const std::string&) { write_export("mobile_export.json", d, "{}"); }, 0,
                   "Imported 0 transcriptions from phone"},
        ImportCase{"export_not_json",
                   [](const fs::path& d, const std::string& p) {
                       // Half of the payload ends before its brackets close, like a file that was
                       // cut off while being written.
                       write_export("mobile_export.json", d, p.substr(0, p.size() / 2));
                   },
                   0, "Failed to import from phone: invalid JSON"},
        ImportCase{"export_of_another_shape",
                   [](const fs::path& d, const std::string&) {
                       // Valid JSON, but the uuid is a number. The message has to name the
                       // offending field.
                       write_export("mobile_export.json", d, R"({"transcriptions": [{"uuid": 5}]})");
                   },
                   0, "Failed to import from phone: field 'uuid'"}),
    [](const auto& info) { return info.param.name; });

// MTPSync does not remember what it has imported; recognising notes already known is left to the
// merge function.
TEST_F(MTPSyncTest, ImportingTwiceHandsTheSameNotesTwice) {
    write_file(tree.add_phone("Pixel 7") / "Tellwise" / "mobile_export.json", payload_text(phone_notes));
    MTPSync usb = make();

    EXPECT_EQ(sync(usb), std::make_pair(0, 2));
    EXPECT_EQ(sync(usb), std::make_pair(0, 2));
    ASSERT_EQ(merged.size(), 2u);
    EXPECT_EQ(merged[0], phone_notes);
    EXPECT_EQ(merged[1], phone_notes);
}

// A missing export is a success without a payload, which callers can tell from a failed import.
// Calling the import directly leaves out the find and prepare steps.
TEST_F(MTPSyncTest, ImportWithoutThePhonesFileReportsNothingToImport) {
    fs::create_directories(tree.add_phone("Pixel 7") / "Tellwise");
    MTPSync usb = make();
    auto [ok, payload] = usb.import_from_phone(MTPDevice{"Pixel 7", "0"});
    EXPECT_TRUE(ok);
    EXPECT_FALSE(payload);
}

TEST_F(MTPSyncTest, ExportsTheDesktopsNotesInTheSharedFormat) {
    // The literal is split after \x9F because a hex escape takes in every hex digit that follows,
    // and the "e" would become part of it.
    desktop_notes[0].content = "Gr\xC3\xBC\xC3\x9F" "e \xE2\x80\x94 \xE2\x98\x95";
    const fs::path folder = tree.add_phone("Pixel 7") / "Tellwise";
    // An older export is already in place, so the test also shows that it is replaced as a whole.
    write_file(folder / "windows_export.json", "an older export, longer than nothing");
    MTPSync usb = make();
    const std::int64_t before = current_time_ms();

    EXPECT_EQ(usb.export_to_phone(MTPDevice{"Pixel 7", "0"}), std::make_pair(true, 2));

    const std::string text = read_file(folder / "windows_export.json");
    const SyncPayload written = SyncPayload::parse(text);
    // Parsing the file and writing it again must give the same bytes, which fixes the indentation,
    // the key order and the unescaped UTF-8 in one check.
    EXPECT_EQ(text, written.to_json().dump(2)) << "two-space indentation, non-ASCII as itself";
    EXPECT_NE(text.find("Gr\xC3\xBC\xC3\x9F" "e"), std::string::npos);
    EXPECT_EQ(written.transcriptions, desktop_notes);
    EXPECT_EQ(written.device_info.device_id, DESKTOP_ID);
    EXPECT_EQ(written.device_info.device_name, "Desk");
    // The export gives "windows" as its platform even though this test runs on the GIO folder.
    EXPECT_EQ(written.device_info.platform, "windows");
    EXPECT_EQ(written.device_info.ip_address, "");
    EXPECT_GE(written.device_info.last_seen, before);
    EXPECT_EQ(written.since, 0);
    EXPECT_FALSE(written.include_deleted);
    // The staged export stays after the copy, unlike a staged import, which is removed once read.
    EXPECT_EQ(read_file(staging() / "windows_export.json"), text);
    EXPECT_TRUE(logs->contains("Exported 2 transcriptions to phone"));
}

// No notes counts as success with a count of 0, and the export stops before it writes a staging
// file.
TEST_F(MTPSyncTest, ExportWithoutNotesWritesNothing) {
    desktop_notes.clear();
    const fs::path folder = tree.add_phone("Pixel 7") / "Tellwise";
    fs::create_directories(folder);
    MTPSync usb = make();

    EXPECT_EQ(usb.export_to_phone(MTPDevice{"Pixel 7", "0"}), std::make_pair(true, 0));
    EXPECT_TRUE(fs::is_empty(folder));
    EXPECT_FALSE(fs::exists(staging() / "windows_export.json"));
    EXPECT_TRUE(logs->contains("DEBUG    | tellwise.sync.mtp_sync    | No transcriptions to export"));
}

// The export does not create the folder itself. In a combined sync the prepare step does that, but
// here the export is called alone.
TEST_F(MTPSyncTest, ExportWithoutTheTellwiseFolderFails) {
    tree.add_phone("Pixel 7");
    MTPSync usb = make();
    EXPECT_EQ(usb.export_to_phone(MTPDevice{"Pixel 7", "0"}), std::make_pair(false, 0));
    EXPECT_TRUE(logs->contains("Failed to export to phone: ERROR:Tellwise folder not found"));
}

// A stuck device: the read of the phone's export blocks inside the kernel,
// where no cancellation reaches it. The sync gives up at its time limit, and
// the step, asked to stop, leaves nothing behind once the device lets go.
TEST_F(MTPSyncTest, AnImportBlockedOnThePhoneFailsAtItsTimeLimit) {
    const fs::path folder = tree.add_phone("Pixel 7") / "Tellwise";
    fs::create_directories(folder);
    // Opening a FIFO for reading blocks until a writer opens it, and the link makes the phone's
    // export lead to it. The FIFO lies outside the device tree.
    const fs::path stuck = dir / "stuck";
    ASSERT_EQ(::mkfifo(stuck.c_str(), 0600), 0);
    fs::create_symlink(stuck, folder / "mobile_export.json");
    MTPSyncOptions options;
    // Only the transfer is shortened; 300 ms appears in the log as "0.3 s".
    options.transfer_timeout = 300ms;
    MTPSync usb = make({}, options);

    EXPECT_EQ(sync(usb), std::make_pair(0, 0));
    EXPECT_TRUE(merged.empty());
    EXPECT_TRUE(logs->contains("Failed to import from phone: timed out after 0.3 s"));

    // The device comes back with nothing to say: the read ends, and the step
    // closes the file (no reader left to open it for).
    const int unblock = ::open(stuck.c_str(), O_WRONLY | O_NONBLOCK);
    // A non-blocking open for writing succeeds only while a reader has the FIFO open or is waiting
    // to open it, so this proves that the step was still stuck after sync() had returned.
    ASSERT_GE(unblock, 0) << "the step is blocked reading the phone's file";
    ::close(unblock);
    // A FIFO without a reader refuses a writer that will not wait.
    const bool reader_gone = wait_until(
        [&] {
            const int writer = ::open(stuck.c_str(), O_WRONLY | O_NONBLOCK);
            // Only ENXIO means that no reader is left; after any other error the polling goes on.
            // A probe that does open is closed at once, so that it does not keep the reader
            // waiting.
            const bool refused = writer < 0 && errno == ENXIO;
            if (writer >= 0) ::close(writer);
            return refused;
        },
        30s, 20ms);
    ASSERT_TRUE(reader_gone);
    // Checked only after the reader has gone, since the late step could still have been writing a
    // copy before that.
    EXPECT_TRUE(fs::is_empty(staging())) << "no copy of a stopped step";
}

// A shell whose background copy never arrived says "OK:Copied" all the
// same; a copy left from an earlier import must not pass for the phone's.
TEST_F(MTPSyncTest, AnOldStagedCopyIsNeverTakenForThePhonesExport) {
    // The phone's folder holds no export, so any notes that arrived could only come from the old
    // staged files.
    fs::create_directories(tree.add_phone("Pixel 7") / "Tellwise");
    MTPSync usb = make({{Step::FROM_PHONE, [](std::stop_token) {
                             return printed("DEBUG:Found 1 files in Tellwise folder: mobile_export.json\nOK:Copied\n");
                         }}});
    // Written after make(), so the old copies are already there when the sync begins. Both names
    // are planted because an import accepts the export with or without its extension.
    write_file(staging() / "mobile_export.json", payload_text(phone_notes));
    write_file(staging() / "mobile_export", payload_text(phone_notes));

    EXPECT_EQ(sync(usb), std::make_pair(0, 0));
    EXPECT_TRUE(merged.empty());
    EXPECT_TRUE(logs->contains("Phone export not found in"));
}

// Scripted output for some steps, and what the sync should make of it. Steps without an entry run
// on the real folder, and every log text listed must appear.
struct ScriptedCase {
    std::string name;
    std::map<Step, std::string> printed;
    int received;
    std::vector<std::string> logs;
};
TELLWISE_PRINT_ROW_BY_NAME(ScriptedCase)

class MTPSyncStatusLines : public MTPSyncTest, public ::testing::WithParamInterface<ScriptedCase> {};

// What the Windows scripts may print, read as the scripts mean it.
TEST_P(MTPSyncStatusLines, AreReadAsTheScriptsMeanThem) {
    // The phone always holds a good export, so a result of 0 comes from the scripted text and not
    // from a lack of notes.
    write_file(tree.add_phone("Pixel 7") / "Tellwise" / "mobile_export.json", payload_text(phone_notes));
    std::map<Step, StandInPhoneFolder::Answer> answers;
    for (const auto& [step, output] : GetParam().printed)
        answers[step] = [output](std::stop_token) { return printed(output); };
    MTPSync usb = make(answers);

    EXPECT_EQ(sync(usb), std::make_pair(0, GetParam().received));
    for (const auto& line : GetParam().logs) EXPECT_TRUE(logs->contains(line)) << line;
}

// A FOUND line without further fields means index 0 and storage "Unknown", and its line ending is
// not part of the name; the phone really is at 0, so the remaining steps still bring two notes.
// NOTFOUND wins over an ERROR line in the same output and is reported as nothing to import.
INSTANTIATE_TEST_SUITE_P(
    Outputs, MTPSyncStatusLines,
    ::testing::Values(
        ScriptedCase{"found_without_index_or_storage",
                     {{Step::FIND, "FOUND:Pixel 7\r\n"}},
                     2,
                     {"Found MTP device: Pixel 7 at index 0 (storage: Unknown)"}},
        ScriptedCase{"nothing_printed", {{Step::FIND, ""}}, 0, {"No phone connected for USB sync"}},
        ScriptedCase{"something_else_printed",
                     {{Step::FIND, "Exception calling Namespace\n"}},
                     0,
                     {"No phone connected for USB sync"}},
        ScriptedCase{"prepare_error",
                     {{Step::PREPARE, "ERROR:Download folder not found\n"}},
                     0,
                     {"Failed to setup sync folder: ERROR:Download folder not found", "Failed to setup sync folder"}},
        ScriptedCase{"import_error",
                     {{Step::FROM_PHONE, "DEBUG:Found 1 files in Tellwise folder: mobile_export.json\n"
                                         "ERROR:Cannot access destination folder C:\\x\n"}},
                     0,
                     {"Failed to import from phone: ERROR:Cannot access destination folder C:\\x",
                      "USB sync complete: received=0 from phone"}},
        ScriptedCase{"nothing_to_import_comes_before_errors",
                     {{Step::FROM_PHONE, "NOTFOUND:Tellwise folder\nERROR:Download folder not found\n"}},
                     0,
                     {"Nothing to import from phone (NOTFOUND:Tellwise folder)"}}),
    [](const auto& info) { return info.param.name; });

// The step that hangs and the message expected when its time limit passes.
struct HangCase {
    std::string name;
    Step step;
    std::string late_output;  // what the step prints when it finally ends
    std::string log;
};
TELLWISE_PRINT_ROW_BY_NAME(HangCase)

class MTPSyncHang : public MTPSyncTest, public ::testing::WithParamInterface<HangCase> {};

TEST_P(MTPSyncHang, AStepThatHangsFailsAtItsTimeLimit) {
    const HangCase& c = GetParam();
    const fs::path download = tree.add_phone("Pixel 7");
    write_file(download / "Tellwise" / "mobile_export.json", payload_text(phone_notes));
    // Declared before usb so that it is destroyed after it.
    Hang hang;
    MTPSyncOptions options;
    // All three limits are equal, so one setting serves whichever step hangs. 200 ms gives the
    // "0.2 s" in the messages.
    options.find_timeout = options.prepare_timeout = options.transfer_timeout = 200ms;
    MTPSync usb = make({{c.step, hang.answer(c.late_output)}}, options);

    // The combined sync never copies to the phone, so a hang in that step can be reached only by
    // calling the export directly.
    if (c.step == Step::TO_PHONE) {
        EXPECT_EQ(usb.export_to_phone(MTPDevice{"Pixel 7", "0"}), std::make_pair(false, 0));
    } else {
        EXPECT_EQ(sync(usb), std::make_pair(0, 0));
        EXPECT_TRUE(merged.empty());
    }
    EXPECT_TRUE(logs->contains(c.log)) << c.log;
    // MTPSync has already given up, but the step is still waiting. It has to end before the next
    // line can read whether it saw the stop request.
    ASSERT_TRUE(hang.release());
    EXPECT_TRUE(hang.stop_requested()) << "the step was asked to give up";
}

// Every late output reports success, so a sync that waited for the step or took its late answer
// would go on instead of logging the timeout.
INSTANTIATE_TEST_SUITE_P(
    Steps, MTPSyncHang,
    ::testing::Values(
        HangCase{"find", Step::FIND, "FOUND:Pixel 7|INDEX:0|STORAGE:x\n", "MTP device detection timed out"},
        HangCase{"prepare", Step::PREPARE, "OK:Tellwise folder exists (storage: x)\n",
                 "Failed to setup sync folder: timed out after 0.2 s"},
        HangCase{"import", Step::FROM_PHONE, "OK:Copied\n", "Failed to import from phone: timed out after 0.2 s"},
        HangCase{"export", Step::TO_PHONE, "OK:File copied\n", "Failed to export to phone: timed out after 0.2 s"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
