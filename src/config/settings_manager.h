#pragma once
// Loads and saves the settings record.
//
// Load rules: a missing file is created with the defaults; a file that cannot
// be read or parsed, or whose top level is not a mapping, gives the defaults
// in memory and is left untouched until the next save; unknown keys are
// dropped, missing keys take their defaults, and a value of the wrong type
// takes its field's default (logged with its line). Saves write every field,
// alphabetically, through a temporary file and a rename, one save at a time.
//
// The user's text is never lost: when the file did not load, or held a value
// of the wrong type, the first save copies it to "settings.yaml.bad-<time>"
// before replacing it (and fails, leaving the file, when the copy cannot be
// made). Both are reported in config_notices() for the front end to show.
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/tellwise_settings.h"

namespace tellwise {

class SettingsManager {
public:
    // The settings file in the data folder.
    SettingsManager();
    explicit SettingsManager(std::filesystem::path file);

    // The cached record, loading it on the first call.
    TellwiseSettings& load();
    // Copies `record` into the cached one (unless it is that object) and
    // writes the cached record. Throws std::system_error if the write fails.
    void save(const TellwiseSettings* record = nullptr);
    void save(const TellwiseSettings& record) { save(&record); }
    TellwiseSettings& settings() { return load(); }

    const std::filesystem::path& path() const { return file_; }

private:
    void load_locked();
    void write_locked();

    std::filesystem::path file_;
    std::mutex mutex_;  // guards loading and serialises saves
    bool loaded_ = false;
    TellwiseSettings record_;
    bool keep_copy_before_write_ = false;  // the file on disk holds text the record does not
    std::string notice_;                   // what the user was told about it
};

// The process-wide record (created and loaded on first use, from any thread).
TellwiseSettings& get_settings();
// Makes `record` the process-wide one and writes it.
void save_settings(const TellwiseSettings& record);
SettingsManager& get_settings_manager();

// The YAML text of a record exactly as the file holds it.
std::string settings_to_yaml(const TellwiseSettings& record);
// A value of the wrong type in the file.
struct SettingValueProblem {
    std::string key;
    std::string value;  // as the file spells it
    int line = 0;       // 1-based
    std::string default_text;
};

// Fills `record` from YAML text (defaults for what is missing or of the wrong
// type; the latter logged and added to `problems`). Throws std::runtime_error
// if the text is not YAML (the message names line and column) or not a
// mapping.
void settings_from_yaml(std::string_view text, TellwiseSettings& record,
                        std::vector<SettingValueProblem>* problems = nullptr);

}  // namespace tellwise
