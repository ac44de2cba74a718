/*
 * Runs a Tk window on the thread that calls run() and drives a dictation engine from it. A button
 * press, shortcut or request_toggle() reaches toggle(), which makes the engine once and hands the
 * start or stop to a worker thread. Engine callbacks come back through post(), which queues a task
 * on the window thread's Tcl event loop, where the widgets are changed. post_mutex_ guards the
 * running flag and thread id, engine_mutex_ the engine pointer against other threads. Closing
 * marks the widgets as gone, after which run() drains the queue and ends any dictation still
 * active.
 */
#include "ui/minimal_window.h"

#include <tcl.h>
#include <tk.h>

#include <cstdio>
#include <future>
#include <stdexcept>
#include <vector>

#include <fmt/format.h>

#include "audio/audio_capture.h"
#include "config/config_notices.h"
#include "config/settings_manager.h"
#include "core/crash_handler.h"
#include "core/logging_config.h"
#include "platform/desktop_session.h"
#include "ui/dictated_text.h"
#include "ui/minimal_window_look.h"
#include "ui/start_banner.h"

namespace tellwise {
namespace {

Logger& log() { return get_logger("tellwise.ui"); }

constexpr int FIRST_LEVEL_POLL_MS = 100;
constexpr int LEVEL_POLL_MS = 50;
constexpr auto LEVEL_WAIT = std::chrono::milliseconds(50);

// The window, top to bottom. Only fixed text: every value that comes from
// outside (dictated text, error messages) is handed to widgets as a separate
// word, never as part of a script.
constexpr const char* BUILD_SCRIPT = R"TCL(
wm title . "Tellwise by Bravik"
wm geometry . 400x500
wm resizable . 0 0
wm minsize . 400 500
. configure -background $tw(bg)

frame .header -background $tw(bg)
pack .header -fill x -padx 20 -pady {20 10}
label .header.title -text "Tellwise" -font {{Segoe UI} 24 bold} -foreground $tw(accent) -background $tw(bg)
pack .header.title
label .header.slogan -text "Speak. Type. Done." -font {{Segoe UI} 10} -foreground $tw(text) -background $tw(bg)
pack .header.slogan

frame .status -background $tw(bg)
pack .status -fill x -padx 20 -pady 10
canvas .status.dot -width 20 -height 20 -background $tw(bg) -highlightthickness 0
.status.dot create oval 2 2 18 18 -fill $tw(idle) -outline $tw(idle) -tags dot
pack .status.dot -side left
label .status.text -text $tw(ready) -font {{Segoe UI} 11} -foreground $tw(text) -background $tw(bg) \
    -anchor w -justify left -wraplength 330
pack .status.text -side left -padx {10 0} -fill x -expand 1

button .mic -text $tw(mic) -font {{Segoe UI} 48} -width 4 -height 1 -relief flat -borderwidth 0 \
    -highlightthickness 0 -background $tw(button) -foreground $tw(text) \
    -activebackground $tw(pressed) -activeforeground $tw(text) -cursor hand2 -command tellwise_toggle
pack .mic -pady 20

# 39 px margins: the 320 px area and its 1 px frame must fit the 400 px window.
frame .level -background $tw(bg)
pack .level -fill x -padx 39
label .level.label -text "Audio Level:" -font {{Segoe UI} 9} -foreground $tw(text) -background $tw(bg)
pack .level.label -anchor w
canvas .level.meter -width 320 -height 20 -background $tw(well) -highlightthickness 1 \
    -highlightbackground $tw(frame) -highlightcolor $tw(frame) -borderwidth 0
pack .level.meter -anchor w

frame .bottom -background $tw(button)
label .bottom.stats -text "Transcriptions: 0 | Audio: 0.0s" -font {{Segoe UI} 9} -foreground $tw(text) \
    -background $tw(button) -pady 8
pack .bottom.stats

frame .history -background $tw(bg)
label .history.label -text "Transcription History:" -font {{Segoe UI} 9} -foreground $tw(text) \
    -background $tw(bg)
pack .history.label -anchor w
frame .history.box -background $tw(well)
text .history.box.text -width 45 -height 8 -font {{Segoe UI} 10} -background $tw(well) \
    -foreground $tw(text) -insertbackground $tw(text) -wrap word -relief flat -borderwidth 0 \
    -highlightthickness 0 -yscrollcommand {.history.box.scroll set}
scrollbar .history.box.scroll -command {.history.box.text yview}
pack .history.box.scroll -side right -fill y
pack .history.box.text -side left -fill both -expand 1
pack .history.box -fill both -expand 1

pack .bottom -side bottom -fill x
pack .history -fill both -expand 1 -padx 20 -pady {10 10}

bind . <Control-Shift-V> tellwise_toggle
bind . <Control-Shift-v> tellwise_toggle
wm protocol . WM_DELETE_WINDOW tellwise_close
# Other programs on the display must not run scripts in this interpreter.
catch {rename send {}}
)TCL";

// The header must stay the first member: Tcl knows only the Tcl_Event, and run_posted_task casts
// that pointer back. The task is held by pointer because Tcl frees this block as raw memory and
// runs no destructor.
struct PostedTask {
    Tcl_Event header;
    std::function<void()>* task;
};

int run_posted_task(Tcl_Event* event, int) {
    auto* posted = reinterpret_cast<PostedTask*>(event);
    // Takes ownership, so the task is deleted on every way out, also when it throws.
    std::unique_ptr<std::function<void()>> task(posted->task);
    // A std::exception is logged here because it must not unwind through Tcl's C frames, which
    // called this function.
    try {
        (*task)();
    } catch (const std::exception& e) {
        log().error(fmt::format("Window update failed: {}", e.what()));
    }
    return 1;  // handled: Tcl frees the event
}

}  // namespace

