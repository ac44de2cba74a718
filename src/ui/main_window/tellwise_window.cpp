/*
 * Builds the main window out of its card, background, sidebars and handles, and routes signals
 * between them. Card clicks open or close sidebars, history clicks go to the attached controller
 * or the card, and controller signals drive what the card shows. Sizes are computed from
 * sidebars_: a setter changes it first, then adjusts the window's geometry or minimum, and
 * relayout() places the children by hand from the current size. The constructor must create the
 * children before it wires signals, registers listeners and runs the first relayout(), as these
 * use the pointers without checks.
 */
#include "ui/main_window/tellwise_window.h"

#include <QGuiApplication>
#include <QMetaMethod>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QTextEdit>
#include <algorithm>

#include "history/history_store.h"
#include "history/lifetime_stats.h"
#include "history/stats_text.h"
#include "i18n/translation_manager.h"
#include "ui/components/aurora_background.h"
#include "ui/components/history_item.h"
#include "ui/main_window/dictation_card.h"
#include "ui/main_window/dictation_controller.h"
#include "ui/main_window/frame_border_overlay.h"
#include "ui/main_window/frame_edge_handle.h"
#include "ui/main_window/settings_stand_in_sidebar.h"
#include "ui/main_window/sidebar_resize_handle.h"
#include "ui/main_window/window_frame.h"
#include "ui/theme/font_manager.h"
#include "ui/theme/palette.h"
#include "ui/theme/styles.h"
#include "ui/theme/theme_colors.h"
#include "ui/theme/theme_manager.h"

