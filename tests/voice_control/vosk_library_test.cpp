// The real libvosk (installed by scripts/setup, copied beside the test
// programs by the build) and the ways loading it, or a model, can fail.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <random>

#include "controller_harness.h"
#include "core/paths.h"
#include "voice_control/vosk_backend.h"
#include "voice_control/vosk_library.h"
#include "voice_control/vosk_model_search.h"

using namespace tellwise;
using namespace tellwise::test;
namespace fs = std::filesystem;

namespace {

// The working folder for the scope of a test (the model search looks there).
class ScopedCurrentPath {
public:
    // The initialiser list reads the old folder before the body changes it; reading it after the
    // change would save p itself, and nothing would be restored.
    explicit ScopedCurrentPath(const fs::path& p) : saved_(fs::current_path()) { fs::current_path(p); }
    ~ScopedCurrentPath() { fs::current_path(saved_); }

private:
    fs::path saved_;
};

// A user whose home and working folder hold nothing, unless a test puts a
// model there.
class ModelFolders : public ControllerHarness {
protected:
    fs::path home() const { return dir_ / "home"; }

    // A folder shaped like a Vosk model with the given files.
    static fs::path make_model(const fs::path& base, std::vector<std::string> files) {
        // One fixed folder name for every made model, so ModelSearch can build the path it expects
        // from the base alone.
        const fs::path model = base / "vosk-model-small-en-us-0.15";
        fs::create_directories(model);
        for (const auto& f : files) {
            // For "conf/mfcc.conf" this makes the conf folder; for "README" the parent is the
            // model folder, which exists already, and create_directories accepts that.
            fs::create_directories((model / f).parent_path());
            // The text depends only on the name's ending: conf/model.conf gets the beam line, and
            // any other file, am/final.mdl included, gets the sample-frequency line. An acoustic
            // model written here is therefore a short text, never model data.
            write_file(model / f, f.ends_with("model.conf") ? "--beam=10.0\n" : "--sample-frequency=16000\n");
        }
        return model;
    }

    // Returns the path it creates, so that work_ can be made inside its own initialiser and exists
    // by the time cwd_ enters it.
    static fs::path made(const fs::path& p) {
        fs::create_directories(p);
        return p;
    }