struct MinimalWindow::Tk {
    Tcl_Interp* interp = nullptr;
    Tcl_TimerToken level_timer = nullptr;
    bool gone = false;  // the window was destroyed: tasks leave the widgets alone

    // Runs one widget command whose words are taken literally.
    std::string call(std::initializer_list<std::string> words) {
        // Tasks that run after the window was destroyed end up here harmlessly: no command is run
        // and the result is empty.
        if (gone) return {};
        std::vector<Tcl_Obj*> objects;
        for (const auto& word : words) {
            Tcl_Obj* object = Tcl_NewStringObj(word.data(), static_cast<int>(word.size()));
            // Our own reference keeps each word alive while the command runs; the matching release
            // follows the evaluation, whether it succeeded or not.
            Tcl_IncrRefCount(object);
            objects.push_back(object);
        }
        // Tcl_EvalObjv takes the words as already split and does no substitution, so dictated text
        // such as "[exit]" or "$tw(bg)" reaches the widget as it was spoken.
        const int code = Tcl_EvalObjv(interp, static_cast<int>(objects.size()), objects.data(), TCL_EVAL_GLOBAL);
        for (Tcl_Obj* object : objects) Tcl_DecrRefCount(object);
        // Copied at once, since the interpreter's result is overwritten by the next command. On
        // failure it holds Tcl's error message, which becomes the exception's text.
        const std::string result = Tcl_GetStringResult(interp);
        if (code != TCL_OK) throw std::runtime_error(result);
        return result;
    }
};

MinimalWindow::MinimalWindow() : MinimalWindow(get_settings()) {}

MinimalWindow::MinimalWindow(TellwiseSettings& settings) : settings_(settings) {}

MinimalWindow::~MinimalWindow() {
    // The worker goes first: its queued job holds a raw pointer to the engine destroyed below.
    if (worker_) worker_->shutdown();
    std::unique_ptr<TellwiseEngine> engine;
    {
        std::lock_guard lock(engine_mutex_);
        // Moved out under the lock but destroyed after it, so a call to engine() meanwhile gets
        // null instead of waiting until the engine's threads have been joined.
        engine = std::move(engine_);
    }
    engine.reset();  // joins its threads; their callbacks find the window gone
}

TellwiseEngine* MinimalWindow::engine() {
    // The lock covers reading the pointer, not using the engine. The caller gets no ownership; the
    // pointer is null before the first toggle and holds until the window object is destroyed.
    std::lock_guard lock(engine_mutex_);
    return engine_.get();
}