namespace tellwise {

namespace wg = window_geometry;
using wg::Edge;

namespace {

// Without a primary screen there is no area: the constructor then takes the size for an unknown
// screen and leaves the position to the system.
std::optional<QRect> primary_available_area() {
    if (QScreen* screen = QGuiApplication::primaryScreen()) return screen->availableGeometry();
    return std::nullopt;
}

// Reads a whole decimal number or nothing: "17" gives 17, while "17a" or a value too large for 64
// bits gives nullopt instead of Qt's 0, which could pass for a real id.
std::optional<std::int64_t> parse_id(const QString& text) {
    bool ok = false;
    const qlonglong id = text.toLongLong(&ok);
    return ok ? std::optional<std::int64_t>(id) : std::nullopt;
}

}  // namespace

TellwiseWindow::TellwiseWindow(Parts parts, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint),
      store_(parts.history),
      stats_(parts.stats),
      model_name_(parts.model_name.isEmpty() ? QStringLiteral("base") : parts.model_name) {
    setObjectName(QStringLiteral("tellwiseWindow"));
    setWindowTitle(parts.window_title);
    setAttribute(Qt::WA_TranslucentBackground, true);
    setAttribute(Qt::WA_NoSystemBackground, true);
    setAutoFillBackground(false);

    const std::optional<QRect> area = parts.available_area ? parts.available_area : primary_available_area();
    const QSize size = wg::initial_window_size(area ? std::optional<QSize>(area->size()) : std::nullopt);
    // sidebars_ still has its initial values here, so both the minimum and the size belong to the
    // window's starting state.
    setMinimumSize(wg::minimum_window_size(sidebars_));
    // The window is still hidden, so Qt holds back the resize event. Sent now, it would reach
    // relayout() while the child pointers are null.
    resize(size);
    if (area) move(wg::centred_position(*area, size));

    central_ = new QWidget(this);
    central_->setObjectName(QStringLiteral("centralWidget"));
    central_->setAttribute(Qt::WA_TranslucentBackground, true);

    main_ = new QWidget(central_);
    main_->setObjectName(QStringLiteral("mainContainer"));
    main_->setAttribute(Qt::WA_TranslucentBackground, true);
    aurora_ = new AuroraBackground(main_);
    card_ = new DictationCard({parts.user_name, parts.model_name}, main_);

    history_ = new HistorySidebar(store_, std::move(parts.dialogs), central_);
    history_handle_ = new SidebarResizeHandle(central_);
    settings_ = new SettingsStandInSidebar(central_);
    settings_handle_ = new SidebarResizeHandle(central_);
    // The overlay and the edge handles are children of the window, not of central_, so that
    // raising them puts them above everything inside central_.
    overlay_ = new FrameBorderOverlay(this);
    edges_ = {new FrameEdgeHandle(Edge::TOP, this), new FrameEdgeHandle(Edge::BOTTOM, this),
              new FrameEdgeHandle(Edge::LEFT, this), new FrameEdgeHandle(Edge::RIGHT, this)};

    // The hooks capture this. A width dragged at the window's edge passes true and so restyles the
    // open sidebars, which a drag on the resize handle does not.
    frame_ = new WindowFrame(*this, {.sidebars = [this] { return sidebars_; },
                                     .set_history_width = [this](int w) { set_history_width(w, true); },
                                     .hovered = [this](Edge e) { overlay_->set_hovered(e); }});

    connect_card();
    connect_sidebars();
    // Without stats the card keeps the totals it starts with.
    if (stats_) show_totals(stats_->total_recording_seconds(), stats_->total_words());

    // Both registrations use this as their key, and the destructor removes them by the same key.
    // One left behind would call into a destroyed window.
    ThemeManager::add_listener(this, [this](const std::string&) { apply_theme(); });
    get_translator().register_callback(this, [this] { retranslate(); });

    retranslate();
    apply_theme();
    // Comes before the loading status below, so that whatever status text retranslate() or
    // show_state() puts on the card is replaced by it.
    show_state(AppState::IDLE);
    // Until the controller says otherwise, the engine is still loading.
    card_->set_status(QStringLiteral("Loading model..."), QStringLiteral("Whisper %1").arg(model_name_));
    // No resize event has arrived yet, so the first placement has to be asked for.
    relayout(false);
}

TellwiseWindow::~TellwiseWindow() {
    // Skin switches destroy windows while the theme and the language live on.
    ThemeManager::remove_listener(this);
    get_translator().unregister_callback(this);
}

void TellwiseWindow::connect_card() {
    connect(card_, &DictationCard::history_clicked, this, [this] { set_history_open(!sidebars_.history_open); });
    // The click asks for the opposite of sidebars_, not of the button's own check mark, so the
    // stored state decides and the setter then brings the button in line.
    connect(card_, &DictationCard::settings_clicked, this, [this] { set_settings_open(!sidebars_.settings_open); });
    connect(card_, &DictationCard::model_pill_clicked, this, [this] { set_settings_open(true); });
    connect(card_, &DictationCard::close_clicked, this, [this] {
        // With a listener connected the decision to close is left to it; otherwise the window
        // closes itself, so the button works even when nobody handles the signal.
        if (isSignalConnected(QMetaMethod::fromSignal(&TellwiseWindow::close_requested)))
            emit close_requested();
        else
            close();
    });
    connect(card_, &DictationCard::minimise_clicked, this, [this] {
        if (isSignalConnected(QMetaMethod::fromSignal(&TellwiseWindow::minimise_requested)))
            emit minimise_requested();
        else
            showMinimized();
    });
}

void TellwiseWindow::connect_sidebars() {
    connect(history_, &HistorySidebar::entry_clicked, this, &TellwiseWindow::on_entry_clicked);
    connect(history_, &HistorySidebar::resume_requested, this, [this](const HistoryEntry& entry) {
        const auto& r = entry.record();
        // Resuming needs a controller and a record with an id; without either the request is
        // dropped.
        if (!controller_ || !r.is_object() || !r.contains("id")) return;
        // dump() writes the id as JSON text, so the integer 42 is passed on as "42", a form
        // parse_id() can read back.
        controller_->resume_entry(r["id"].dump(), entry.text().toStdString());
    });
    connect(history_, &HistorySidebar::exit_resume_requested, this, [this](const HistoryEntry&) {
        if (controller_) controller_->exit_resume_mode();
    });
    // Goes straight to the history sidebar, which has both the store and the file dialogs.
    connect(settings_, &SettingsStandInSidebar::export_history_clicked, history_, &HistorySidebar::export_history);

    // Remembers the width at the press because dragged() reports the total distance since then.
    // Adding that to the current width would count earlier moves again. From 300, reports of 10
    // and then 25 give 310 and 325.
    connect(history_handle_, &SidebarResizeHandle::drag_started, this,
            [this] { history_drag_start_ = sidebars_.history_width; });
    connect(history_handle_, &SidebarResizeHandle::dragged, this,
            [this](int dx) { set_history_width(history_drag_start_ + dx, false); });
    connect(settings_handle_, &SidebarResizeHandle::drag_started, this,
            [this] { settings_drag_start_ = sidebars_.settings_width; });
    // The settings sidebar grows to the left: dragging left widens it.
    connect(settings_handle_, &SidebarResizeHandle::dragged, this,
            [this](int dx) { set_settings_width(settings_drag_start_ - dx); });
}

// Connects first and then copies the controller's present state, since signals emitted before this
// call were missed. Calling it twice with the same controller would double the connections, so
// that one orb click toggles twice.
void TellwiseWindow::attach(DictationController& controller) {
    controller_ = &controller;
    connect(&controller, &DictationController::state_changed, this, &TellwiseWindow::show_state);
    connect(&controller, &DictationController::status_changed, this, &TellwiseWindow::show_status);
    connect(&controller, &DictationController::transcript_changed, this, &TellwiseWindow::show_transcript);
    connect(&controller, &DictationController::recording_clock_changed, this, &TellwiseWindow::show_recording_clock);
    connect(&controller, &DictationController::progress_changed, this,
            [this](const QString& text, int) { show_progress(text); });
    connect(&controller, &DictationController::dictation_saved, this, &TellwiseWindow::on_dictation_saved);
    // Leaving resume mode, or an id that is not a number, passes nullopt and so leaves no card
    // marked active.
    connect(&controller, &DictationController::resume_mode_changed, this,
            [this](bool on, const QString& id) { history_->mark_active(on ? parse_id(id) : std::nullopt); });
    // The pill says which model answers once the engine is ready.
    connect(&controller, &DictationController::engine_became_ready, this,
            [this] { card_->set_model_text(model_name_); });
    // An engine that was ready before the attach may not signal again, so the pill is set here
    // too.
    if (controller.engine_ready()) card_->set_model_text(model_name_);
    // The controller is the context object, so Qt drops this connection when the controller is
    // destroyed and the captured pointer is not used afterwards.
    connect(card_, &DictationCard::orb_clicked, &controller,
            [c = &controller] { c->toggle(DictationController::Trigger::ORB); });

    show_state(controller.state());
    show_status(controller.status_text(), controller.sub_status_text());
    // An empty transcript is not passed on, so text already on the card stays there.
    if (!controller.transcript_text().isEmpty()) show_transcript(controller.transcript_text());
}

void TellwiseWindow::on_entry_clicked(const HistoryEntry& entry) {
    // While audio is at stake the controller refuses (and shows why).
    if (controller_ ? !controller_->history_entry_clicked() : is_protected_state()) return;
    // An entry without text changes nothing: the card, the active mark and the sidebar stay as
    // they are.
    if (entry.text().isEmpty()) return;
    card_->set_transcript(entry.text());
    const auto& r = entry.record();
    std::optional<std::int64_t> id;
    // get() would throw on a text id and would cut a fractional one, so only integers are taken.
    // Any other record still shows its text but marks no card active.
    if (r.is_object() && r.contains("id") && r["id"].is_number_integer()) id = r["id"].get<std::int64_t>();
    history_->mark_active(id);
    set_history_open(false);
}

void TellwiseWindow::on_dictation_saved() {
    // Refreshed before the stats check, so the new card appears in a window without stats as well.
    history_->refresh();
    if (!stats_) return;
    show_totals(stats_->total_recording_seconds(), stats_->total_words());
    card_->set_session_text(
        QString::fromStdString(history::session_label_text(stats_->last_duration(), stats_->session_words())));
}

void TellwiseWindow::show_state(AppState state) {
    state_ = state;
    card_->show_state(state);
    // With the aurora off the animation is left alone here; apply_theme() is what stops and hides
    // it, and it starts it again from state_ when the aurora returns.
    if (!ThemeManager::is_aurora_enabled()) return;
    if (state == AppState::PROCESSING)
        aurora_->stop_animation();
    else
        aurora_->start_animation();
}

void TellwiseWindow::show_status(const QString& status, const QString& sub_status) {
    card_->set_status(status, sub_status);
}

void TellwiseWindow::show_transcript(const QString& text) {
    card_->set_transcript(text);
}

void TellwiseWindow::show_recording_clock(const QString& text) {
    card_->set_recording_clock(text);
}

void TellwiseWindow::show_progress(const QString& text) {
    card_->set_progress(text);
}

void TellwiseWindow::show_totals(double total_seconds, std::int64_t total_words) {
    card_->set_totals(total_seconds, total_words);
}

bool TellwiseWindow::is_protected_state() const {
    // The controller's answer wins once it is attached. Without one, every state other than IDLE
    // counts as protected.
    return controller_ ? controller_->is_protected_state() : state_ != AppState::IDLE;
}

void TellwiseWindow::keep_minimum_width(bool grow_left) {
    const QSize minimum = wg::minimum_window_size(sidebars_);
    setMinimumSize(minimum);
    if (width() >= minimum.width()) return;
    // The card keeps its place: the window grows on the side that pushed.
    QRect g = geometry();
    if (grow_left)
        g.setLeft(g.right() - minimum.width() + 1);
    else
        g.setWidth(minimum.width());
    setGeometry(g);
}

void TellwiseWindow::set_history_open(bool open) {
    // Set even when nothing else changes, because a click may already have flipped the button's
    // check mark away from the real state.
    card_->set_history_checked(open);
    if (open == sidebars_.history_open) return;
    const QRect before = geometry();
    // Must change before setGeometry(): on a visible window that call triggers resizeEvent(),
    // whose relayout() reads sidebars_ and would otherwise place the children for the old state.
    sidebars_.history_open = open;
    // Lower the minimum before narrowing, raise it after widening.
    if (!open) setMinimumSize(wg::minimum_window_size(sidebars_));
    // Qt does not let setGeometry() go below the minimum size, so a minimum still counting the
    // sidebar would block the narrowing. Raising it before widening would make Qt enlarge the
    // window by itself, with the left edge fixed.
    setGeometry(wg::geometry_with_history(before, open, sidebars_.history_width));
    if (open) setMinimumSize(wg::minimum_window_size(sidebars_));
    if (open) {
        history_->expand();
        history_->width_animation()->stop();  // opening is instant
        history_->show();
    } else {
        history_->collapse();
        history_->width_animation()->stop();
    }
    // Needed although the resize may have laid out already: expand() or collapse() ran after it,
    // and this sets the final width and visibility.
    relayout(false);
}

// Follows the same order as set_history_open(), for the same reasons, with the geometry rule for
// the right side.
void TellwiseWindow::set_settings_open(bool open) {
    card_->set_settings_checked(open);
    if (open == sidebars_.settings_open) return;
    const QRect before = geometry();
    sidebars_.settings_open = open;
    if (!open) setMinimumSize(wg::minimum_window_size(sidebars_));
    setGeometry(wg::geometry_with_settings(before, open, sidebars_.settings_width));
    if (open) setMinimumSize(wg::minimum_window_size(sidebars_));
    if (open) {
        settings_->expand();
        settings_->width_animation()->stop();
        settings_->show();
    } else {
        settings_->collapse();
        settings_->width_animation()->stop();
    }
    relayout(false);
}

void TellwiseWindow::set_history_width(int width, bool apply_sidebar_themes) {
    const int w = wg::clamp_history_width(width);
    // Compared after clamping, so dragging on past a limit does no work: with the limit at 500,
    // both 520 and 560 become 500 and the second call returns here.
    if (w == sidebars_.history_width) return;
    sidebars_.history_width = w;
    // A closed sidebar only has its width remembered; it takes no room until it is opened, and so
    // cannot push the window's minimum up.
    if (sidebars_.history_open) keep_minimum_width(true);
    relayout(apply_sidebar_themes);
}

void TellwiseWindow::set_settings_width(int width) {
    const int w = wg::clamp_settings_width(width);
    if (w == sidebars_.settings_width) return;
    sidebars_.settings_width = w;
    if (sidebars_.settings_open) keep_minimum_width(false);
    relayout(false);
}

// Resizes only children, not the window, so resizeEvent() can call it without looping. The order
// of the raise() calls matters: resize handles go above the sidebars and card within central_,
// then the overlay above central_, and the edge handles last so that the overlay does not cover
// them.
void TellwiseWindow::relayout(bool apply_sidebar_themes) {
    const wg::ChildLayout l = wg::layout_children(size(), sidebars_);
    central_->setGeometry(rect());

    auto place = [](ExternalSidebar* sidebar, bool open, int width, const QRect& where) {
        if (open) {
            sidebar->set_sidebar_width(width);
            // The content gets the full width as a fixed one, so it matches the sidebar exactly.
            sidebar->inner_container()->setFixedWidth(width);
            sidebar->inner_container()->show();
            sidebar->setGeometry(where);
            sidebar->show();
        } else {
            sidebar->set_sidebar_width(0);
            sidebar->inner_container()->hide();
            sidebar->hide();
        }
    };
    place(history_, sidebars_.history_open, sidebars_.history_width, l.history);
    place(settings_, sidebars_.settings_open, sidebars_.settings_width, l.settings);

    main_->setGeometry(l.main);
    // Relative to main_, which already sits at l.main, so the origin is 0, 0 and not l.main's own
    // corner.
    aurora_->setGeometry(0, 0, l.main.width(), l.main.height());
    card_->setGeometry(0, 0, l.main.width(), l.main.height());
    const int r = Sizes::WINDOW_RADIUS;
    // A side the layout reports as square gets radius 0. With only left_square set, the card's
    // four radii are 0, r, 0, r.
    const int left = l.corners.left_square ? 0 : r;
    const int right = l.corners.right_square ? 0 : r;
    card_->set_corner_radius(left, right, left, right);

    for (auto [handle, rect] : {std::pair{history_handle_, l.history_handle}, {settings_handle_, l.settings_handle}}) {
        // No rectangle means the handle has no place in this layout, so it is hidden and its old
        // geometry does not matter.
        handle->setVisible(rect.has_value());
        if (rect) {
            handle->setGeometry(*rect);
            handle->raise();
        }
    }
    if (apply_sidebar_themes) {
        if (sidebars_.history_open) history_->apply_theme();
        if (sidebars_.settings_open) settings_->update_theme();
    }

    overlay_->setGeometry(rect());
    overlay_->raise();
    const wg::EdgeHandleRects e = wg::edge_handle_rects(size());
    // Top, bottom, left, right: the same order as edges_, since the two arrays are paired by
    // index.
    const std::array<QRect, 4> rects{e.top, e.bottom, e.left, e.right};
    for (std::size_t i = 0; i < edges_.size(); ++i) {
        edges_[i]->setGeometry(rects[i]);
        edges_[i]->raise();
    }
}

void TellwiseWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    relayout(false);
}

