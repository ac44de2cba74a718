#pragma once
// The card of one history entry in the default skin's history sidebar: a
// quoted preview, the entry's age and word count and, while the pointer is
// over it, buttons to continue the recording into the entry, to leave that
// mode and to delete the entry. It only reports: every signal carries the
// entry, and the window decides what happens.
//
//   auto* card = new HistoryItem(HistoryEntry(record), list);
//   connect(card, &HistoryItem::clicked, window, &Window::on_history_clicked);
//   card->set_search_highlight("meeting");
//
// The window it sits in may offer ProtectedStateSource; while that says audio
// is at stake, the "continue" actions are refused (forbidden cursor, disabled
// button, a disabled warning in the context menu). The card follows the theme
// when the window calls update_theme(). User-interface thread only.
#include <QFrame>
#include <QString>
#include <memory>
#include <optional>
#include <string_view>

#include "ui/components/history_entry.h"

class QLabel;
class QMenu;
class QPushButton;

namespace tellwise {

class HistoryItem : public QFrame {
    Q_OBJECT

public:
    static constexpr int PREVIEW_CHARACTERS = 200;

    explicit HistoryItem(HistoryEntry entry, QWidget* parent = nullptr);

    const HistoryEntry& get_data() const { return entry_; }

    // Marks the card as the entry being continued.
    void set_active(bool active);
    bool is_active() const { return active_; }
    // Restyles for the current theme (and recolours a search highlight).
    Q_INVOKABLE void update_theme();
    // The preset's font (the user's preset when none is given) on the preview.
    void apply_font_preset(std::optional<std::string_view> preset_id = std::nullopt);
    // Highlights every occurrence of `term` in the preview, ignoring case;
    // an empty term shows the plain preview.
    void set_search_highlight(const QString& term);

    // Whether the window this card sits in says audio is at stake.
    bool is_protected() const;
    // The context menu as a right click shows it, built for the current
    // protected state; its action emits resume_clicked.
    std::unique_ptr<QMenu> create_context_menu();

    // The relative age rule: "Just now", "5m ago", "3h ago", "2d ago".
    static QString relative_time(double seconds_ago);

signals:
    void clicked(const tellwise::HistoryEntry& entry);
    void delete_clicked(const tellwise::HistoryEntry& entry);
    void resume_clicked(const tellwise::HistoryEntry& entry);
    void exit_resume_clicked(const tellwise::HistoryEntry& entry);

protected:
    struct Variant {
        int preview_characters;
        bool quoted;
        bool compact;
    };
    HistoryItem(HistoryEntry entry, Variant variant, QWidget* parent);

    void mousePressEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void build_full_layout();
    void build_compact_layout();
    void apply_style();
    void show_preview();
    void fit_preview_height();
    QString time_text() const;

    HistoryEntry entry_;
    Variant variant_;
    bool active_ = false;
    QString search_term_;
    QString preview_;  // the cut text, with "..." when cut, not quoted
    QLabel* preview_label_ = nullptr;
    QLabel* time_label_ = nullptr;
    QLabel* words_label_ = nullptr;
    QPushButton* play_button_ = nullptr;
    QPushButton* stop_button_ = nullptr;
    QPushButton* delete_button_ = nullptr;
};

}  // namespace tellwise