int MinimalWindow::run() {
    if (!platform::has_graphical_session())
        throw std::runtime_error("The minimal window needs a graphical desktop, and none was found (DISPLAY is not set)");
    static std::once_flag tcl_ready;
    // Tcl wants this done before the first interpreter is created, and once per process is enough
    // however many windows are run.
    std::call_once(tcl_ready, [] { Tcl_FindExecutable(nullptr); });

    tk_ = std::make_unique<Tk>();
    Tcl_Interp* interp = Tcl_CreateInterp();
    tk_->interp = interp;
    if (Tcl_Init(interp) != TCL_OK || Tk_Init(interp) != TCL_OK) {
        // The message belongs to the interpreter, so it is copied before the interpreter is
        // deleted.
        const std::string error = Tcl_GetStringResult(interp);
        Tcl_DeleteInterp(interp);
        tk_.reset();
        throw std::runtime_error("Tk could not start the window: " + error);
    }
    // Made before the event loop can deliver a press, because toggle() and close() use the worker
    // without checking for null.
    worker_ = std::make_unique<CommandThread>("EngineControl");
    build();
    {
        // Opened only after build(): from here on post() accepts tasks, and none of them can meet
        // a half-built window. Both fields change under one lock, so a poster that sees running_
        // also sees the right thread.
        std::lock_guard lock(post_mutex_);
        thread_id_ = Tcl_GetCurrentThread();
        running_ = true;
    }
    running_changed_.notify_all();

    std::fputs(start_banner().c_str(), stdout);
    std::puts("Window mode active. Close window to exit.");
    std::fflush(stdout);
    log().info("Minimal window ready");
    // A settings or profile file that did not load is told once, here.
    std::string notices;
    for (const std::string& text : config_notices().take_unshown()) notices += (notices.empty() ? "" : "\n") + text;
    // Replaces the ready text until the next state or status report writes to the same label.
    if (!notices.empty()) tk_->call({".status.text", "configure", "-text", notices});

    // Tcl timers fire once; poll_level() sets the next one itself.
    tk_->level_timer = Tcl_CreateTimerHandler(
        FIRST_LEVEL_POLL_MS, [](ClientData self) { static_cast<MinimalWindow*>(self)->poll_level(); }, this);
    while (!tk_->gone && Tk_GetNumMainWindows() > 0) Tcl_DoOneEvent(TCL_ALL_EVENTS);
    // The loop also ends when the main window vanished without close(), so the flag is set here
    // for that case too.
    tk_->gone = true;

    {
        // post() queues under this same lock, so once the flag is down no further task can arrive
        // and the drain below has an end.
        std::lock_guard lock(post_mutex_);
        running_ = false;
    }
    running_changed_.notify_all();
    // A timer left behind would call poll_level() after tk_ is reset, and poll_level() reads
    // through tk_. The token is null when no timer is pending.
    if (tk_->level_timer) Tcl_DeleteTimerHandler(tk_->level_timer);
    // Tasks posted before the door closed still run (and find the window gone),
    // so none of them is left behind unfreed.
    while (Tcl_DoOneEvent(TCL_ALL_EVENTS | TCL_DONT_WAIT)) {
    }
    Tcl_DeleteInterp(interp);
    tk_.reset();

    worker_->shutdown();  // lets a start in progress finish
    // Catches the start that was still in progress when close() ran: close() skips the stop while
    // the worker is busy, and the engine may have become active since. The engine itself is kept,
    // so engine() still answers after run().
    if (TellwiseEngine* engine = this->engine(); engine && engine->is_active()) engine->stop();
    log().info("Minimal window closed");
    return 0;
}

void MinimalWindow::build() {
    Tcl_Interp* interp = tk_->interp;
    const std::pair<const char*, const char*> values[] = {
        {"bg", MinimalColors::BACKGROUND}, {"text", MinimalColors::TEXT},      {"accent", MinimalColors::ACCENT},
        {"idle", MinimalColors::IDLE},     {"button", MinimalColors::BUTTON}, {"pressed", MinimalColors::BUTTON_PRESSED},
        {"well", MinimalColors::WELL},     {"frame", MinimalColors::FRAME},   {"ready", READY_TEXT},
        {"mic", "\xF0\x9F\x8E\xA4"},  // U+1F3A4 microphone
    };
    // The script reads these as $tw(name) while it is evaluated, so the array has to be filled
    // first.
    for (const auto& [name, value] : values) Tcl_SetVar2(interp, "tw", name, value, TCL_GLOBAL_ONLY);

    // The two commands carry this object as a plain pointer with no delete callback; run() deletes
    // the interpreter before it returns, so they do not outlive the window object.
    Tcl_CreateObjCommand(
        interp, "tellwise_toggle",
        [](ClientData self, Tcl_Interp*, int, Tcl_Obj* const*) {
            static_cast<MinimalWindow*>(self)->toggle();
            return TCL_OK;
        },
        this, nullptr);
    Tcl_CreateObjCommand(
        interp, "tellwise_close",
        [](ClientData self, Tcl_Interp*, int, Tcl_Obj* const*) {
            static_cast<MinimalWindow*>(self)->close();
            return TCL_OK;
        },
        this, nullptr);
    if (Tcl_EvalEx(interp, BUILD_SCRIPT, -1, TCL_EVAL_GLOBAL) != TCL_OK)
        throw std::runtime_error(std::string("Building the window failed: ") + Tcl_GetStringResult(interp));
    // Does the pending layout and drawing without handling input, so no press is delivered before
    // run() has finished its setup.
    Tcl_Eval(interp, "update idletasks");
}

