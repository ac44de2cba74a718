/*
 * Runs a small Tk window for the dictation engine on the thread that calls run(), with Tcl's event
 * loop in charge and Qt there to deliver the bridge's signals. A click or shortcut reaches
 * toggle(), which builds the engine and the bridge on first use. Reports come back through post()
 * as Tcl events and end in the show_ methods, which change the widgets. Other threads get at the
 * widgets by way of post(), which accepts tasks while running_ is set. The widgets and the bridge
 * belong to the window thread; engine_mutex_ guards the engine pointer, post_mutex_ the running
 * flag and thread id.
 */
#include "ui/minimal/minimal_window.h"

// Qt before Tk: Tk's X11 headers define names (Status, None) Qt uses.
#include <QCoreApplication>

#include <tcl.h>
#include <tk.h>

#include <cstdio>
#include <future>
#include <sstream>
#include <stdexcept>
#include <vector>

#include <fmt/format.h>

#include "config/config_notices.h"
#include "config/settings_manager.h"
#include "core/logging_config.h"
#include "platform/desktop_session.h"
#include "ui/bridge/dictated_text.h"
#include "ui/bridge/dictation_engine.h"
#include "ui/bridge/start_banner.h"
#include "ui/minimal/minimal_window_look.h"

namespace tellwise {
namespace {

Logger& log() { return get_logger("tellwise.ui"); }

constexpr int FIRST_LEVEL_POLL_MS = 100;
constexpr int LEVEL_POLL_MS = 50;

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

// An event in Tcl's queue that carries a C++ task. The header must stay the first member, because
// Tcl handles the block as a Tcl_Event and run_posted_task() casts it back. The task is a raw
// owning pointer since Tcl allocates and frees the block without running constructors or
// destructors.
struct PostedTask {
    Tcl_Event header;
    std::function<void()>* task;
};

// Takes ownership of the task first, so it is freed even if it throws. The exception is caught
// here because it must not pass through Tcl's C code. The flags argument is ignored, so the task
// runs in the main loop and in run()'s final drain alike.
int run_posted_task(Tcl_Event* event, int) {
    auto* posted = reinterpret_cast<PostedTask*>(event);
    std::unique_ptr<std::function<void()>> task(posted->task);
    try {
        (*task)();
    } catch (const std::exception& e) {
        log().error(fmt::format("Window update failed: {}", e.what()));
    }
    return 1;  // handled: Tcl frees the event
}

}  // namespace

// The interpreter and what goes with it, used on the window thread. It does not own the
// interpreter: run() creates and deletes it.
struct MinimalWindow::Tk {
    Tcl_Interp* interp = nullptr;
    // Null while no timer is pending.
    Tcl_TimerToken level_timer = nullptr;
    bool gone = false;  // the window was destroyed: tasks leave the widgets alone

