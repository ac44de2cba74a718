#pragma once
// The default window's history sidebar: the left ExternalSidebar filled with
// a search field, a no-results line, one HistoryItem card per entry of the
// history (newest on top), a clear button and the totals. It works on the
// window's HistoryStore: deleting, clearing and exporting change or read the
// store here; adding and updating happen elsewhere (the finished dictation),
// after which the window calls refresh().
//
//   HistorySidebar sidebar(store);                    // real dialogs
//   connect(&sidebar, &HistorySidebar::entry_clicked, ...);
//   sidebar.refresh();                                // after the store changed
//
// The question, file and message boxes go through Dialogs, so tests answer
// them without a modal loop. User-interface thread only.
#include <QString>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <vector>

#include "ui/components/external_sidebar.h"
#include "ui/components/history_entry.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace tellwise {

namespace history {
class HistoryStore;
}

class HistoryItem;

class HistorySidebar : public ExternalSidebar {
    Q_OBJECT

public:
    static constexpr int SEARCH_DEBOUNCE_MS = 400;

    struct Dialogs {
        // Yes / No; true for yes.
        std::function<bool(const QString& title, const QString& text)> confirm;
        // The chosen file, empty when cancelled.
        std::function<QString(const QString& title, const QString& proposed, const QString& filters)> save_file;
        // An information box, or a critical one when `error`.
        std::function<void(const QString& title, const QString& text, bool error)> inform;
    };

    // Missing dialogs are the standard Qt boxes.
    explicit HistorySidebar(history::HistoryStore& store, Dialogs dialogs = {}, QWidget* parent = nullptr);
    ~HistorySidebar() override;

    // The cards again from the store: new entries get a card (shown whatever
    // the search says), changed ones a fresh card in their place, removed
    // ones lose theirs; then the totals.
    void refresh();
    // Filters the cards with the search field's text now (what the debounce
    // timer does 400 ms after the last change).
    void apply_search();
    // The entry with this id is shown active, every other inactive; none
    // when absent.
    void mark_active(std::optional<std::int64_t> id);

    // Asks, then removes exactly that entry from the store and its card.
    // False when declined or when no entry has the card's id.
    bool delete_entry(const HistoryEntry& entry);
    // Empties the history (no question, as the button says what it does).
    void clear_all();
    // The whole history into a file the user picks; reports the outcome.
    void export_history();

    void apply_theme();
    void retranslate();
    void apply_font_preset(const QString& preset_id);

    QLineEdit* search_field() const { return search_; }
    QLabel* no_results_label() const { return no_results_; }
    QPushButton* clear_button() const { return clear_button_; }
    const QTimer& search_timer() const { return search_timer_; }
    // The cards top to bottom, hidden ones included.
    std::vector<HistoryItem*> items() const;

signals:
    void entry_clicked(const tellwise::HistoryEntry& entry);
    void resume_requested(const tellwise::HistoryEntry& entry);
    void exit_resume_requested(const tellwise::HistoryEntry& entry);
    // The store was changed here (delete, clear).
    void history_changed();

private:
    HistoryItem* make_card(const HistoryEntry& entry);
    void update_totals();
    void update_no_results();
    QString search_style() const;

    history::HistoryStore& store_;
    Dialogs dialogs_;
    QString applied_query_;
    QString font_preset_;
    std::optional<std::int64_t> active_id_;
    // Entries that arrived while a search was applied: shown regardless.
    std::set<std::int64_t> shown_regardless_;
    QTimer search_timer_;
    QLineEdit* search_ = nullptr;
    QLabel* no_results_ = nullptr;
    QPushButton* clear_button_ = nullptr;
    QWidget* list_ = nullptr;
};

}  // namespace tellwise
