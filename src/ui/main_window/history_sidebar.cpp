/*
 * Shows the history store as a column of cards with a search field above and a clear button below.
 * The store is the source of truth: deleting and clearing change it first, then refresh() matches
 * the cards to it, and history_changed() goes out last, when the list is already up to date.
 * Typing reaches the cards through a timer and apply_search(). The applied query, the active id
 * and the font preset are kept outside the cards, so replaced cards get them again. Nothing of the
 * store is connected here, so code that changes it elsewhere has to call refresh().
 */
#include "ui/main_window/history_sidebar.h"

#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>
#include <map>

#include "history/history_store.h"
#include "history/history_text.h"
#include "history/stats_text.h"
#include "i18n/translation_keys.h"
#include "i18n/translation_manager.h"
#include "ui/components/history_item.h"
#include "ui/theme/theme_colors.h"
#include "ui/theme/theme_manager.h"
#include "window_geometry.h"

namespace tellwise {
namespace {

QString tr_key(std::string_view key) {
    return QString::fromStdString(t(key));
}

// Gives nothing when the record is no object or its id is missing or not an integer. A card
// without an id cannot be deleted through delete_entry(), and refresh() cannot match it, so it is
// made anew each time.
std::optional<std::int64_t> entry_id(const HistoryEntry& entry) {
    const nlohmann::json& r = entry.record();
    if (!r.is_object()) return std::nullopt;
    auto it = r.find("id");
    if (it == r.end() || !it->is_number_integer()) return std::nullopt;
    return it->get<std::int64_t>();
}

// The clear button's red is the same under every theme.
constexpr const char* CLEAR_BUTTON_STYLE =
    "QPushButton { background: rgba(239, 68, 68, 0.1); border: 1px solid rgba(239, 68, 68, 0.3);"
    " border-radius: 10px; color: #ef4444; font-size: 12px; padding: 10px; margin: 12px; }"
    "QPushButton:hover { background: rgba(239, 68, 68, 0.2); border-color: rgba(239, 68, 68, 0.5); }";

struct SearchColors {
    const char* background;
    const char* border;
    const char* focus;
};

SearchColors search_colors() {
    // Frost is asked first, so it wins should is_dark() hold as well.
    if (ThemeManager::is_frost())
        return {"rgba(255, 255, 255, 0.5)", "rgba(255, 255, 255, 0.3)", "rgba(59, 130, 246, 0.5)"};
    if (ThemeManager::is_dark())
        return {"rgba(255, 255, 255, 0.05)", "rgba(255, 255, 255, 0.1)", "rgba(139, 92, 246, 0.5)"};
    return {"rgba(255, 255, 255, 0.7)", "rgba(0, 0, 0, 0.1)", "rgba(139, 92, 246, 0.5)"};
}

// Fills in only the dialogs the caller left empty, so a test can replace one and keep the others.
// The lambdas hold the bare parent pointer; the constructor passes the sidebar itself and stores
// them in it, so they do not outlive it.
HistorySidebar::Dialogs with_standard_dialogs(HistorySidebar::Dialogs d, QWidget* parent) {
    if (!d.confirm)
        d.confirm = [parent](const QString& title, const QString& text) {
            // No is the default button, so pressing Enter or closing the box keeps the history.
            return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
                   QMessageBox::Yes;
        };
    if (!d.save_file)
        d.save_file = [parent](const QString& title, const QString& proposed, const QString& filters) {
            return QFileDialog::getSaveFileName(parent, title, proposed, filters);
        };
    if (!d.inform)
        d.inform = [parent](const QString& title, const QString& text, bool error) {
            if (error)
                QMessageBox::critical(parent, title, text);
            else
                QMessageBox::information(parent, title, text);
        };
    return d;
}

}  // namespace

HistorySidebar::HistorySidebar(history::HistoryStore& store, Dialogs dialogs, QWidget* parent)
    : ExternalSidebar(QStringLiteral("left"), window_geometry::HISTORY_WIDTH, 300, parent), store_(store) {
    dialogs_ = with_standard_dialogs(std::move(dialogs), this);

    search_ = new QLineEdit(fixed_header());
    search_->setObjectName(QStringLiteral("historySearch"));
    search_->setClearButtonEnabled(true);
    add_fixed_header_widget(search_);
    no_results_ = new QLabel(fixed_header());
    no_results_->setObjectName(QStringLiteral("historyNoResults"));
    no_results_->setTextFormat(Qt::PlainText);
    no_results_->setAlignment(Qt::AlignCenter);
    no_results_->hide();
    add_fixed_header_widget(no_results_);

    list_ = new QWidget(content_widget());
    list_->setObjectName(QStringLiteral("historyList"));
    auto* list_layout = new QVBoxLayout(list_);
    list_layout->setContentsMargins(12, 4, 12, 4);
    list_layout->setSpacing(6);
    list_layout->setAlignment(Qt::AlignTop);
    add_widget(list_);
    add_stretch();
    clear_button_ = new QPushButton(content_widget());
    clear_button_->setObjectName(QStringLiteral("historyClear"));
    clear_button_->setCursor(Qt::PointingHandCursor);
    clear_button_->setStyleSheet(QLatin1String(CLEAR_BUTTON_STYLE));
    connect(clear_button_, &QPushButton::clicked, this, &HistorySidebar::clear_all);
    add_widget(clear_button_);

    search_timer_.setSingleShot(true);
    search_timer_.setInterval(SEARCH_DEBOUNCE_MS);
    connect(&search_timer_, &QTimer::timeout, this, &HistorySidebar::apply_search);
    // Each keystroke restarts the single-shot timer, so the cards are searched once,
    // SEARCH_DEBOUNCE_MS after the last change.
    connect(search_, &QLineEdit::textChanged, this, [this] { search_timer_.start(); });

    // These three use the search field, the label, the button and the list's layout, so they come
    // after all of them are built.
    retranslate();
    apply_theme();
    refresh();
}

HistorySidebar::~HistorySidebar() = default;

// Reads the cards from the layout, in display order and including those a search hides. Cards that
// refresh() took out and left for deletion are still children of list_ but no longer appear here.
std::vector<HistoryItem*> HistorySidebar::items() const {
    std::vector<HistoryItem*> out;
    QLayout* layout = list_->layout();
    for (int i = 0; i < layout->count(); ++i)
        if (auto* card = qobject_cast<HistoryItem*>(layout->itemAt(i)->widget())) out.push_back(card);
    return out;
}

HistoryItem* HistorySidebar::make_card(const HistoryEntry& entry) {
    auto* card = new HistoryItem(entry, list_);
    connect(card, &HistoryItem::clicked, this, &HistorySidebar::entry_clicked);
    // Queued: deleting removes this very card, which must not happen inside
    // its own signal.
    connect(card, &HistoryItem::delete_clicked, this, &HistorySidebar::delete_entry, Qt::QueuedConnection);
    connect(card, &HistoryItem::resume_clicked, this, &HistorySidebar::resume_requested);
    connect(card, &HistoryItem::exit_resume_clicked, this, &HistorySidebar::exit_resume_requested);
    if (!font_preset_.isEmpty())
        card->apply_font_preset(font_preset_.toStdString());
    else
        card->apply_font_preset();
    return card;
}

// Empties the layout, then fills it again in store order, reusing each card whose record is
// unchanged. With cards 1, 2 and 3 and a store holding 4, 3 and an edited 2, card 3 is reused, 2
// is replaced, 4 is made, and 1 stays in the map and is removed at the end.
void HistorySidebar::refresh() {
    auto* layout = static_cast<QVBoxLayout*>(list_->layout());
    // Cards by id; a card is kept only while its record is unchanged.
    std::map<std::int64_t, HistoryItem*> cards;
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (auto* card = qobject_cast<HistoryItem*>(item->widget())) {
            const auto id = entry_id(card->get_data());
            // Only the first card of an id is kept; a second one, or one without an id, could not
            // be matched below and is dropped.
            if (id && !cards.count(*id))
                cards[*id] = card;
            else
                card->deleteLater();
        }
        // takeAt() hands over the layout item, which must be deleted here; the card itself stays a
        // child of list_.
        delete item;
    }
    const bool had_cards = !cards.empty() || !store_.empty();
    for (const history::Record& record : store_.entries()) {
        HistoryEntry entry{nlohmann::json(record)};
        const auto id = history::record_id(record);
        HistoryItem* card = nullptr;
        if (id) {
            auto it = cards.find(*id);
            if (it != cards.end()) {
                if (it->second->get_data() == entry)
                    card = it->second;
                else
                    it->second->deleteLater();
                // Taken out of the map whether reused or replaced, so that what remains after the
                // loop is exactly the cards whose entries are gone.
                cards.erase(it);
            } else if (!applied_query_.isEmpty() && had_cards) {
                // An entry that arrives during a search is shown even if it does not match, so a
                // new dictation does not vanish at once. With "milk" applied, a new "call the
                // bank" stays visible without highlight until the next apply_search().
                shown_regardless_.insert(*id);
            }
        }
        if (!card) {
            card = make_card(entry);
            // A reused card still carries its active mark; a new one for the same entry needs it
            // set again.
            if (id && active_id_ == id) card->set_active(true);
        }
        layout->addWidget(card);
    }
    for (auto& [id, card] : cards) {
        // Gone from the store: hidden now, deleted once control returns to
        // the event loop (the click that removed it may still be on its stack).
        card->hide();
        card->deleteLater();
        shown_regardless_.erase(id);
    }
    // Visibility follows the applied search, new entries aside.
    for (HistoryItem* card : items()) {
        const auto id = entry_id(card->get_data());
        const bool regardless = id && shown_regardless_.count(*id);
        const bool match =
            applied_query_.isEmpty() || regardless ||
            history::contains_ignoring_case(card->get_data().text().toStdString(), applied_query_.toStdString());
        card->setVisible(match);
        card->set_search_highlight(match && !regardless ? applied_query_ : QString());
    }
    update_totals();
    update_no_results();
}