    // The order of these three members matters. They are built top to bottom, so the user is
    // isolated and the work folder made before cwd_ enters it. They are destroyed in reverse, so
    // the old working folder is back before the isolation ends and before the base class gives up
    // dir_.
    IsolatedUser user_{dir_.path()};
    fs::path work_ = made(dir_ / "work");
    ScopedCurrentPath cwd_{work_};
};

TEST(VoskLibrary, LoadsTheInstalledLibraryBesideTheProgram) {
    const fs::path beside = VoskLibrary::default_candidates().front();
    // Stops the test here with a hint on how to install, rather than letting the load below fail
    // or pick another candidate.
    ASSERT_TRUE(fs::exists(beside)) << beside << " is missing: run scripts/setup, then build";
    // The whole list is handed over, not just its front, so the check on file() also shows that
    // the first candidate is the one taken.
    const auto vosk = VoskLibrary::load(VoskLibrary::default_candidates());
    EXPECT_EQ(vosk->file(), beside);
    EXPECT_NE(vosk->set_log_level, nullptr);
    EXPECT_NE(vosk->model_new, nullptr);
    EXPECT_NE(vosk->recognizer_new_grm, nullptr);
    EXPECT_NE(vosk->recognizer_accept_waveform, nullptr);
    EXPECT_NE(vosk->recognizer_set_words, nullptr);
    // Whether the endpointer settings are there depends on the release; the
    // controller copes either way.
    EXPECT_EQ(vosk->recognizer_set_endpointer_mode == nullptr, vosk->recognizer_set_endpointer_delays == nullptr);
    EXPECT_EQ(get_vosk_library() != nullptr, true);

    // A negative level keeps Vosk's own info messages out of the test output.
    vosk->set_log_level(-1);
    EXPECT_EQ(vosk->model_new("/nonexistent/vosk-model"), nullptr) << "a missing model is a null model, not a crash";
}

// One row for each way a candidate can fail. The name becomes the end of the test's name, where
// GoogleTest accepts only letters, digits and underscores, and no duplicates.
struct LoadFailureCase {
    std::string name;
    std::string candidate;  // "missing", "not_a_library", "partial", "bare_name"
    std::string reason;     // in the message
};
TELLWISE_PRINT_ROW_BY_NAME(LoadFailureCase)

class VoskLibraryLoadFailures : public ::testing::TestWithParam<LoadFailureCase> {
protected:
    // GoogleTest builds a new fixture for each row, so a libvosk.so written by one row is not
    // there for the "missing" row.
    TempDir dir_;
};

TEST_P(VoskLibraryLoadFailures, NameTheCandidateAndWhy) {
    const auto& row = GetParam();
    fs::path candidate;
    if (row.candidate == "missing") {
        candidate = dir_ / "libvosk.so";
    } else if (row.candidate == "not_a_library") {
        candidate = dir_ / "libvosk.so";
        // These 23 bytes are fewer than an ELF header has, which is why the loader complains of
        // the length and not of a bad header.
        write_file(candidate, "this is not an ELF file");
    } else if (row.candidate == "partial") {
        candidate = TELLWISE_PARTIAL_VOSK;
    } else {
        // A name without a slash sends the dynamic loader through the system's library folders, so
        // the reason is in the loader's words, unlike the "no such file" of a full path.
        candidate = "libvosk-that-no-system-has.so";
    }
    ScopedLogCapture log;
    EXPECT_EQ(load_vosk_library({candidate}), nullptr);
    bool warned = false;
    // A single line has to carry all four parts: level and logger, candidate, reason and
    // consequence. Parts scattered over several lines do not count, while other lines in the log
    // do no harm.
    for (const auto& line : log->lines())
        warned |= line.find("| WARNING  | tellwise.voice_control ") != std::string::npos &&
                  line.find("Vosk library not loaded; " + candidate.string()) != std::string::npos &&
                  line.find(row.reason) != std::string::npos && line.find("voice control unavailable") != std::string::npos;
    EXPECT_TRUE(warned) << (log->lines().empty() ? "no log line" : log->lines().back());
}

INSTANTIATE_TEST_SUITE_P(
    Candidates, VoskLibraryLoadFailures,
    ::testing::Values(LoadFailureCase{"missing_file", "missing", "no such file"},
                      LoadFailureCase{"not_a_library", "not_a_library", "file too short"},
                      LoadFailureCase{"lacks_required_functions", "partial",
                                      "lacks vosk_model_free, vosk_recognizer_new_grm, vosk_recognizer_free, "
                                      "vosk_recognizer_accept_waveform, vosk_recognizer_result, "
                                      "vosk_recognizer_partial_result"},
                      LoadFailureCase{"not_on_the_system", "bare_name", "cannot open shared object file"}),
    [](const auto& info) { return info.param.name; });

TEST(VoskLibrary, TheFirstGoodCandidateWins) {
    TempDir dir;
    // The two candidates in front fail in different ways, one absent and one lacking functions;
    // neither may end the walk through the list.
    const auto vosk = VoskLibrary::load({dir / "libvosk.so", TELLWISE_PARTIAL_VOSK, VoskLibrary::default_candidates().front()});
    EXPECT_EQ(vosk->file(), VoskLibrary::default_candidates().front());
}

TEST_F(ModelFolders, WithoutTheLibraryVoiceControlIsUnavailableAndStartsSilently) {
    // A model is in place so that the library is the only thing wanting; the non-empty
    // model_path() below confirms that the search found it.
    make_model(home() / "vosk-models", {"conf/mfcc.conf"});
    VoiceControlParts p = parts();
    p.recognizer_backend = std::make_shared<VoskBackend>([&] { return load_vosk_library({dir_ / "nothing.so"}); });
    VoiceController controller({}, std::nullopt, p);
    EXPECT_FALSE(controller.model_path().empty());
    EXPECT_FALSE(controller.is_available());
    EXPECT_TRUE(logged("Vosk library not loaded"));
    EXPECT_FALSE(controller.start());
    EXPECT_EQ(cues(), "");
}

struct MissingModelCase {
    std::string name;
    bool given;  // a folder handed to the constructor, or the search
    std::string warning;
};
TELLWISE_PRINT_ROW_BY_NAME(MissingModelCase)

class MissingModel : public ModelFolders, public ::testing::WithParamInterface<MissingModelCase> {};

TEST_P(MissingModel, MakesVoiceControlUnavailableWithoutATone) {
    const auto& row = GetParam();
    VoiceControlParts p = parts();
    p.recognizer_backend = std::make_shared<VoskBackend>();  // the real library
    // An empty optional makes the controller search for a model; a path, even one that does not
    // exist, is taken as the folder to use.
    const std::optional<fs::path> given =
        row.given ? std::optional<fs::path>(dir_ / "no-such-model") : std::nullopt;
    VoiceController controller({}, given, p);
    EXPECT_TRUE(logged(row.warning)) << row.warning;
    EXPECT_TRUE(logged("VoiceController initialized (optimized mode)"));
    EXPECT_FALSE(controller.is_available());
    EXPECT_FALSE(controller.start());
    EXPECT_TRUE(logged("Voice control unavailable - no VOSK model"));
    EXPECT_EQ(cues(), "");
    const auto stats = controller.get_stats();
    // The folder that was given but does not exist is not reported as the model path either.
    EXPECT_FALSE(stats.model_path.has_value());
    EXPECT_FALSE(stats.running);
}

// The first two rows run the same search and look for different parts of its warnings. The third
// stops before the path, which changes with the temporary folder.
INSTANTIATE_TEST_SUITE_P(
    Folders, MissingModel,
    ::testing::Values(MissingModelCase{"none_found", false, "No VOSK model found. Voice control unavailable."},
                      MissingModelCase{"none_found_says_how_to_install", false,
                                       "Run download_vosk_model.bat to install the model."},
                      MissingModelCase{"given_folder_missing", true, "VOSK model folder not found: "}),
    [](const auto& info) { return info.param.name; });

struct BrokenModelCase {
    std::string name;
    std::vector<std::string> files;
    bool random_acoustic_model;
};
TELLWISE_PRINT_ROW_BY_NAME(BrokenModelCase)

class BrokenModel : public ModelFolders, public ::testing::WithParamInterface<BrokenModelCase> {};

// The opposite of MissingModel: the folder has enough files for the search to accept it, so the
// controller counts as available until start() tries to load the model. That failure is heard as a
// tone, where a missing model stays silent.
TEST_P(BrokenModel, FailsTheStartWithTheErrorTone) {
    const auto& row = GetParam();
    const fs::path model = make_model(home() / "vosk-models", row.files);
    if (row.random_acoustic_model) {
        // The fixed seed gives the same garbage on every run, so a failure can be repeated.
        std::mt19937 random(7);
        std::string bytes(200'000, '\0');
        for (char& c : bytes) c = static_cast<char>(random());
        write_file(model / "am" / "final.mdl", bytes);
    }
    VoiceControlParts p = parts();
    p.recognizer_backend = std::make_shared<VoskBackend>();  // the real library
    p.open_audio_input = nullptr;  // never reached
    VoiceController controller({}, std::nullopt, p);
    EXPECT_TRUE(logged("Found bundled VOSK model: " + model.string()));
    EXPECT_TRUE(controller.is_available());
    EXPECT_FALSE(controller.start());
    EXPECT_EQ(cues(), "error");
    EXPECT_TRUE(logged("VOSK initialization failed: could not load the model in '" + model.string() + "'"));
    const auto stats = controller.get_stats();
    EXPECT_FALSE(stats.running);
    EXPECT_FALSE(stats.vosk_available);
    // The path stays in the stats after the failed load, so they still tell which model was at
    // fault.
    EXPECT_EQ(stats.model_path, model.string());
    // Stopping after a start that failed has to be harmless.
    controller.stop();
}

INSTANTIATE_TEST_SUITE_P(
    Folders, BrokenModel,
    ::testing::Values(BrokenModelCase{"only_the_feature_settings", {"conf/mfcc.conf"}, false},
                      BrokenModelCase{"acoustic_model_of_garbage", {"conf/mfcc.conf", "conf/model.conf"}, true},
                      BrokenModelCase{"empty_acoustic_model", {"conf/model.conf", "am/final.mdl"}, false}),
    [](const auto& info) { return info.param.name; });

struct SearchCase {
    std::string name;
    std::vector<std::pair<std::string, std::vector<std::string>>> models;  // base (home/…, work/…) and its files
    std::string found;                                                   // base that wins, or empty
};
TELLWISE_PRINT_ROW_BY_NAME(SearchCase)

class ModelSearch : public ModelFolders, public ::testing::WithParamInterface<SearchCase> {
protected:
    // Both prefixes are five characters long, so substr(5) removes either: "home/.vosk/models"
    // becomes .vosk/models under home(). Whatever does not begin with "home/" is taken to be under
    // the work folder.
    fs::path base(const std::string& where) const {
        return where.starts_with("home/") ? home() / where.substr(5) : work_ / where.substr(5);
    }
};

TEST_P(ModelSearch, TakesTheFirstFolderThatLooksLikeAModel) {
    const auto& row = GetParam();
    // Models are made in the row's order. The two "before" rows list the expected winner last, so
    // being created first cannot be what makes a folder win.
    for (const auto& [where, files] : row.models) make_model(base(where), files);
    const fs::path found = find_vosk_model();
    if (row.found.empty()) {
        EXPECT_TRUE(found.empty()) << found;
        EXPECT_TRUE(logged("No VOSK model found. Voice control unavailable."));
    } else {
        EXPECT_EQ(found, base(row.found) / "vosk-model-small-en-us-0.15");
        EXPECT_TRUE(logged("Found bundled VOSK model: " + found.string()));
    }
}

// Either conf/mfcc.conf or am/final.mdl is enough to mark a model, but only at that place inside
// the folder: the last row has both names at the top level, plus a conf/model.conf, and finds
// nothing.
INSTANTIATE_TEST_SUITE_P(
    Places, ModelSearch,
    ::testing::Values(
        SearchCase{"nothing_anywhere", {}, ""},
        SearchCase{"home_vosk_models", {{"home/vosk-models", {"conf/mfcc.conf"}}}, "home/vosk-models"},
        SearchCase{"home_dot_vosk", {{"home/.vosk/models", {"am/final.mdl"}}}, "home/.vosk/models"},
        SearchCase{"working_folder", {{"work/models", {"am/final.mdl"}}}, "work/models"},
        SearchCase{"working_folder_before_home",
                   {{"home/vosk-models", {"conf/mfcc.conf"}}, {"work/models", {"conf/mfcc.conf"}}}, "work/models"},
        SearchCase{"vosk_models_before_dot_vosk",
                   {{"home/.vosk/models", {"conf/mfcc.conf"}}, {"home/vosk-models", {"conf/mfcc.conf"}}},
                   "home/vosk-models"},
        SearchCase{"a_folder_without_model_files_is_passed_over",
                   {{"work/models", {"README"}}, {"home/.vosk/models", {"conf/mfcc.conf"}}}, "home/.vosk/models"},
        SearchCase{"model_files_elsewhere_in_the_folder_do_not_count",
                   {{"home/vosk-models", {"mfcc.conf", "final.mdl", "conf/model.conf"}}}, ""}),
    [](const auto& info) { return info.param.name; });

// Compares positions in the list of bases instead of making models, so nothing is written to the
// installation's own folder.
TEST_F(ModelFolders, TheInstallationsOwnModelsFolderComesBeforeTheWorkingFolder) {
    const auto bases = vosk_model_search_bases();
    // A folder that is not in the list gets the position bases.size(), behind all the real ones;
    // hence the check below that the first folder is present before positions are compared.
    const auto at = [&](const fs::path& p) { return std::find(bases.begin(), bases.end(), p) - bases.begin(); };
    ASSERT_LT(at(get_resource_path("models")), static_cast<long>(bases.size()));
    EXPECT_LT(at(get_resource_path("models")), at(work_ / "models"));
    EXPECT_LT(at(work_ / "models"), at(home() / "vosk-models"));
    EXPECT_LT(at(home() / "vosk-models"), at(home() / ".vosk" / "models"));
}

}  // namespace
