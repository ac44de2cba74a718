/*
 * Builds a header over three label and value rows and keeps them in parallel arrays, so one index
 * names a row, its label and its value. Labels come from the translator, at construction and again
 * through a callback on a language change; values come from the update methods, which overwrite
 * the text. The style sheet reaches the widgets by object name, so update_theme can restyle
 * everything by setting one sheet.
 */
#include "ui/components/stats_section.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "i18n/translation_keys.h"
#include "i18n/translation_manager.h"
#include "ui/theme/theme_manager.h"

namespace tellwise {
namespace {

// The statistics' own colours (frost, dark, light).
struct StatsColors {
    const char* background;
    const char* label;
    const char* value;
    // The middle of the separator line, which fades to transparent at both ends.
    const char* accent;
};

constexpr StatsColors FROST_STATS{"rgba(255, 255, 255, 0.4)", "#94a3b8", "#334155", "#3b82f6"};
constexpr StatsColors DARK_STATS{"rgba(0, 0, 0, 0.3)", "#64748b", "#FFFFFF", "#8B5CF6"};
constexpr StatsColors LIGHT_STATS{"rgba(0, 0, 0, 0.05)", "#64748b", "#0f0f1a", "#8B5CF6"};

// Frost is tested first, so it wins whatever is_dark says.
const StatsColors& current_stats_colors() {
    if (ThemeManager::is_frost()) return FROST_STATS;
    if (ThemeManager::is_dark()) return DARK_STATS;
    return LIGHT_STATS;
}

// In row order: entry i labels rows_[i], so a new order here must be matched in the update
// methods.
constexpr std::string_view ROW_KEYS[3] = {keys::HISTORY_RECORDINGS, keys::HISTORY_TOTAL_WORDS, keys::HISTORY_SESSIONS};

QString tr_key(std::string_view key) {
    return QString::fromStdString(t(key));
}

}  // namespace

StatsSection::StatsSection(QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("statsSection"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 0, 20, 16);
    layout->setSpacing(8);

    separator_ = new QWidget(this);
    separator_->setObjectName(QStringLiteral("statsSeparator"));
    separator_->setAttribute(Qt::WA_StyledBackground, true);
    separator_->setFixedHeight(2);
    layout->addWidget(separator_);
    layout->addSpacing(10);

    header_ = new QLabel(this);
    header_->setObjectName(QStringLiteral("statsHeader"));
    header_->setTextFormat(Qt::PlainText);
    layout->addWidget(header_);

    for (int i = 0; i < 3; ++i) {
        rows_[i] = new QWidget(this);
        auto* row = new QHBoxLayout(rows_[i]);
        row->setContentsMargins(0, 0, 0, 0);
        labels_[i] = new QLabel(rows_[i]);
        labels_[i]->setObjectName(QStringLiteral("statsLabel"));
        labels_[i]->setTextFormat(Qt::PlainText);
        values_[i] = new QLabel(QStringLiteral("0"), rows_[i]);
        values_[i]->setObjectName(QStringLiteral("statsValue"));
        values_[i]->setTextFormat(Qt::PlainText);
        values_[i]->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        row->addWidget(labels_[i]);
        row->addStretch();
        row->addWidget(values_[i]);
        layout->addWidget(rows_[i]);
    }
    rows_[2]->hide();

    // The labels were created empty, so they are filled here rather than left to the callback.
    retranslate();
    update_theme();
    get_translator().register_callback(this, [this] { retranslate(); });
}

// The callback holds a bare this, so it must be gone before the object is.
StatsSection::~StatsSection() {
    get_translator().unregister_callback(this);
}

void StatsSection::retranslate() {
    header_->setText(tr_key(keys::HISTORY_THIS_SESSION));
    for (int i = 0; i < 3; ++i) labels_[i]->setText(tr_key(ROW_KEYS[i]));
}

// Fills the first row, the one labelled HISTORY_RECORDINGS, with the caller's text as it stands.
void StatsSection::update_duration(const QString& text) {
    values_[0]->setText(text);
}

void StatsSection::update_words(int count) {
    values_[1]->setText(QString::number(count));
}

void StatsSection::update_sessions(int count) {
    values_[2]->setText(QString::number(count));
    rows_[2]->show();
}

// The sessions value stays stored in its hidden row; update_sessions replaces it and shows the row
// again.
void StatsSection::show_recordings_mode() {
    labels_[0]->setText(tr_key(keys::HISTORY_RECORDINGS));
    labels_[1]->setText(tr_key(keys::HISTORY_TOTAL_WORDS));
    rows_[2]->hide();
}

// isHidden tells of an explicit hide, so a row counts as shown even before its window is open. The
// row must be 0 to 2, as it indexes the array directly.
bool StatsSection::is_row_shown(int row) const {
    return !rows_[row]->isHidden();
}

void StatsSection::update_theme() {
    const StatsColors& c = current_stats_colors();
    // Filled in one arg call: %1 background, %2 header and labels, %3 values, %4 the separator.
    setStyleSheet(
        QStringLiteral("QFrame#statsSection { background: %1; border: none; border-top: none; }"
                       "QWidget#statsSeparator { background: qlineargradient(x1:0, y1:0, x2:1, y2:0,"
                       " stop:0 transparent, stop:0.3 %4, stop:0.7 %4, stop:1 transparent);"
                       " border: none; border-radius: 1px; }"
                       "QLabel#statsHeader { color: %2; font-size: 9px; font-weight: 600;"
                       " letter-spacing: 1px; background: transparent; }"
                       "QLabel#statsLabel { color: %2; font-size: 12px; background: transparent; }"
                       "QLabel#statsValue { color: %3; font-size: 12px; font-weight: 600;"
                       " font-family: \"Cascadia Code\", \"Consolas\", monospace; background: transparent; }")
            .arg(QLatin1String(c.background), QLatin1String(c.label), QLatin1String(c.value), QLatin1String(c.accent)));
}

}  // namespace tellwise