// Blanks around the query are ignored, so a field holding only blanks shows every card. Stopping
// the timer keeps a direct call from being followed by a second, pending run.
void HistorySidebar::apply_search() {
    search_timer_.stop();
    applied_query_ = search_->text().trimmed();
    // A new search treats all entries alike, so the exceptions made for entries that arrived
    // during the previous one end here.
    shown_regardless_.clear();
    const std::string query = applied_query_.toStdString();
    for (HistoryItem* card : items()) {
        const bool match =
            query.empty() || history::contains_ignoring_case(card->get_data().text().toStdString(), query);
        card->setVisible(match);
        card->set_search_highlight(match ? applied_query_ : QString());
    }
    update_no_results();
}

void HistorySidebar::update_no_results() {
    bool any_shown = false;
    // isHidden() tells whether the card itself was hidden. isVisible() would also be false while
    // the sidebar is closed, and the message would then be set wrongly.
    for (HistoryItem* card : items()) any_shown = any_shown || !card->isHidden();
    // An empty history is not a failed search, so it gets no message.
    no_results_->setVisible(!any_shown && !store_.empty() && !applied_query_.isEmpty());
}

void HistorySidebar::update_totals() {
    // Taken from the store, not from the cards, so a search does not change the totals.
    const history::HistoryTotals totals = store_.totals();
    update_stats(QString::fromStdString(history::sidebar_duration_text(totals.duration_seconds)),
                 static_cast<int>(totals.words), static_cast<int>(totals.entries));
}