// ---------------------------------------------------------------------------
// Window thread

void MinimalWindow::toggle() {
    if (closing_) return;
    TellwiseEngine* engine = nullptr;
    {
        // Other threads may be inside engine() while the first toggle creates the object. The
        // callbacks are set before the engine is ever toggled, so its first event already has a
        // receiver.
        std::lock_guard lock(engine_mutex_);
        if (!engine_) {
            engine_ = std::make_unique<TellwiseEngine>(settings_);
            engine_->set_callbacks([this](const DictationEvent& event) { on_state(event); },
                                   [this](const std::string& text) { on_text(text); });
            engine_->set_status_callback([this](const std::string& text) { on_status(text); });
        }
        engine = engine_.get();
    }
    // Starting may take long, so it runs on the worker and the window keeps responding. The raw
    // pointer stays good because the worker is shut down before the engine is destroyed.
    const bool queued = worker_->post([this, engine] {
        try {
            engine->toggle_keeping_speech();
        } catch (...) {
            const ExceptionDescription error = describe_exception(std::current_exception());
            // An exception without a message is shown by its type name, so the status line never
            // reads just "Error: ".
            const std::string message = error.message.empty() ? error.type_name : error.message;
            log().error("Could not start dictation: " + message);
            // The worker may not touch widgets, so the failure travels back as an ordinary ERROR
            // state. If the window has stopped running meanwhile, the task is dropped and the log
            // entry remains.
            post([this, message] { show_state({DictationState::ERROR, {}, 0.0, message}); });
        }
    });
    if (!queued) log().info("Still busy with the last start or stop - ignoring this toggle");
}

void MinimalWindow::close() {
    if (closing_) return;
    // Set before anything else, so a repeated close or a later toggle returns at its first line.
    // It needs no lock because toggle() and close() both run on the window's thread.
    closing_ = true;
    // Toggles still waiting in the queue are dropped, or one could start a new dictation after the
    // window is gone.
    worker_->discard_pending();
    // A start still loading its model is stopped once it is done (after the
    // loop); otherwise the engine stops now, before the window goes.
    if (TellwiseEngine* engine = this->engine(); engine && worker_->idle()) {
        try {
            engine->stop();
        } catch (const std::exception& e) {
            log().error(fmt::format("Stopping the engine failed: {}", e.what()));
        }
    }
    // The flag must follow the destroy command, since call() does nothing once it is set. Setting
    // it also ends the loop in run().
    tk_->call({"destroy", "."});
    tk_->gone = true;
}

void MinimalWindow::show_state(const DictationEvent& event) {
    // Such a task can still run while run() drains its queue, when the widgets no longer exist.
    if (!tk_ || tk_->gone) return;
    const StatusLook look = status_look(event);
    tk_->call({".status.dot", "itemconfigure", "dot", "-fill", look.dot_colour, "-outline", look.dot_colour});
    tk_->call({".status.text", "configure", "-text", look.text});
    tk_->call({".mic", "configure", "-background", look.button_colour});
    // Read without the lock: the engine is created in toggle(), on this same thread. Before the
    // first toggle the default statistics are shown.
    const EngineStats stats = engine_ ? engine_->stats() : EngineStats{};
    tk_->call({".bottom.stats", "configure", "-text", stats_text(stats)});
}

void MinimalWindow::poll_level() {
    // This timer has fired, so its token is spent; clearing it keeps run() from deleting a timer
    // that no longer exists.
    tk_->level_timer = nullptr;
    if (tk_->gone) return;
    TellwiseEngine* engine = this->engine();
    if (engine && engine->is_active()) {
        if (auto capture = engine->capture()) {
            // Without a new block the meter is left as it was.
            if (auto block = capture->get_audio_chunk(LEVEL_WAIT)) {
                const LevelBar bar = level_bar(block_level({block->begin(), block->end()}));
                // Each block draws a new rectangle, so the old one is removed first; otherwise
                // items would pile up and a shorter bar would stay hidden within a longer one. A
                // width of 0 leaves the meter empty.
                tk_->call({".level.meter", "delete", "all"});
                if (bar.width > 0)
                    tk_->call({".level.meter", "create", "rectangle", "0", "0", std::to_string(bar.width),
                               std::to_string(LEVEL_METER_HEIGHT), "-fill", bar.colour, "-outline", ""});
            }
        }
    }
    // Set again only at the end, so polls never overlap; the real interval is 50 ms plus the time
    // this one took.
    tk_->level_timer = Tcl_CreateTimerHandler(
        LEVEL_POLL_MS, [](ClientData self) { static_cast<MinimalWindow*>(self)->poll_level(); }, this);
}

