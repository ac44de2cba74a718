#include "ui/bridge/engine_bridge.h"

#include <QMetaObject>

#include <exception>
#include <shared_mutex>

#include "core/crash_handler.h"
#include "core/logging_config.h"
#include "platform/global_hotkeys.h"

namespace tellwise {
namespace {

Logger& log() {
    return get_logger("tellwise.ui.bridge");
}

const int DICTATION_EVENT_TYPE = qRegisterMetaType<DictationEvent>("tellwise::DictationEvent");

std::string failure_text(std::exception_ptr failure) {
    const ExceptionDescription error = describe_exception(failure);
    return error.message.empty() ? error.type_name : error.message;
}

}  // namespace

// What the service's threads and the hotkey hold of the bridge. They may
// still be running a callback after the bridge removed it, so they reach the
// bridge only through here, and the destructor cuts the link before the
// bridge goes. The lock is held only to queue an event (Qt runs none of our
// code there) or to queue a command, and by the wake-up, which the owner
// keeps valid for the bridge's life; shared, so reports never wait on each
// other.
struct EngineBridge::Relay {
    std::shared_mutex mutex;
    EngineBridge* bridge = nullptr;
    WakeUp wake_ui;

    // Runs `deliver` on the bridge's thread, unless the bridge is going.
    void to_ui(std::function<void(EngineBridge&)> deliver) {
        std::shared_lock lock(mutex);
        EngineBridge* target = bridge;
        if (!target) return;
        // Queued to the bridge itself: events still waiting when it is
        // destroyed are destroyed with it.
        QMetaObject::invokeMethod(
            target, [target, deliver = std::move(deliver)] { deliver(*target); }, Qt::QueuedConnection);
        if (wake_ui) wake_ui();
    }
};

EngineBridge::EngineBridge(DictationService& service, WakeUp wake_ui, QObject* parent)
    : QObject(parent), service_(service), relay_(std::make_shared<Relay>()), commands_("EngineControl") {
    (void)DICTATION_EVENT_TYPE;
    relay_->bridge = this;
    relay_->wake_ui = std::move(wake_ui);
    std::weak_ptr<Relay> relay = relay_;
    const auto to_ui = [relay](std::function<void(EngineBridge&)> deliver) {
        if (auto live = relay.lock()) live->to_ui(std::move(deliver));
    };
    service_.set_callbacks(
        [to_ui](const DictationEvent& event) {
            to_ui([event](EngineBridge& bridge) { emit bridge.state_changed(event); });
        },
        [to_ui](const std::string& text) {
            to_ui([text = QString::fromStdString(text)](EngineBridge& bridge) { emit bridge.transcription(text); });
        });
    service_.set_status_callback([to_ui](const std::string& text) {
        to_ui([text = QString::fromStdString(text)](EngineBridge& bridge) { emit bridge.status(text); });
    });
}

EngineBridge::~EngineBridge() {
    if (hotkey_id_) platform::global_hotkeys().remove_hotkey(hotkey_id_);
    {
        std::unique_lock lock(relay_->mutex);
        relay_->bridge = nullptr;
    }
    service_.set_callbacks({}, {});
    service_.set_status_callback({});
    commands_.shutdown();  // a start in progress finishes first
    if (closing_ && service_.is_active()) {
        // close() came too late for its own command to run.
        try {
            service_.stop();
        } catch (...) {
            log().error("Stopping dictation failed: " + failure_text(std::current_exception()));
        }
    }
}

bool EngineBridge::post_command(const char* what, std::function<void()> command) {
    if (closing_) return false;
    const bool queued = commands_.post([this, what, command = std::move(command)] {
        try {
            command();
        } catch (...) {
            const std::string message = failure_text(std::current_exception());
            log().error(std::string("Could not ") + what + ": " + message);
            relay_->to_ui(
                [text = QString::fromStdString(message)](EngineBridge& bridge) { emit bridge.command_failed(text); });
        }
    });
    if (!queued) log().info(std::string("Still busy with the last start or stop - ignoring this ") + what);
    return queued;
}

bool EngineBridge::toggle() {
    return post_command("toggle dictation", [this] { service_.toggle_keeping_speech(); });
}

bool EngineBridge::start() {
    return post_command("start dictation", [this] { service_.start(); });
}

bool EngineBridge::stop() {
    return post_command("stop dictation", [this] { service_.stop(); });
}

void EngineBridge::close() {
    if (closing_.exchange(true)) return;
    commands_.discard_pending();
    // The queue was just emptied, so this one fits.
    commands_.post([this] {
        try {
            if (service_.is_active()) service_.stop();
        } catch (...) {
            log().error("Stopping dictation failed: " + failure_text(std::current_exception()));
        }
        relay_->to_ui([](EngineBridge& bridge) { emit bridge.closed(); });
    });
}

std::string EngineBridge::bind_toggle_hotkey(const std::string& combination) {
    platform::GlobalHotkeys& hotkeys = platform::global_hotkeys();
    if (hotkey_id_) {
        hotkeys.remove_hotkey(hotkey_id_);
        hotkey_id_ = 0;
    }
    std::weak_ptr<Relay> relay = relay_;
    const platform::HotkeyRegistration registration = hotkeys.add_hotkey(combination, [relay] {
        auto live = relay.lock();
        if (!live) return;
        std::shared_lock lock(live->mutex);
        if (live->bridge) live->bridge->toggle();
    });
    if (!registration) return registration.error.empty() ? "unknown error" : registration.error;
    hotkey_id_ = registration.id;
    return {};
}

bool EngineBridge::idle() const {
    return commands_.idle();
}

}  // namespace tellwise