void HistorySidebar::mark_active(std::optional<std::int64_t> id) {
    active_id_ = id;
    // Without the first test, clearing the mark would activate cards that have no id, since two
    // empty optionals compare equal.
    for (HistoryItem* card : items()) card->set_active(id && entry_id(card->get_data()) == id);
}

bool HistorySidebar::delete_entry(const HistoryEntry& entry) {
    const auto id = entry_id(entry);
    // The card's signal arrives queued, so the entry may already have left the store by now; then
    // nothing is asked or emitted.
    if (!id || !store_.find(*id)) return false;
    if (!dialogs_.confirm(tr_key(keys::DIALOGS_DELETE_TRANSCRIPTION_TITLE),
                          tr_key(keys::DIALOGS_DELETE_TRANSCRIPTION_MESSAGE)))
        return false;
    // The store logs a failed save and keeps the removal in memory; the list
    // shows what the store holds either way.
    store_.remove(*id);
    // Forgotten before refresh(), so the id of a removed entry is not kept as the active one.
    if (active_id_ == id) active_id_.reset();
    refresh();
    emit history_changed();
    return true;
}

// The search text and the applied query stay. Entries added afterwards count as new during that
// search and are shown.
void HistorySidebar::clear_all() {
    store_.clear();
    active_id_.reset();
    shown_regardless_.clear();
    refresh();
    emit history_changed();
}

