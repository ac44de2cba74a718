#pragma once
// The logic behind the settings sidebar's Ollama status row: a status label,
// one action button and whether the punctuation checkbox may be used. The
// widgets only show `row()` and forward clicks.
//
//   OllamaSetup setup(
//       [this](std::chrono::milliseconds delay, std::function<void()> then) {
//           QTimer::singleShot(delay, this, std::move(then));   // dropped with the widget
//       },
//       [this](const OllamaStatusRow& row) { show(row); });
//   label click  -> setup.check_status();
//   button click -> setup.trigger_action();
//
// Everything runs on the thread that owns the object (the user-interface
// thread): a status check blocks it for up to two 0.5 s time-outs. Follow-up
// checks after start and pull are handed to the scheduler, which must call
// them back on that thread, and not after the object is gone.
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

namespace tellwise::ai {

// The model the status row looks for and pulls, whatever the punctuation
// model setting says.
inline constexpr const char* SIDEBAR_MODEL = "llama3.2";
inline constexpr const char* OLLAMA_DOWNLOAD_URL = "https://ollama.com/download";

inline constexpr std::chrono::milliseconds START_RECHECK_DELAY{3000};
inline constexpr std::chrono::milliseconds PULL_RECHECK_DELAY{30000};

enum class OllamaAction { OPEN_DOWNLOAD_PAGE, START_SERVER, PULL_MODEL };

struct OllamaStatusRow {
    std::string label = "Click to check";
    bool button_visible = false;
    std::string button_text = "Download";
    OllamaAction action = OllamaAction::OPEN_DOWNLOAD_PAGE;  // exactly one at a time
    bool punctuation_enabled = false;
    bool operator==(const OllamaStatusRow&) const = default;
};

// The Ollama executable: `ollama` on the command search path, else where
// Ollama's installer puts it; empty when Ollama is not installed.
std::filesystem::path locate_ollama();

class OllamaSetup {
public:
    using Scheduler = std::function<void(std::chrono::milliseconds, std::function<void()>)>;
    using Listener = std::function<void(const OllamaStatusRow&)>;

    // `listener` (optional) is called after every change of the row.
    explicit OllamaSetup(Scheduler scheduler, Listener listener = {});
    // The scheduled follow-up checks refer to this object.
    OllamaSetup(const OllamaSetup&) = delete;
    OllamaSetup& operator=(const OllamaSetup&) = delete;

    const OllamaStatusRow& row() const { return row_; }

    // Locates the executable and asks the server for its models.
    void check_status();
    // Runs the button's current action.
    void trigger_action();

    // `ollama serve`, detached; a check follows after 3 s.
    void start_server();
    // `ollama pull llama3.2`, detached; a check follows after 30 s.
    void pull_model();
    void open_download_page();

private:
    void publish();
    // Shows `label` with the button offering `action`; punctuation stays off.
    void offer(const char* label, const char* button_text, OllamaAction action);

    Scheduler scheduler_;
    Listener listener_;
    OllamaStatusRow row_;
};

}  // namespace tellwise::ai