void TellwiseWindow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Source mode replaces pixels. Painting transparent in the normal mode would change nothing
    // and leave old content in the corners.
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.fillRect(rect(), Qt::transparent);
    // Back to blending before the shape is drawn, so its smoothed corner pixels mix with the
    // cleared background.
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), Sizes::WINDOW_RADIUS, Sizes::WINDOW_RADIUS);
    p.fillPath(shape, theme_qcolor(get_theme_colors().get("BG_PRIMARY")));
}

void TellwiseWindow::apply_theme() {
    card_->apply_theme();
    if (ThemeManager::is_aurora_enabled()) {
        aurora_->show();
        aurora_->update_theme();
        // Keeps the rule of show_state(): a theme change during processing must not restart the
        // animation.
        if (state_ != AppState::PROCESSING) aurora_->start_animation();
    } else {
        aurora_->stop_animation();
        aurora_->hide();
    }
    history_->apply_theme();
    settings_->update_theme();
    overlay_->update();
    update();
}

void TellwiseWindow::apply_personalization(const QString& window_title, const QString& font_preset) {
    setWindowTitle(window_title);
    // An empty preset stands for "clean_modern", and the transcript and the history cards get the
    // same resolved value.
    const QString preset = font_preset.isEmpty() ? QStringLiteral("clean_modern") : font_preset;
    get_font_manager().apply_to_text_edit(card_->transcript(), preset.toStdString());
    history_->apply_font_preset(preset);
}

void TellwiseWindow::retranslate() {
    // True only in IDLE, and with a controller attached only once its engine is ready. While an
    // attached engine loads, the card is told false.
    card_->retranslate(state_ == AppState::IDLE && (!controller_ || controller_->engine_ready()));
    history_->retranslate();
    settings_->retranslate();
}

}  // namespace tellwise