    // Runs one widget command whose words are taken literally.
    std::string call(std::initializer_list<std::string> words) {
        if (gone) return {};
        std::vector<Tcl_Obj*> objects;
        for (const auto& word : words) {
            // The words reach Tcl as ready objects, with no substitution, so a dictated "[exit]"
            // or "$x" is shown as it stands. New objects have a reference count of zero; holding a
            // reference keeps them alive during the call, and the release below frees them.
            Tcl_Obj* object = Tcl_NewStringObj(word.data(), static_cast<int>(word.size()));
            Tcl_IncrRefCount(object);
            objects.push_back(object);
        }
        const int code = Tcl_EvalObjv(interp, static_cast<int>(objects.size()), objects.data(), TCL_EVAL_GLOBAL);
        for (Tcl_Obj* object : objects) Tcl_DecrRefCount(object);
        // Copied at once, because the next command replaces the interpreter's result.
        const std::string result = Tcl_GetStringResult(interp);
        if (code != TCL_OK) throw std::runtime_error(result);
        return result;
    }
};

MinimalWindow::MinimalWindow() : MinimalWindow(get_settings()) {}

// The factory holds a reference to the settings and runs at the first toggle, so they must live at
// least until then.
MinimalWindow::MinimalWindow(TellwiseSettings& settings)
    : MinimalWindow([&settings] { return make_dictation_engine(settings); }) {}

MinimalWindow::MinimalWindow(ServiceFactory make_service) : make_service_(std::move(make_service)) {}

MinimalWindow::~MinimalWindow() {
    // The pointer is moved out under the lock, but the engine is destroyed after it is released.
    // Joining its threads with the mutex held would block whoever calls engine() meanwhile.
    std::unique_ptr<DictationService> engine;
    {
        std::lock_guard lock(engine_mutex_);
        engine = std::move(engine_);
    }
    engine.reset();  // joins its threads; the bridge that heard them went with run()
}

// Null until the first toggle. The lock covers reading the pointer, not the use of the engine,
// which this window still owns and destroys.
DictationService* MinimalWindow::engine() {
    std::lock_guard lock(engine_mutex_);
    return engine_.get();
}

// Blocks until the window is gone, then returns 0. Set-up failures are thrown before running_ is
// set to true, so post() takes no tasks for a window that was not built.
int MinimalWindow::run() {
    if (!platform::has_graphical_session())
        throw std::runtime_error("The minimal window needs a graphical desktop, and none was found (DISPLAY is not set)");
    // Tcl wants this call before the first interpreter is created; once per process is enough,
    // however many windows are run.
    static std::once_flag tcl_ready;
    std::call_once(tcl_ready, [] { Tcl_FindExecutable(nullptr); });
    // The bridge's signals need a Qt application to be delivered; its event
    // loop is never run: Tcl's is.
    std::unique_ptr<QCoreApplication> own_application;
    // An application that already exists is used as it is. For our own, argc and argv are static
    // because Qt keeps referring to them. It is destroyed when run() returns, after the bridge.
    if (!QCoreApplication::instance()) {
        static int argc = 1;
        static char name[] = "tellwise";
        static char* argv[] = {name, nullptr};
        own_application = std::make_unique<QCoreApplication>(argc, argv);
    }

    tk_ = std::make_unique<Tk>();
    Tcl_Interp* interp = Tcl_CreateInterp();
    tk_->interp = interp;
    if (Tcl_Init(interp) != TCL_OK || Tk_Init(interp) != TCL_OK) {
        // Copied before the interpreter, which holds the message, is deleted.
        const std::string error = Tcl_GetStringResult(interp);
        Tcl_DeleteInterp(interp);
        tk_.reset();
        throw std::runtime_error("Tk could not start the window: " + error);
    }
    build();
    {
        // Set together under the lock and after build(), so a task that post() accepts has a valid
        // thread to go to and finds finished widgets.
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
    // Joined with line breaks into one text, which replaces the ready text in the status line.
    for (const std::string& text : config_notices().take_unshown()) notices += (notices.empty() ? "" : "\n") + text;
    if (!notices.empty()) tk_->call({".status.text", "configure", "-text", notices});

    // A Tcl timer fires once; poll_level() sets the next one. Tcl takes a plain function pointer,
    // so the object travels as the client data.
    tk_->level_timer = Tcl_CreateTimerHandler(
        FIRST_LEVEL_POLL_MS, [](ClientData self) { static_cast<MinimalWindow*>(self)->poll_level(); }, this);
    while (!tk_->gone && Tk_GetNumMainWindows() > 0) Tcl_DoOneEvent(TCL_ALL_EVENTS);
    // The loop also ends if the main window was destroyed without close(), so the flag is set here
    // for that case.
    tk_->gone = true;

    {
        // From here on post() refuses tasks. As it queues while holding this lock, a task accepted
        // earlier is already in the queue and the drain below will meet it.
        std::lock_guard lock(post_mutex_);
        running_ = false;
    }
    running_changed_.notify_all();
    // A token that is still set belongs to a timer that has not fired, since poll_level() clears
    // it first. Removing it keeps the timer from calling into this object later.
    if (tk_->level_timer) Tcl_DeleteTimerHandler(tk_->level_timer);
    // Tasks posted before the door closed still run (and find the window gone),
    // so none of them is left behind unfreed.
    while (Tcl_DoOneEvent(TCL_ALL_EVENTS | TCL_DONT_WAIT)) {
    }
    Tcl_DeleteInterp(interp);
    tk_.reset();

    // Lets a start in progress finish, then carries out the close's stop.
    bridge_.reset();
    log().info("Minimal window closed");
    return 0;
}

// Creates the variables and commands that the script refers to, then runs it. Errors from the
// script are thrown with Tcl's message.
void MinimalWindow::build() {
    Tcl_Interp* interp = tk_->interp;
    const std::pair<const char*, const char*> values[] = {
        {"bg", MinimalColors::BACKGROUND}, {"text", MinimalColors::TEXT},      {"accent", MinimalColors::ACCENT},
        {"idle", MinimalColors::IDLE},     {"button", MinimalColors::BUTTON}, {"pressed", MinimalColors::BUTTON_PRESSED},
        {"well", MinimalColors::WELL},     {"frame", MinimalColors::FRAME},   {"ready", READY_TEXT},
        {"mic", "\xF0\x9F\x8E\xA4"},  // U+1F3A4 microphone
    };
    // Must come before the script, which reads $tw(...) while it runs.
    for (const auto& [name, value] : values) Tcl_SetVar2(interp, "tw", name, value, TCL_GLOBAL_ONLY);

    // The object is passed as plain client data with no delete callback, so the command does not
    // own it. run() deletes the interpreter, and the command with it, before it returns.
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
    // Carries out pending layout and drawing without handling input, so no click reaches toggle()
    // before run() has finished its set-up.
    Tcl_Eval(interp, "update idletasks");
}

// ---------------------------------------------------------------------------
// Window thread

void MinimalWindow::toggle() {
    // Ignores a click or a posted request that is handled after the close began.
    if (closing_) return;
    if (!bridge_) {
        // The lock is held while the engine is built, so engine() on another thread waits and then
        // sees either null or a complete engine.
        std::lock_guard lock(engine_mutex_);
        if (!engine_) engine_ = make_service_();
    }
    if (!bridge_) connect_bridge();
    bridge_->toggle();
}

void MinimalWindow::connect_bridge() {
    // Every report queued for the bridge is followed by a Tcl task that
    // hands it over on this thread.
    bridge_ = std::make_unique<EngineBridge>(*engine_, [this] {
        // sendPostedEvents() delivers what is queued for the thread it is called on, so it has to
        // run on the window thread. With no Qt loop running, the reports would otherwise stay in
        // the queue.
        post([] { QCoreApplication::sendPostedEvents(); });
    });
    EngineBridge* bridge = bridge_.get();
    // The bridge is also the context object, so these connections end with it.
    QObject::connect(bridge, &EngineBridge::state_changed, bridge, [this](const DictationEvent& e) { show_state(e); });
    QObject::connect(bridge, &EngineBridge::transcription, bridge, [this](const QString& text) { show_text(text); });
    QObject::connect(bridge, &EngineBridge::status, bridge, [this](const QString& text) { show_status(text); });
    // Shown as an error state, so a failed command takes the same path to the dot, text and button
    // as an error reported by the engine.
    QObject::connect(bridge, &EngineBridge::command_failed, bridge, [this](const QString& message) {
        show_state({DictationState::ERROR, {}, 0.0, message.toStdString()});
    });
}

// Can be called twice: the window's close button and request_close() both end here, and the second
// call does nothing.
void MinimalWindow::close() {
    if (closing_) return;
    closing_ = true;
    // The stop runs on the bridge's thread (after a start still loading its
    // model); run() waits for it once the window is gone.
    if (bridge_) bridge_->close();
    // Destroy first, then set the flag: call() does nothing once gone is true, so the other order
    // would leave the window standing. The flag then ends the loop in run().
    tk_->call({"destroy", "."});
    tk_->gone = true;
}

// Qt slots: an exception must not leave them.
void MinimalWindow::show_state(const DictationEvent& event) {
    // run() drops tk_ before the bridge, so a report arriving in between finds a null pointer
    // here.
    if (!tk_ || tk_->gone) return;
    try {
        const StatusLook look = status_look(event);
        tk_->call({".status.dot", "itemconfigure", "dot", "-fill", look.dot_colour, "-outline", look.dot_colour});
        tk_->call({".status.text", "configure", "-text", look.text});
        tk_->call({".mic", "configure", "-background", look.button_colour});
        // Read afresh at each state change, so the totals follow the state without a signal of
        // their own.
        const EngineStats stats = bridge_ ? bridge_->stats() : EngineStats{};
        tk_->call({".bottom.stats", "configure", "-text", stats_text(stats)});
    } catch (const std::exception& e) {
        log().error(fmt::format("Window update failed: {}", e.what()));
    }
}

void MinimalWindow::show_text(const QString& text) {
    const std::string plain = text.toStdString();
    // Comes before the check for the window, so a text that arrives after closing is still handed
    // on for copying.
    copy_dictated_text(plain, "tellwise.ui");
    if (!tk_ || tk_->gone) return;
    try {
        tk_->call({".history.box.text", "insert", "end", "\xE2\x96\xBA " + plain + "\n"});  // "► "
        // Scrolls to the newest entry, which was added at the end.
        tk_->call({".history.box.text", "see", "end"});
    } catch (const std::exception& e) {
        log().error(fmt::format("Window update failed: {}", e.what()));
    }
}

void MinimalWindow::show_status(const QString& text) {
    if (!tk_ || tk_->gone) return;
    try {
        tk_->call({".status.text", "configure", "-text", text.toStdString()});
    } catch (const std::exception& e) {
        log().error(fmt::format("Window update failed: {}", e.what()));
    }
}

// The newest block's level, read without waiting: the meter neither holds
// the window nor takes blocks from the capture's queue.
void MinimalWindow::poll_level() {
    // The timer has fired, so its token is no longer valid; clearing it keeps run() from deleting
    // it.
    tk_->level_timer = nullptr;
    if (tk_->gone) return;
    if (bridge_) {
        // Without a level the last bar stays as it was.
        if (const std::optional<double> level = bridge_->input_level()) {
            const LevelBar bar = level_bar(*level);
            // Clearing the canvas first leaves at most one item on it, and level_meter() relies on
            // that. A width of zero draws nothing, so an empty canvas stands for silence on the
            // meter.
            tk_->call({".level.meter", "delete", "all"});
            if (bar.width > 0)
                tk_->call({".level.meter", "create", "rectangle", "0", "0", std::to_string(bar.width),
                           std::to_string(LEVEL_METER_HEIGHT), "-fill", bar.colour, "-outline", ""});
        }
    }
    // Set again only after drawing, so slow drawing delays the next poll instead of letting polls
    // pile up.
    tk_->level_timer = Tcl_CreateTimerHandler(
        LEVEL_POLL_MS, [](ClientData self) { static_cast<MinimalWindow*>(self)->poll_level(); }, this);
}

// ---------------------------------------------------------------------------
// Any thread

bool MinimalWindow::post(std::function<void()> task) {
    // Held until the event is queued, so run() cannot close the door between the check and the
    // queueing. Returns false if the window is not running, and the task is then dropped. The task
    // runs later, without this lock.
    std::lock_guard lock(post_mutex_);
    if (!running_) return false;
    // Has to come from Tcl's allocator, because Tcl frees the event itself once run_posted_task()
    // returns 1.
    auto* event = static_cast<PostedTask*>(static_cast<void*>(Tcl_Alloc(sizeof(PostedTask))));
    event->header.proc = run_posted_task;
    event->header.nextPtr = nullptr;
    event->task = new std::function<void()>(std::move(task));
    const auto thread = static_cast<Tcl_ThreadId>(thread_id_);
    // The tail keeps tasks in the order they were posted. Queueing alone does not wake a thread
    // that waits in Tcl_DoOneEvent(); the alert does.
    Tcl_ThreadQueueEvent(thread, &event->header, TCL_QUEUE_TAIL);
    Tcl_ThreadAlert(thread);
    return true;
}

// The result of post() is dropped: a request made before the window runs or after it has closed
// has no effect.
void MinimalWindow::request_toggle() {
    post([this] { toggle(); });
}

void MinimalWindow::request_close() {
    post([this] { close(); });
}

// Tells whether the window is running, not whether it ever ran: after it has closed, this waits
// out the timeout and returns false.
bool MinimalWindow::wait_until_running(std::chrono::milliseconds timeout) {
    std::unique_lock lock(post_mutex_);
    return running_changed_.wait_for(lock, timeout, [&] { return running_; });
}

// Runs the question on the window thread and waits for its answer. Gives nullopt if the window is
// not running or is gone, if the question throws, or if time runs out. Not for the window thread
// itself: waiting there blocks the loop that would run the task.
std::optional<std::string> MinimalWindow::ask(const std::function<std::string()>& question,
                                              std::chrono::milliseconds timeout) {
    // Shared with the task, which may run after the caller has given up and must still have a
    // promise to fulfil.
    auto answer = std::make_shared<std::promise<std::optional<std::string>>>();
    auto future = answer->get_future();
    if (!post([this, question, answer] {
            std::optional<std::string> value;
            try {
                if (tk_ && !tk_->gone) value = question();
            } catch (const std::exception& e) {
                log().debug(fmt::format("Window query failed: {}", e.what()));
            }
            // Set after a caught failure too, so the caller does not wait out the timeout for it.
            answer->set_value(std::move(value));
        }))
        return std::nullopt;
    if (future.wait_for(timeout) != std::future_status::ready) return std::nullopt;
    return future.get();
}

std::optional<std::string> MinimalWindow::history_text(std::chrono::milliseconds timeout) {
    // Leaves out the newline that a Tk text widget keeps at its end; the line break show_text()
    // adds after each entry remains.
    return ask([this] { return tk_->call({".history.box.text", "get", "1.0", "end-1c"}); }, timeout);
}

std::optional<std::string> MinimalWindow::status_text(std::chrono::milliseconds timeout) {
    return ask([this] { return tk_->call({".status.text", "cget", "-text"}); }, timeout);
}

// Gives the bar's width and colour as one text, or an empty text when no bar is drawn. Coordinates
// "0.0 0.0 160.0 20.0" give "160", a space and the fill colour.
std::optional<std::string> MinimalWindow::level_meter(std::chrono::milliseconds timeout) {
    return ask(
        [this]() -> std::string {
            const std::string bar = tk_->call({".level.meter", "find", "all"});
            if (bar.empty()) return "";
            std::string coords = tk_->call({".level.meter", "coords", bar});  // "0.0 0.0 <x1> <y1>"
            std::istringstream words(coords);
            double x0 = 0, y0 = 0, x1 = 0;
            words >> x0 >> y0 >> x1;
            return std::to_string(static_cast<int>(x1 - x0)) + " " + tk_->call({".level.meter", "itemcget", bar, "-fill"});
        },
        timeout);
}

}  // namespace tellwise
