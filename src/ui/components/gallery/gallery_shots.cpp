/*
 * Holds the list of shots the gallery draws, each with a page, a state, a function that fills an
 * empty frame and an optional one that brings the shown widgets into that state. Building comes
 * first and settling later, because hovering and placing the notice depend on final sizes. Making
 * the list creates no widgets, only functions, so the same shots can be built again under each
 * theme. Style sheets are fetched while building, so the theme must already be set by then.
 */
#include "ui/components/gallery/gallery_shots.h"

#include <QApplication>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPropertyAnimation>
#include <QVBoxLayout>
#include <chrono>

#include "ui/components/animated_toggle.h"
#include "ui/components/aurora_background.h"
#include "ui/components/copy_feedback.h"
#include "ui/components/external_sidebar.h"
#include "ui/components/glass_card.h"
#include "ui/components/glow_button.h"
#include "ui/components/history_item.h"
#include "ui/components/history_item_compact.h"
#include "ui/components/mic_orb.h"
#include "ui/components/recording_pulse.h"
#include "ui/components/theme_toggle.h"
#include "ui/theme/styles.h"
#include "ui/theme/theme_colors.h"
#include "ui/theme/theme_manager.h"

namespace tellwise {
namespace {

// A fixed "now" minus these gives stable relative times in the pictures.
double seconds_ago(double seconds) {
    using namespace std::chrono;
    // Taken from the clock at each call, so an entry's age is right when it is built, whatever the
    // day of the run.
    return duration<double>(system_clock::now().time_since_epoch()).count() - seconds;
}

// The word count is stored as given, not counted from the text.
HistoryEntry entry(const char* text, double age_seconds, int words) {
    return HistoryEntry(nlohmann::json{{"text", text}, {"timestamp", seconds_ago(age_seconds)}, {"words", words}});
}

// The "search" shot highlights "the", so that word has to stay in this text.
constexpr const char* LONG_TEXT =
    "Remind me to send the quarterly figures to Anna before Friday, and to book the meeting room for the "
    "design review. Also: the café on Königstraße opens at 8 — \"early bird\" prices until 9. 東京 ✈ 🎉";

// Installs the layout on the frame itself, which can have only one, so a builder calls this once.
QVBoxLayout* column(GalleryFrame& frame, int margin = 16, int spacing = 12) {
    auto* layout = new QVBoxLayout(&frame);
    layout->setContentsMargins(margin, margin, margin, margin);
    layout->setSpacing(spacing);
    return layout;
}

QLabel* caption(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(get_label_style("dim"));
    return label;
}

// Sends an enter event straight to the widget without moving the real pointer. The position is the
// widget's centre, (20, 10) for one of 40 by 20, so the widget should have its final size.
// sendEvent() delivers at once, which is why the event can live on the stack.
void hover(QWidget* widget) {
    const QPointF inside(widget->width() / 2.0, widget->height() / 2.0);
    QEnterEvent event(inside, inside, widget->mapToGlobal(inside));
    QApplication::sendEvent(widget, &event);
}

// Searches the whole tree below the frame and gives null when there is no such widget. Callers use
// the result unchecked, so each settle step relies on its own builder having added the widget.
template <typename T>
T* find_one(GalleryFrame& frame) {
    return frame.findChild<T*>();
}

// `settle` is captured by value because the stored shot outlives this call.
void add_orb_shot(std::vector<GalleryShot>& shots, const char* state, std::function<void(MicOrb&)> settle) {
    shots.push_back({"orb", state,
                     [](GalleryFrame& frame) {
                         frame.setFixedSize(180, 180);
                         auto* layout = column(frame, 20);
                         layout->addWidget(new MicOrb(&frame), 0, Qt::AlignCenter);
                     },
                     [settle](GalleryFrame& frame) { settle(*find_one<MicOrb>(frame)); }});
}

void add_card_shot(std::vector<GalleryShot>& shots, const char* state, bool is_protected,
                   std::function<void(HistoryItem&)> settle) {
    shots.push_back({"history_item", state,
                     [is_protected](GalleryFrame& frame) {
                         // Only the width is fixed, so the height comes from the wrapped text when
                         // the frame is adjusted to its contents.
                         frame.setFixedWidth(320);
                         // Set before the cards are created as children of this frame.
                         frame.set_protected_state(is_protected);
                         auto* layout = column(frame);
                         // Ages are in seconds: 300 is five minutes here, 7200 is two hours for
                         // the compact card.
                         layout->addWidget(new HistoryItem(entry(LONG_TEXT, 300, 41), &frame));
                         layout->addWidget(caption("compact:", &frame));
                         layout->addWidget(new HistoryItemCompact(entry(LONG_TEXT, 7200, 41), &frame));
                     },
                     [settle](GalleryFrame& frame) { settle(*find_one<HistoryItem>(frame)); }});
}

ExternalSidebar* make_sidebar(GalleryFrame& frame, const QString& position) {
    auto* sidebar = new ExternalSidebar(position, 240, 100, &frame);
    if (position == "left") {
        sidebar->set_title("🕘", "History");
        // The ages grow with the square of the position: 90, 360 and 810 seconds.
        for (int i = 0; i < 3; ++i)
            sidebar->add_history_item(new HistoryItem(entry(i == 0 ? "Short note." : LONG_TEXT, 90.0 * (i + 1) * (i + 1), 12 + i), sidebar));
        sidebar->update_stats("3", 57, 2);
    } else {
        sidebar->set_title("⚙", "Settings");
        sidebar->add_section_header("General");
        // No callbacks are given, so a click in the gallery window only moves the mark.
        sidebar->add_nav_item("🎙", "Recording", "recording", {}, true);
        sidebar->add_nav_item("🎨", "Appearance", "appearance");
        sidebar->add_nav_item("🔄", "Sync", "sync");
        sidebar->add_stretch();
    }
    return sidebar;
}

void add_sidebar_shot(std::vector<GalleryShot>& shots, const char* state, bool open) {
    shots.push_back({"sidebar", state,
                     [open](GalleryFrame& frame) {
                         // The open width is two panels of 240 and the spacing of 80 between them:
                         // 560.
                         frame.setFixedSize(open ? 560 : 140, 620);
                         auto* layout = new QHBoxLayout(&frame);
                         layout->setContentsMargins(0, 0, 0, 0);
                         layout->setSpacing(80);
                         for (const char* position : {"left", "right"}) {
                             ExternalSidebar* sidebar = make_sidebar(frame, position);
                             layout->addWidget(sidebar);
                             if (open) {
                                 sidebar->expand();
                                 // expand() starts its slide from width 0. This gives the panel
                                 // its full width at once, and the steps still to come end at the
                                 // same value.
                                 sidebar->set_sidebar_width(sidebar->expanded_width());
                             }
                         }
                         if (!open) layout->addWidget(caption("both closed", &frame));
                     },
                     {}});
}

std::vector<GalleryShot> make_shots() {
    std::vector<GalleryShot> shots;

    add_orb_shot(shots, "idle", [](MicOrb& orb) { orb.set_idle(); });
    add_orb_shot(shots, "recording", [](MicOrb& orb) {
        orb.set_recording();
        // Both rings under way, the second half a cycle behind.
        for (int i = 0; i < 30; ++i) orb.advance_animation();
    });
    add_orb_shot(shots, "processing", [](MicOrb& orb) {
        orb.set_processing();
        for (int i = 0; i < 10; ++i) orb.advance_animation();
    });

    add_card_shot(shots, "normal", false, [](HistoryItem&) {});
    add_card_shot(shots, "hovered", false, [](HistoryItem& card) { hover(&card); });
    add_card_shot(shots, "active", false, [](HistoryItem& card) { card.set_active(true); });
    // Hovered as well, so the picture shows how a card in the protected state answers the pointer.
    add_card_shot(shots, "disabled", true, [](HistoryItem& card) { hover(&card); });
    add_card_shot(shots, "search", false, [](HistoryItem& card) { card.set_search_highlight("the"); });

    add_sidebar_shot(shots, "open", true);
    add_sidebar_shot(shots, "closed", false);

    shots.push_back({"decorative", "all",
                     [](GalleryFrame& frame) {
                         frame.setFixedSize(420, 520);
                         auto* aurora = new AuroraBackground(&frame);
                         aurora->setGeometry(0, 0, 420, 520);
                         // From here on only the explicit tick() calls below move the blobs, so
                         // their position does not depend on how long the shot takes.
                         aurora->stop_animation();
                         // As the main window does: the theme's blob colours,
                         // and no aurora at all where the theme has none.
                         aurora->update_theme();
                         aurora->setVisible(ThemeManager::is_aurora_enabled());
                         // At 50 ms a step, 60 steps stand for 3 seconds, a fifth of the 15-second
                         // cycle.
                         for (int i = 0; i < 60; ++i) aurora->tick();

                         auto* card = new GlassCard(&frame);
                         // Placed by hand, because card and aurora overlap, which a layout would
                         // prevent. It leaves 30 pixels on every side: 30 + 360 + 30 = 420 and 30
                         // + 460 + 30 = 520. Created after the aurora, it is stacked above it.
                         card->setGeometry(30, 30, 360, 460);
                         card->set_corner_radius(0, std::nullopt, 0);
                         card->set_contents_margins(24, 24, 24, 24);
                         card->set_spacing(14);

                         auto* toggles = new QHBoxLayout;
                         toggles->setSpacing(12);
                         toggles->addWidget(new AnimatedToggle(card, true));
                         toggles->addWidget(new AnimatedToggle(card, false));
                         toggles->addWidget(new ThemeToggleWithLabel(true, card));
                         auto* square = new ThemeToggle(card);
                         square->setFixedSize(40, 40);
                         toggles->addWidget(square);
                         toggles->addStretch();
                         card->add_layout(toggles);

                         auto* glow = new GlowButton("Glow button", card);
                         glow->setStyleSheet(get_button_primary_style());
                         card->add_widget(glow);
                         auto* quiet = new QPushButton("Quiet button", card);
                         quiet->setStyleSheet(get_button_secondary_style());
                         card->add_widget(quiet);

                         auto* pulse = new RecordingPulse(card);
                         pulse->setFixedSize(170, 170);
                         card->add_widget(pulse, 0);
                         card->add_stretch();
                         // Not added to the layout: it stays hidden and places itself over the
                         // card's bottom when shown. The card owns it, and the settle step finds
                         // it by type.
                         new CopyFeedback(card);
                     },
                     [](GalleryFrame& frame) {
                         hover(find_one<GlowButton>(frame));
                         auto* pulse = find_one<RecordingPulse>(frame);
                         pulse->trigger_pulse();
                         // Stopped a third of the way, so the ring is seen.
                         for (auto* animation : {pulse->radius_animation(), pulse->opacity_animation()}) {
                             // Paused first, so the timer does not carry the animation past the
                             // time set next. Both animations get the same time, which keeps the
                             // ring's radius and opacity matched.
                             animation->pause();
                             animation->setCurrentTime(RecordingPulse::PULSE_MS / 3);
                         }
                         // The notice stays up for 1200 ms, while a screenshot pumps events for
                         // about 300 ms after settling, so it is still visible when grabbed.
                         find_one<CopyFeedback>(frame)->show_feedback();
                     }});
    return shots;
}

}  // namespace

GalleryFrame::GalleryFrame(QWidget* parent) : QWidget(parent) {
    // Tells Qt not to erase the background before painting, so paintEvent() must cover every pixel
    // of the frame.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void GalleryFrame::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The theme's background over black: what a window with this theme shows.
    painter.fillRect(rect(), Qt::black);
    // Looked up at each paint, so the frame follows a change of theme. The black beneath shows
    // through if the colour is translucent.
    painter.fillRect(rect(), theme_qcolor(get_theme_colors().get("BG_PRIMARY")));
}

namespace {

// Built on first use and then shared by reading and adding, so shots added later follow the
// built-in ones.
std::vector<GalleryShot>& all_shots() {
    static std::vector<GalleryShot> shots = make_shots();
    return shots;
}

}  // namespace

const std::vector<GalleryShot>& gallery_shots() {
    return all_shots();
}

// Appending may move the list in memory, so it must not happen while a caller loops over
// gallery_shots() or holds pointers into it, as the gallery window does while rebuilding its grid.
void add_gallery_shots(std::vector<GalleryShot> shots) {
    auto& all = all_shots();
    for (auto& shot : shots) all.push_back(std::move(shot));
}

}  // namespace tellwise