// ---------------------------------------------------------------------------
// Engine threads

void MinimalWindow::on_state(const DictationEvent& event) {
    // The event is captured by value because the reference need not outlive this callback, while
    // the task runs later on the window's thread.
    post([this, event] { show_state(event); });
}

void MinimalWindow::on_text(const std::string& text) {
    // Done on the calling thread before posting, so it happens even when the window no longer
    // accepts tasks.
    copy_dictated_text(text, "tellwise.ui");
    post([this, text] {
        if (!tk_ || tk_->gone) return;
        tk_->call({".history.box.text", "insert", "end", "\xE2\x96\xBA " + text + "\n"});  // "► "
        // Scrolls to the newest entry.
        tk_->call({".history.box.text", "see", "end"});
    });
}

void MinimalWindow::on_status(const std::string& text) {
    post([this, text] {
        if (!tk_ || tk_->gone) return;
        tk_->call({".status.text", "configure", "-text", text});
    });
}

// ---------------------------------------------------------------------------
// Any thread

bool MinimalWindow::post(std::function<void()> task) {
    // Held until the event is queued, so run() cannot stop accepting tasks between the check and
    // the queueing and leave this one behind.
    std::lock_guard lock(post_mutex_);
    if (!running_) return false;
    // Tcl releases a handled event with its own allocator, so the block has to come from Tcl_Alloc
    // and not from new.
    auto* event = static_cast<PostedTask*>(static_cast<void*>(Tcl_Alloc(sizeof(PostedTask))));
    event->header.proc = run_posted_task;
    event->header.nextPtr = nullptr;
    event->task = new std::function<void()>(std::move(task));
    const auto thread = static_cast<Tcl_ThreadId>(thread_id_);
    // Added at the tail, so tasks run in the order they were posted and an older state cannot
    // overwrite a newer one.
    Tcl_ThreadQueueEvent(thread, &event->header, TCL_QUEUE_TAIL);
    // Wakes the window's thread if it is asleep waiting for events; queueing alone does not.
    Tcl_ThreadAlert(thread);
    return true;
}

void MinimalWindow::request_toggle() {
    post([this] { toggle(); });
}

void MinimalWindow::request_close() {
    post([this] { close(); });
}

bool MinimalWindow::wait_until_running(std::chrono::milliseconds timeout) {
    std::unique_lock lock(post_mutex_);
    // Returns true at once when the window already runs, and false when the time is up first.
    return running_changed_.wait_for(lock, timeout, [&] { return running_; });
}

std::optional<std::string> MinimalWindow::ask(const std::function<std::string()>& question,
                                              std::chrono::milliseconds timeout) {
    // Shared between asker and task: after a timeout the asker leaves, and the task can still set
    // its answer later. Called on the window's own thread this would only time out, as that thread
    // could not run the task it waits for.
    auto answer = std::make_shared<std::promise<std::optional<std::string>>>();
    auto future = answer->get_future();
    if (!post([this, question, answer] {
            std::optional<std::string> value;
            try {
                if (tk_ && !tk_->gone) value = question();
            } catch (const std::exception& e) {
                log().debug(fmt::format("Window query failed: {}", e.what()));
            }
            // Set on each path, also when the window is gone or the question threw, so the asker
            // gets an absent value promptly instead of waiting for the timeout.
            answer->set_value(std::move(value));
        }))
        return std::nullopt;
    if (future.wait_for(timeout) != std::future_status::ready) return std::nullopt;
    return future.get();
}

std::optional<std::string> MinimalWindow::history_text(std::chrono::milliseconds timeout) {
    // A Tk text widget always ends with a newline of its own; "end-1c" leaves that one out.
    return ask([this] { return tk_->call({".history.box.text", "get", "1.0", "end-1c"}); }, timeout);
}

std::optional<std::string> MinimalWindow::status_text(std::chrono::milliseconds timeout) {
    return ask([this] { return tk_->call({".status.text", "cget", "-text"}); }, timeout);
}

}  // namespace tellwise