void HistorySidebar::export_history() {
    // Checked before the file dialog, so the user is not asked for a name when there is nothing to
    // write. export_to() can still report the same outcome, which is handled below.
    if (store_.empty()) {
        dialogs_.inform(QStringLiteral("No History"), QStringLiteral("There is no transcription history to export."),
                        false);
        return;
    }
    const QString path = dialogs_.save_file(QStringLiteral("Export Session History"),
                                            QString::fromStdString(store_.proposed_export_name()),
                                            QStringLiteral("Text Files (*.txt);;Markdown Files (*.md);;All Files (*)"));
    // An empty path means the file dialog was cancelled; this ends quietly.
    if (path.isEmpty()) return;
    const history::ExportResult result = store_.export_to(path.toStdString());
    switch (result.outcome) {
        case history::ExportOutcome::WRITTEN:
            dialogs_.inform(QStringLiteral("Export Complete"),
                            QStringLiteral("History exported successfully!\n\n%1").arg(path), false);
            break;
        case history::ExportOutcome::NOTHING_TO_EXPORT:
            dialogs_.inform(QStringLiteral("No History"),
                            QStringLiteral("There is no transcription history to export."), false);
            break;
        case history::ExportOutcome::FAILED:
            dialogs_.inform(QStringLiteral("Export Failed"),
                            QStringLiteral("Failed to export history:\n%1").arg(QString::fromStdString(result.error)),
                            true);
            break;
    }
}

QString HistorySidebar::search_style() const {
    const ThemeColors c = get_theme_colors();
    const SearchColors s = search_colors();
    // All four values go into one arg() call, which replaces the markers in a single pass; their
    // order must follow %1 to %4: background, border, text, focus border.
    return QStringLiteral(
               "QLineEdit { background: %1; border: 1px solid %2; border-radius: 10px; padding: 8px 12px;"
               " font-size: 12px; margin: 8px 12px; color: %3; }"
               "QLineEdit:focus { border-color: %4; }")
        .arg(QLatin1String(s.background), QLatin1String(s.border), c.qs("TEXT_PRIMARY"), QLatin1String(s.focus));
}

void HistorySidebar::apply_theme() {
    update_theme();
    search_->setStyleSheet(search_style());
    // The placeholder's colour comes from the palette, not the style sheet.
    QPalette p = search_->palette();
    p.setColor(QPalette::PlaceholderText, get_theme_colors().qs("TEXT_DIM"));
    // palette() was copied above, so the changed colour takes effect only when the copy is set
    // back.
    search_->setPalette(p);
    no_results_->setStyleSheet(
        QStringLiteral("color: %1; font-size: 11px; padding: 16px; margin: 0px 12px; background: transparent;")
            .arg(get_theme_colors().qs("TEXT_DIM")));
    for (HistoryItem* card : items()) card->update_theme();
}

void HistorySidebar::retranslate() {
    set_title(QStringLiteral("📜"), tr_key(keys::SIDEBAR_HISTORY));
    search_->setPlaceholderText(tr_key(keys::HISTORY_SEARCH_PLACEHOLDER));
    no_results_->setText(tr_key(keys::HISTORY_NO_RESULTS));
    clear_button_->setText(QStringLiteral("🗑️  ") + tr_key(keys::HISTORY_CLEAR_HISTORY));
}

void HistorySidebar::apply_font_preset(const QString& preset_id) {
    // Remembered for make_card(), so cards made by a later refresh() get the same font as those
    // changed here.
    font_preset_ = preset_id;
    for (HistoryItem* card : items()) card->apply_font_preset(preset_id.toStdString());
    // Redoes the layout now instead of at the next pass of the event loop, since another font can
    // change the cards' heights.
    list_->layout()->activate();
}

}  // namespace tellwise
