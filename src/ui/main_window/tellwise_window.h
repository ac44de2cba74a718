#pragma once
// The default skin's main window: a frameless, translucent window with
// rounded corners that draws its own frame, holding the dictation card over
// the animated background, the history sidebar on the left and the settings
// sidebar on the right. Opening a sidebar widens the window on its side, so
// the card stays where it is on the screen.
//
//   history::HistoryStore store;  store.load();
//   history::LifetimeStats stats; stats.load();
//   TellwiseWindow window({.history = store, .stats = &stats, .user_name = "Ada"});
//   window.attach(controller);    // the controller decides, the window shows
//   window.show();
//
// The window composes: the card, the frame behaviour and the sidebars are
// their own classes, and the geometry rules are in window_geometry. It
// follows theme and language changes through listeners it removes again in
// its destructor (skin switches destroy windows). It reaches the engine only
// through the controller. User-interface thread only.
#include <QPointer>
#include <QRect>
#include <QString>
#include <QWidget>
#include <array>
#include <cstdint>
#include <optional>

#include "ui/components/protected_state_source.h"
#include "ui/main_window/history_sidebar.h"
#include "ui/main_window/window_geometry.h"
#include "ui/theme/theme_registry.h"

namespace tellwise {

namespace history {
class HistoryStore;
class LifetimeStats;
}  // namespace history

class AuroraBackground;
class DictationCard;
class DictationController;
class FrameBorderOverlay;
class FrameEdgeHandle;
class SettingsStandInSidebar;
class SidebarResizeHandle;
class WindowFrame;

class TellwiseWindow : public QWidget, public ProtectedStateSource {
    Q_OBJECT

public:
    struct Parts {
        history::HistoryStore& history;
        const history::LifetimeStats* stats = nullptr;  // the footer's totals; none shows zeros
        QString user_name;                              // the profile's name, for the subtitle
        QString window_title = QStringLiteral("Tellwise AI");
        QString model_name;  // the setting whisper_model
        HistorySidebar::Dialogs dialogs;
        // The screen area to size and centre in; absent: the primary screen's.
        std::optional<QRect> available_area;
    };

    explicit TellwiseWindow(Parts parts, QWidget* parent = nullptr);
    ~TellwiseWindow() override;

    // Follows the controller's signals and sends it the card's clicks. The
    // controller must outlive the window or be destroyed first (its
    // connections go with it).
    void attach(DictationController& controller);

    // What the controller's signals drive; also usable without one (gallery).
    void show_state(AppState state);
    void show_status(const QString& status, const QString& sub_status);
    void show_transcript(const QString& text);
    void show_recording_clock(const QString& text);
    void show_progress(const QString& text);
    void show_totals(double total_seconds, std::int64_t total_words);
    AppState state() const { return state_; }

    // Sidebars: instant, widening or narrowing the window on their side.
    void set_history_open(bool open);
    void set_settings_open(bool open);
    bool history_open() const { return sidebars_.history_open; }
    bool settings_open() const { return sidebars_.settings_open; }
    // Within 250..500 / 200..400; the window keeps its width unless the card
    // would get narrower than a window without sidebars.
    void set_history_width(int width, bool apply_sidebar_themes = false);
    void set_settings_width(int width);
    const window_geometry::SidebarState& sidebars() const { return sidebars_; }
    // Places the sidebars, the card, the handles and the overlay.
    void relayout(bool apply_sidebar_themes = false);

    void apply_theme();
    void retranslate();
    // A saved personalisation: the window's title and the font preset of
    // the transcript and every history card. The subtitle keeps its name.
    void apply_personalization(const QString& window_title, const QString& font_preset);

    bool is_protected_state() const override;

    DictationCard* card() const { return card_; }
    HistorySidebar* history_sidebar() const { return history_; }
    SettingsStandInSidebar* settings_sidebar() const { return settings_; }
    AuroraBackground* aurora() const { return aurora_; }
    QWidget* main_container() const { return main_; }
    FrameBorderOverlay* border_overlay() const { return overlay_; }
    WindowFrame* frame() const { return frame_; }
    SidebarResizeHandle* history_resize_handle() const { return history_handle_; }
    SidebarResizeHandle* settings_resize_handle() const { return settings_handle_; }
    // Top, bottom, left, right.
    const std::array<FrameEdgeHandle*, 4>& edge_handles() const { return edges_; }

signals:
    void close_requested();
    void minimise_requested();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void connect_card();
    void connect_sidebars();
    void on_entry_clicked(const HistoryEntry& entry);
    void on_dictation_saved();
    void keep_minimum_width(bool grow_left);

    history::HistoryStore& store_;
    const history::LifetimeStats* stats_;
    QString model_name_;
    QPointer<DictationController> controller_;
    AppState state_ = AppState::IDLE;
    window_geometry::SidebarState sidebars_;
    int history_drag_start_ = 0;
    int settings_drag_start_ = 0;

    QWidget* central_ = nullptr;
    QWidget* main_ = nullptr;
    AuroraBackground* aurora_ = nullptr;
    DictationCard* card_ = nullptr;
    HistorySidebar* history_ = nullptr;
    SettingsStandInSidebar* settings_ = nullptr;
    SidebarResizeHandle* history_handle_ = nullptr;
    SidebarResizeHandle* settings_handle_ = nullptr;
    FrameBorderOverlay* overlay_ = nullptr;
    std::array<FrameEdgeHandle*, 4> edges_{};
    WindowFrame* frame_ = nullptr;
};

}  // namespace tellwise
