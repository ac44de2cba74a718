/*
 * Shows one history entry as a clickable card, either in a full form with buttons that appear on
 * hover or in a compact form without them. The constructor cuts the preview text once, builds one
 * of the two layouts, then fills in text, style and height; later calls redo only the parts they
 * affect. User input leaves the card as signals carrying a copy of the entry. Whether recording
 * may be continued is not stored: the card asks its top-level window on hover, when the menu is
 * built and again when the action is triggered.
 */
#include "ui/components/history_item.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "config/user_profile.h"
#include "i18n/translation_keys.h"
#include "i18n/translation_manager.h"
#include "ui/components/protected_state_source.h"
#include "ui/theme/font_manager.h"
#include "ui/theme/styles.h"
#include "ui/theme/theme_colors.h"
#include "ui/theme/theme_manager.h"

namespace tellwise {

namespace {

// Full cards have exactly this height; compact ones may grow from their minimum up to it.
constexpr int CARD_HEIGHT = 110;
constexpr int COMPACT_MIN_HEIGHT = 40;
constexpr int PREVIEW_MAX_HEIGHT = 72;
constexpr int BUTTON_SIZE = 20;
const QString ELLIPSIS = QStringLiteral("...");

// Card colours per theme and state: background, border, hover background.
struct CardColors {
    const char* background;
    const char* border;
    const char* hover;
};
// In each theme the active and normal sets share one hover background, so a hovered active card
// loses its tint and is told apart by its border alone.
constexpr CardColors FROST_ACTIVE{"rgba(59, 130, 246, 0.15)", "rgba(59, 130, 246, 0.4)", "rgba(255, 255, 255, 0.7)"};
constexpr CardColors FROST_NORMAL{"rgba(255, 255, 255, 0.5)", "transparent", "rgba(255, 255, 255, 0.7)"};
constexpr CardColors DARK_ACTIVE{"rgba(139, 92, 246, 0.12)", "rgba(139, 92, 246, 0.4)", "rgba(255, 255, 255, 0.06)"};
constexpr CardColors DARK_NORMAL{"rgba(255, 255, 255, 0.03)", "rgba(255, 255, 255, 0.08)", "rgba(255, 255, 255, 0.06)"};
constexpr CardColors LIGHT_ACTIVE{"rgba(139, 92, 246, 0.12)", "rgba(139, 92, 246, 0.4)", "rgba(255, 255, 255, 0.9)"};
constexpr CardColors LIGHT_NORMAL{"rgba(255, 255, 255, 0.7)", "rgba(0, 0, 0, 0.08)", "rgba(255, 255, 255, 0.9)"};

const CardColors& card_colors(bool active) {
    if (ThemeManager::is_frost()) return active ? FROST_ACTIVE : FROST_NORMAL;
    if (ThemeManager::is_light()) return active ? LIGHT_ACTIVE : LIGHT_NORMAL;
    return active ? DARK_ACTIVE : DARK_NORMAL;
}

// Search matches are marked in a colour that reads on each theme's cards.
constexpr const char* HIGHLIGHT_LIGHT = "#FFF59D";
constexpr const char* HIGHLIGHT_FROST = "#90CAF9";
constexpr const char* HIGHLIGHT_DARK = "#FFD700";

const char* highlight_colour() {
    if (ThemeManager::is_light()) return HIGHLIGHT_LIGHT;
    if (ThemeManager::is_frost()) return HIGHLIGHT_FROST;
    return HIGHLIGHT_DARK;
}

// The menu keeps one dark look whatever the theme.
constexpr const char* CONTEXT_MENU_STYLE = R"(
QMenu { background-color: #2a2a2a; border: 1px solid #404040; border-radius: 8px; padding: 4px; }
QMenu::item { padding: 8px 16px; color: #e0e0e0; border-radius: 4px; }
QMenu::item:selected { background-color: rgba(139, 92, 246, 0.3); }
QMenu::item:disabled { color: #666666; }
)";

// The first `limit` characters (code points, so an emoji or any other
// character outside the basic plane is never split into half a surrogate
// pair), and "..." when the text goes on.
QString cut_preview(const QString& text, int limit) {
    // `end` counts UTF-16 units while `count` counts characters: with a limit of 2, "a😀b" stops at
    // unit 3 of 4 and becomes "a😀...". A lone surrogate counts as one character.
    qsizetype end = 0;
    for (int count = 0; end < text.size() && count < limit; ++count) {
        const bool pair = text[end].isHighSurrogate() && end + 1 < text.size() && text[end + 1].isLowSurrogate();
        end += pair ? 2 : 1;
    }
    return end < text.size() ? text.left(end) + ELLIPSIS : text;
}

// The matches are found in the raw text and every piece is escaped on its
// own: searching the escaped text would find "quot" inside "&quot;" and cut
// the entity apart. The text itself never becomes markup.
QString highlighted_html(const QString& raw, const QString& term, const char* colour, bool* found) {
    // The marked text is black in every theme, because all three marker colours are light while
    // the card's own text colour changes with the theme.
    const QString open = QStringLiteral(
                             "<span style=\"background-color: %1; color: #000; padding: 1px 3px; "
                             "border-radius: 3px;\">")
                             .arg(QLatin1String(colour));
    QString html;
    qsizetype from = 0;
    *found = false;
    // `term` must not be empty: an empty one matches everywhere without moving `from` on, and the
    // loop would not end. Searching "Foo bar foo" for "foo" marks units 0 to 2 and 8 to 10, each
    // in the spelling of the raw text.
    for (qsizetype at; (at = raw.indexOf(term, from, Qt::CaseInsensitive)) >= 0; from = at + term.size()) {
        *found = true;
        html += raw.mid(from, at - from).toHtmlEscaped();
        html += open + raw.mid(at, term.size()).toHtmlEscaped() + QStringLiteral("</span>");
    }
    // The rest after the last match, or the whole text when there was none; `found` tells the
    // caller which.
    html += raw.mid(from).toHtmlEscaped();
    return html;
}

QPushButton* make_button(const QString& text, const char* name, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QLatin1String(name));
    button->setFixedSize(BUTTON_SIZE, BUTTON_SIZE);
    button->setCursor(Qt::PointingHandCursor);
    // A child hidden explicitly stays hidden when its parent is shown, so the buttons wait for
    // enterEvent.
    button->hide();
    return button;
}

QLabel* make_meta_label(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QStringLiteral("historyMeta"));
    // The time may be a text taken straight from the record, so it must not be read as markup.
    label->setTextFormat(Qt::PlainText);
    // Presses on the label go to the card beneath, which reports them as a click.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

}  // namespace

// Ages are cut down to whole units, never rounded up: 119 seconds give "1m ago", 7199 give "1h
// ago" and 172799 give "1d ago".
QString HistoryItem::relative_time(double seconds_ago) {
    if (!(seconds_ago >= 60)) return QStringLiteral("Just now");  // NaN and the future too
    if (seconds_ago < 3600) return QStringLiteral("%1m ago").arg(static_cast<long long>(seconds_ago / 60));
    if (seconds_ago < 86400) return QStringLiteral("%1h ago").arg(static_cast<long long>(seconds_ago / 3600));
    // Only positive infinity can still be caught here; NaN and negative infinity already left at
    // the first test.
    if (!std::isfinite(seconds_ago)) return QStringLiteral("Just now");
    // As a real: a nonsense stamp far in the past must not overflow a whole number.
    return QStringLiteral("%1d ago").arg(std::floor(seconds_ago / 86400), 0, 'f', 0);
}

HistoryItem::HistoryItem(HistoryEntry entry, QWidget* parent)
    : HistoryItem(std::move(entry), Variant{PREVIEW_CHARACTERS, true, false}, parent) {}

HistoryItem::HistoryItem(HistoryEntry entry, Variant variant, QWidget* parent)
    : QFrame(parent), entry_(std::move(entry)), variant_(variant) {
    setObjectName(QStringLiteral("historyItem"));
    setCursor(Qt::PointingHandCursor);
    // Search marks are later looked for in this cut text, so a match beyond the cut is not shown.
    preview_ = cut_preview(entry_.text(), variant_.preview_characters);

    preview_label_ = new QLabel(this);
    preview_label_->setObjectName(QStringLiteral("historyPreview"));
    preview_label_->setWordWrap(true);
    // From the top: a preview taller than its room shows its beginning.
    preview_label_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    preview_label_->setMaximumHeight(PREVIEW_MAX_HEIGHT);
    // A long unbroken run (a URL, a row of emoji) must not widen the sidebar.
    preview_label_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    preview_label_->setAttribute(Qt::WA_TransparentForMouseEvents);

    if (variant_.compact)
        build_compact_layout();
    else
        build_full_layout();
    show_preview();
    apply_style();
    // Comes after apply_style, so that the line height is measured with the card's style sheet in
    // place.
    fit_preview_height();
}

void HistoryItem::fit_preview_height() {
    // Whole lines only: a room of 72 pixels that ends inside a line shows
    // the tops of its letters under the last full one.
    preview_label_->ensurePolished();
    // At 17 pixels a line, 72 / 17 is 4 lines and the limit becomes 68. A font with lines of 80
    // pixels gives 0 lines, and the outer max then still leaves room for one. The inner max keeps
    // the division from meeting a zero.
    const int line = std::max(1, preview_label_->fontMetrics().lineSpacing());
    preview_label_->setMaximumHeight(std::max(line, PREVIEW_MAX_HEIGHT / line * line));
}

void HistoryItem::build_full_layout() {
    setFixedHeight(CARD_HEIGHT);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(10, 6, 10, 6);
    column->setSpacing(2);
    column->addWidget(preview_label_);

    auto* meta = new QHBoxLayout();
    meta->setSpacing(0);
    // The age is worked out once, while the card is being built; the label does not count on by
    // itself.
    time_label_ = make_meta_label(time_text(), this);
    words_label_ = make_meta_label(QStringLiteral("%1 words").arg(entry_.word_count()), this);
    meta->addWidget(time_label_);
    meta->addStretch();
    meta->addWidget(words_label_);

    play_button_ = make_button(QStringLiteral("▶"), "historyPlayBtn", this);
    stop_button_ = make_button(QStringLiteral("⏹"), "historyStopBtn", this);
    delete_button_ = make_button(QStringLiteral("×"), "historyDeleteBtn", this);
    for (QPushButton* button : {play_button_, stop_button_, delete_button_}) meta->addWidget(button);
    column->addLayout(meta);

    // Each handler passes a copy: a receiver may delete the card meanwhile.
    connect(play_button_, &QPushButton::clicked, this, [this] {
        // Asked again at the click, because protection may begin while the pointer already rests
        // on the card and the button is still enabled.
        if (is_protected()) return;
        const HistoryEntry entry = entry_;
        emit resume_clicked(entry);
    });
    connect(stop_button_, &QPushButton::clicked, this, [this] {
        const HistoryEntry entry = entry_;
        emit exit_resume_clicked(entry);
    });
    connect(delete_button_, &QPushButton::clicked, this, [this] {
        const HistoryEntry entry = entry_;
        emit delete_clicked(entry);
    });
}

// Creates no buttons, which is why enterEvent and leaveEvent test play_button_ before they touch
// any of the three.
void HistoryItem::build_compact_layout() {
    setMinimumHeight(COMPACT_MIN_HEIGHT);
    setMaximumHeight(CARD_HEIGHT);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(10, 8, 10, 8);
    column->setSpacing(2);
    column->addWidget(preview_label_);

    auto* meta = new QHBoxLayout();
    meta->setSpacing(6);
    time_label_ = make_meta_label(time_text(), this);
    QLabel* dot = make_meta_label(QStringLiteral("•"), this);
    words_label_ = make_meta_label(QStringLiteral("%1w").arg(entry_.word_count()), this);
    meta->addWidget(time_label_);
    meta->addWidget(dot);
    meta->addWidget(words_label_);
    meta->addStretch();
    column->addLayout(meta);
}

// The first source that exists wins: the record's own time text, then the timestamp. With neither,
// an age of 0 reads as "Just now".
QString HistoryItem::time_text() const {
    if (const auto ready = entry_.time_text()) return *ready;
    const auto stamp = entry_.timestamp();
    if (!stamp) return relative_time(0);
    if (stamp->is_number()) {
        // Milliseconds become seconds with their fraction, to match the stamp: a stamp of
        // 1700000000 read at 1700000300 is 300 seconds old and gives "5m ago".
        const double now = QDateTime::currentMSecsSinceEpoch() / 1000.0;
        return relative_time(now - stamp->get<double>());
    }
    // Not a number: shown as it is, the way the frost history shows it.
    if (stamp->is_string()) return QString::fromStdString(stamp->get_ref<const std::string&>());
    // Booleans, arrays and objects are shown as their JSON text.
    return QString::fromStdString(stamp->dump());
}

void HistoryItem::set_active(bool active) {
    active_ = active;
    apply_style();
}

void HistoryItem::update_theme() {
    apply_style();
    // The marker colour is written into the preview's HTML, so marked text has to be built again.
    // A plain preview takes its colour from the style sheet and needs nothing more.
    if (!search_term_.isEmpty()) show_preview();
}

namespace {

// The meta colour faded: "continue" refused while audio is at stake must look
// refused, not merely do nothing.
QString disabled_colour(const QString& meta) {
    // The colour's own alpha is dropped, and 0.35 takes its place whatever it was.
    const Rgba c = rgba_to_tuple(meta.toStdString());
    return QStringLiteral("rgba(%1, %2, %3, 0.35)").arg(c.r).arg(c.g).arg(c.b);
}

}  // namespace

void HistoryItem::apply_style() {
    const ThemeColors theme = get_theme_colors();
    const QString text = theme.qs("TEXT_PRIMARY");
    const QString meta = theme.qs("TEXT_SECONDARY");
    const CardColors& card = card_colors(active_);
    // One call to arg fills all six places together, so a value can never be mistaken for a
    // marker. Place 5 serves both the small labels and the button signs. The rules find their
    // widgets by object name, so renaming one there means changing it here too.
    setStyleSheet(
        QStringLiteral(R"(
#historyItem { background-color: %1; border: 1px solid %2; border-radius: 12px; }
#historyItem:hover { background-color: %3; }
#historyPreview { color: %4; background: transparent; }
#historyMeta { color: %5; font-size: 10px; font-family: "Cascadia Code", "Consolas", monospace; background: transparent; }
#historyPlayBtn, #historyStopBtn, #historyDeleteBtn {
    background-color: rgba(255, 255, 255, 0.1); border: 1px solid rgba(255, 255, 255, 0.15);
    border-radius: 6px; color: %5; font-size: 16px; padding: 0px; }
#historyPlayBtn:hover { background-color: rgba(34, 197, 94, 0.2); border-color: rgba(34, 197, 94, 0.4); color: #22c55e; }
#historyStopBtn:hover { background-color: rgba(251, 191, 36, 0.2); border-color: rgba(251, 191, 36, 0.4); color: #fbbf24; }
#historyDeleteBtn:hover { background-color: rgba(239, 68, 68, 0.2); border-color: rgba(239, 68, 68, 0.4); color: #ef4444; }
#historyPlayBtn:disabled { color: %6; border-color: transparent; }
)")
            .arg(QLatin1String(card.background), QLatin1String(card.border), QLatin1String(card.hover), text, meta,
                 disabled_colour(meta)));
}

// The plain form is used both without a search term and when the term is not found, so clearing or
// changing the search also removes old marks.
void HistoryItem::show_preview() {
    const QString quote = variant_.quoted ? QStringLiteral("\"") : QString();
    bool found = false;
    QString html;
    // Only the stored preview is searched; the quotes are added afterwards and can never be
    // marked.
    if (!search_term_.isEmpty()) html = highlighted_html(preview_, search_term_, highlight_colour(), &found);
    if (!found) {
        // Dictated and phone text is never read as markup.
        preview_label_->setTextFormat(Qt::PlainText);
        preview_label_->setText(quote + preview_ + quote);
        return;
    }
    const QString html_quote = variant_.quoted ? QStringLiteral("&quot;") : QString();
    preview_label_->setTextFormat(Qt::RichText);
    // pre-wrap keeps the line breaks and blanks the plain preview shows.
    preview_label_->setText(QStringLiteral("<span style=\"white-space: pre-wrap;\">") + html_quote + html + html_quote +
                            QStringLiteral("</span>"));
}

void HistoryItem::set_search_highlight(const QString& term) {
    search_term_ = term;
    show_preview();
}

// Without a preset id the one from get_font_preset_id is used. A new font brings a new line
// height, so the height limit is worked out again before the layouts are told to measure afresh.
void HistoryItem::apply_font_preset(std::optional<std::string_view> preset_id) {
    const std::string id = preset_id ? std::string(*preset_id) : get_font_preset_id();
    preview_label_->setFont(get_font_manager().get_font_from_preset(id));
    fit_preview_height();
    preview_label_->updateGeometry();
    if (layout()) layout()->invalidate();
    updateGeometry();
}

// The cast goes sideways from the window's widget type to an interface it may also implement. A
// window without that interface counts as not protected. Asking through window() each time also
// gives the right answer after the card has moved to another window.
bool HistoryItem::is_protected() const {
    const auto* source = dynamic_cast<const ProtectedStateSource*>(window());
    return source && source->is_protected_state();
}

std::unique_ptr<QMenu> HistoryItem::create_context_menu() {
    // No parent: the menu belongs to whoever shows it, and a card deleted
    // while the menu is open does not take the menu with it.
    auto menu = std::make_unique<QMenu>();
    menu->setStyleSheet(QLatin1String(CONTEXT_MENU_STYLE));
    // The menu's content is settled here, at building time. In the protected state its single
    // entry is a disabled line giving the reason.
    if (is_protected()) {
        const std::string text = t(keys::HISTORY_RECORDING_IN_PROGRESS, keys::DEFAULT_HISTORY_RECORDING_IN_PROGRESS);
        menu->addAction(QStringLiteral("⚠ ") + QString::fromStdString(text))->setEnabled(false);
    } else {
        const std::string text = t(keys::HISTORY_CONTINUE_RECORDING, keys::DEFAULT_HISTORY_CONTINUE_RECORDING);
        QAction* resume = menu->addAction(QStringLiteral("▶ ") + QString::fromStdString(text));
        // With the card as the connection's context, deleting the card drops the connection, so an
        // entry chosen afterwards does not run this handler on a dead object.
        connect(resume, &QAction::triggered, this, [this] {
            // Recording may have started while the menu was open, so the state is asked once more.
            if (is_protected()) return;
            const HistoryEntry entry = entry_;
            emit resume_clicked(entry);
        });
    }
    return menu;
}

// The button is not looked at, so a press of the right one emits `clicked` too.
void HistoryItem::mousePressEvent(QMouseEvent* event) {
    const HistoryEntry entry = entry_;
    emit clicked(entry);
    QFrame::mousePressEvent(event);
}

void HistoryItem::enterEvent(QEnterEvent* event) {
    // Read once per visit, so the cursor and the play button agree. A change while the pointer
    // stays is not shown here but is caught by the check in the click handler.
    const bool refused = is_protected();
    setCursor(refused ? Qt::ForbiddenCursor : Qt::PointingHandCursor);
    // Built anew on each visit, since leaveEvent deletes it by setting a null effect.
    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setBlurRadius(12);
    shadow->setColor(QColor(0, 0, 0, 35));
    shadow->setOffset(0, 3);
    setGraphicsEffect(shadow);
    if (play_button_) {
        for (QPushButton* button : {play_button_, stop_button_, delete_button_}) button->show();
        play_button_->setEnabled(!refused);
    }
    QFrame::enterEvent(event);
}

void HistoryItem::leaveEvent(QEvent* event) {
    setGraphicsEffect(nullptr);
    setCursor(Qt::PointingHandCursor);
    if (play_button_) {
        for (QPushButton* button : {play_button_, stop_button_, delete_button_}) button->hide();
        // A refusal lasts for one visit only; the next enterEvent decides again.
        play_button_->setEnabled(true);
    }
    QFrame::leaveEvent(event);
}

void HistoryItem::contextMenuEvent(QContextMenuEvent* event) {
    const std::unique_ptr<QMenu> menu = create_context_menu();
    // exec runs an event loop of its own until the menu closes, and the card may be deleted
    // meanwhile. What follows uses only the local menu and the event, and should stay free of
    // members.
    menu->exec(event->globalPos());
    event->accept();
}

}  // namespace tellwise
