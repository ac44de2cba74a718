/*
 * Works out how far the local Ollama installation has got and keeps a status row that offers the
 * matching next step: download, start or pull. A check looks for the executable first, then asks
 * the server for its models, and stores the action that a later button click runs. Starting and
 * pulling launch a detached process and hand another check to the scheduler, since its result
 * cannot be known at once. The row is the shared state, and the listener is told after its fields
 * have been set.
 */
#include "ai/ollama_setup.h"

#include <fmt/format.h>

#include <cstdio>
#include <system_error>

#include "ai/ollama_client.h"
#include "core/logging_config.h"
#include "platform/programs.h"

namespace fs = std::filesystem;

namespace tellwise::ai {
namespace {

Logger& log() {
    return get_logger("ai.punctuation");
}

// Diagnostic lines of the settings panel go to standard output.
void diagnostic(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    // Flushed at once, so the line shows promptly even when output goes to a pipe or file.
    std::fflush(stdout);
}

}  // namespace

fs::path locate_ollama() {
    if (fs::path on_path = platform::find_executable("ollama"); !on_path.empty()) return on_path;
    const fs::path installed = platform::ollama_install_path();
    std::error_code ec;
    // With the error code argument, an unreadable path counts as not found instead of throwing.
    if (!installed.empty() && fs::is_regular_file(installed, ec)) return installed;
    return {};
}

OllamaSetup::OllamaSetup(Scheduler scheduler, Listener listener)
    : scheduler_(std::move(scheduler)), listener_(std::move(listener)) {}

void OllamaSetup::publish() {
    if (listener_) listener_(row_);
}

void OllamaSetup::check_status() {
    // Done before the request, so a machine without Ollama gets its answer without waiting for a
    // time-out.
    if (locate_ollama().empty()) {
        offer("❌ Not installed", "Download", OllamaAction::OPEN_DOWNLOAD_PAGE);
        return;
    }
    const ModelListReply reply = OllamaClient::from_settings().list_models(STATUS_CHECK_TIMEOUTS);
    if (reply.ok() && has_model(reply.names, SIDEBAR_MODEL)) {
        row_.label = "✓ Ready";
        row_.button_visible = false;
        // Nothing else here turns punctuation on: it needs a server that answers and lists the
        // model.
        row_.punctuation_enabled = true;
        publish();
    } else if (reply.ok()) {
        offer("⚠ Need model", "Pull", OllamaAction::PULL_MODEL);
    } else {
        // Time-outs, refused connections and error statuses all end up here; the log keeps the
        // difference that the label does not show.
        log().debug(fmt::format("Ollama status check failed: {}", reply.error));
        offer("⚠ Not running", "Start", OllamaAction::START_SERVER);
    }
}

// Sets all five fields before publishing, so the listener never sees a new label beside an old
// action.
void OllamaSetup::offer(const char* label, const char* button_text, OllamaAction action) {
    row_.label = label;
    row_.button_text = button_text;
    row_.action = action;
    row_.button_visible = true;
    row_.punctuation_enabled = false;
    publish();
}

void OllamaSetup::trigger_action() {
    switch (row_.action) {
        case OllamaAction::OPEN_DOWNLOAD_PAGE:
            open_download_page();
            break;
        case OllamaAction::START_SERVER:
            start_server();
            break;
        case OllamaAction::PULL_MODEL:
            pull_model();
            break;
    }
}

void OllamaSetup::start_server() {
    // Located again because the installation may have changed since the last check. If it is gone,
    // the row stays as it is.
    const fs::path exe = locate_ollama();
    if (exe.empty()) return;
    try {
        platform::start_detached(exe, {"serve"});
    } catch (const std::exception& e) {
        diagnostic(fmt::format("[Settings] Failed to start Ollama: {}", e.what()));
        log().warning(fmt::format("Failed to start Ollama: {}", e.what()));
        // The row has not been touched yet, so the button still offers the start for another try.
        return;
    }
    row_.label = "⏳ Starting...";
    publish();
    scheduler_(START_RECHECK_DELAY, [this] { check_status(); });
}

void OllamaSetup::pull_model() {
    const fs::path exe = locate_ollama();
    if (exe.empty()) return;
    row_.label = "⏳ Pulling model...";
    // Unlike the start, this updates the row before launching, and hiding the button prevents a
    // second click from starting another pull.
    row_.button_visible = false;
    publish();
    try {
        platform::start_detached(exe, {"pull", SIDEBAR_MODEL});
    } catch (const std::exception& e) {
        diagnostic(fmt::format("[Settings] Failed to pull model: {}", e.what()));
        log().warning(fmt::format("Failed to pull model: {}", e.what()));
        row_.label = "❌ Pull failed";
        publish();
        return;
    }
    // One check follows. If the model is not listed by then, the row offers the pull again.
    scheduler_(PULL_RECHECK_DELAY, [this] { check_status(); });
}

// Leaves the row alone and schedules nothing; after installing, the user has to trigger a new
// check.
void OllamaSetup::open_download_page() {
    try {
        platform::open_url(OLLAMA_DOWNLOAD_URL);
    } catch (const std::exception& e) {
        diagnostic(fmt::format("[Settings] Failed to open the download page: {}", e.what()));
        log().warning(fmt::format("Failed to open the download page: {}", e.what()));
    }
}

}  // namespace tellwise::ai
