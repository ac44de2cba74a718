/*
 * Builds the gallery's shots of the window as a list of state names paired with callbacks. Nothing
 * is created while the list is made: when the gallery runs a callback, embed_window() puts a new
 * TellwiseWindow into the given frame, fills it with fixed sample values and then applies the
 * calls that set that state apart. The windows share one sample history, which lives until the
 * program ends.
 */
#include "ui/main_window/window_gallery_shots.h"

#include <QDir>
#include <QPainterPath>
#include <QRegion>
#include <QTemporaryDir>
#include <memory>

#include "history/history_store.h"
#include "ui/main_window/dictation_card.h"
#include "ui/main_window/tellwise_window.h"
#include "ui/theme/palette.h"

namespace tellwise {
namespace {

// A few entries in a history of the gallery's own, never the user's.
history::HistoryStore& sample_history() {
    // Declared before the store, so it is destroyed after it: the directory outlasts the store
    // whose file lies in it.
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/tellwise-gallery-XXXXXX"));
    // Filled once, on the first call. Later shots get the same store, so the three entries are not
    // added again.
    static history::HistoryStore store = [] {
        history::HistoryStore s(std::filesystem::path(dir.path().toStdString()) / "history.json");
        s.add("Remind the team that the design review moves to Thursday at ten.", 4.2, 12);
        s.add("Hello world, this is a short dictation.", 2.1, 7);
        s.add("Draft: thank you for the quick reply, the numbers look right to me and we can ship on Monday.", 6.8, 19);
        return s;
    }();
    return store;
}

// The window as a child of the gallery's frame, placed with a margin.
TellwiseWindow* embed_window(GalleryFrame& frame, const std::function<void(TellwiseWindow&)>& prepare) {
    // The fixed area stands in for the real screen, so that the shots do not depend on the machine
    // they are made on.
    auto* window = new TellwiseWindow({.history = sample_history(),
                                       .user_name = QStringLiteral("Ada"),
                                       .model_name = QStringLiteral("base"),
                                       .dialogs = {},
                                       .available_area = QRect(0, 0, 1920, 1040)},
                                      &frame);
    // Makes it a plain child widget instead of a top-level window. Changing the flags hides a
    // widget, hence the show() further down.
    window->setWindowFlags(Qt::Widget);
    window->card()->set_model_text(QStringLiteral("Base"));
    window->show_totals(3725, 1234);
    window->show_status(QStringLiteral("Tap to speak"), QStringLiteral("Press Ctrl+Space"));
    // Runs before the mask and the frame size are worked out, because a state may change the
    // window's size, as an opened history sidebar does.
    prepare(*window);
    // Embedded, nothing clears the corners for it (the card's shadow would
    // show there): the rounded shape is cut out instead.
    QPainterPath shape;
    shape.addRoundedRect(QRectF(window->rect()), Sizes::WINDOW_RADIUS, Sizes::WINDOW_RADIUS);
    window->setMask(QRegion(shape.toFillPolygon().toPolygon()));
    window->move(16, 16);
    // 32 is the 16 px margin on both sides: a 439 x 676 window gives a 471 x 708 frame.
    frame.setFixedSize(window->size() + QSize(32, 32));
    window->show();
    return window;
}

// The callback owns its copy of prepare, so one shot can be rendered repeatedly, with a new window
// each time.
GalleryShot window_shot(const char* state, std::function<void(TellwiseWindow&)> prepare) {
    return {QStringLiteral("main_window"),
            QString::fromLatin1(state),
            [prepare = std::move(prepare)](GalleryFrame& frame) { embed_window(frame, prepare); },
            {}};
}

}  // namespace

std::vector<GalleryShot> window_gallery_shots() {
    return {
        window_shot("idle", [](TellwiseWindow& w) { w.show_state(AppState::IDLE); }),
        window_shot("listening",
                    [](TellwiseWindow& w) {
                        w.show_state(AppState::LISTENING);
                        w.show_status(QStringLiteral("Listening... 9 words"), QStringLiteral("Chunk 1 transcribed"));
                        w.show_recording_clock(QStringLiteral("⏺  12.4s recorded"));
                        w.show_transcript(QStringLiteral("Remind the team that the design review moves to Thursday"));
                    }),
        window_shot("processing",
                    [](TellwiseWindow& w) {
                        w.show_state(AppState::PROCESSING);
                        w.show_status(QStringLiteral("Transcribing"), QStringLiteral("Transcribing"));
                        w.show_progress(QStringLiteral("Transcribing  ▓▓▓▓▓▓▓▓▓░░░░░░░░░░░  45%"));
                    }),
        window_shot("history_open",
                    [](TellwiseWindow& w) {
                        w.set_history_open(true);
                        w.show_transcript(QStringLiteral("Hello world, this is a short dictation."));
                    }),
    };
}

}  // namespace tellwise
