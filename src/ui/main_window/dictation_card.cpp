#include "ui/main_window/dictation_card.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>

#include "history/stats_text.h"
#include "i18n/translation_keys.h"
#include "i18n/translation_manager.h"
#include "ui/components/mic_orb.h"
#include "ui/theme/font_manager.h"
#include "ui/theme/palette.h"
#include "ui/theme/styles.h"
#include "ui/theme/theme_colors.h"
#include "ui/theme/theme_manager.h"

namespace tellwise {
namespace {

// The model status dot is always this green, whatever the theme.
constexpr const char* MODEL_DOT_GREEN = "#22C55E";
constexpr const char* MONO_FAMILIES = "\"Cascadia Code\", \"Fira Code\", \"Consolas\", monospace";

QString tr_key(std::string_view key) {
    return QString::fromStdString(t(key));
}

QLabel* plain_label(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// Background, border and hover background of a button, by theme.
struct ButtonColors {
    const char* background;
    const char* border;
    const char* hover;
};

ButtonColors pill_colors() {
    if (ThemeManager::is_frost()) return {"#e8ecf0", "#ffffff", "#dce0e4"};
    if (ThemeManager::is_dark())
        return {"rgba(255, 255, 255, 0.1)", "rgba(255, 255, 255, 0.2)", "rgba(255, 255, 255, 0.15)"};
    return {"rgba(0, 0, 0, 0.08)", "rgba(0, 0, 0, 0.15)", "rgba(0, 0, 0, 0.12)"};
}

ButtonColors icon_button_colors() {
    if (ThemeManager::is_frost()) return {"#e8ecf0", "#ffffff", "rgba(59, 130, 246, 0.15)"};
    if (ThemeManager::is_dark())
        return {"rgba(255, 255, 255, 0.06)", "rgba(255, 255, 255, 0.1)", "rgba(139, 92, 246, 0.15)"};
    return {"rgba(0, 0, 0, 0.06)", "rgba(0, 0, 0, 0.1)", "rgba(139, 92, 246, 0.12)"};
}

QPushButton* icon_button(const QString& text, QWidget* parent) {
    auto* b = new QPushButton(text, parent);
    b->setFixedSize(32, 32);
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

}  // namespace

DictationCard::DictationCard(Setup setup, QWidget* parent) : GlassCard(parent) {
    setObjectName(QStringLiteral("dictationCard"));
    set_contents_margins(20, 20, 20, 20);
    set_spacing(0);
    add_widget(build_header());
    add_widget(build_stage(setup.model_name.isEmpty() ? QStringLiteral("base") : setup.model_name));
    add_widget(build_transcript_area(), 1);
    add_widget(build_stats_row());
    add_widget(build_footer());
    subtitle_->setText(subtitle_text(setup.user_name));
    retranslate(false);
    apply_theme();
}

DictationCard::~DictationCard() = default;

QString DictationCard::subtitle_text(const QString& user_name) {
    const QString name = user_name.trimmed();
    if (name.isEmpty()) return QStringLiteral("TELLWISE AI");
    return name.toUpper() + QStringLiteral("'S TELLWISE AI");
}

QWidget* DictationCard::build_header() {
    auto* header = new QWidget(this);
    header->setFixedHeight(60 + 20);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 20);
    row->setSpacing(8);

    auto* titles = new QVBoxLayout();
    titles->setSpacing(4);
    subtitle_ = plain_label(QString(), header);
    subtitle_->setObjectName(QStringLiteral("cardSubtitle"));
    title_ = plain_label(QString(), header);
    title_->setObjectName(QStringLiteral("cardTitle"));
    titles->addWidget(subtitle_);
    titles->addWidget(title_);
    row->addLayout(titles);
    row->addStretch();

    model_dot_ = plain_label(QStringLiteral("●"), header);
    model_dot_->setFixedWidth(12);
    row->addWidget(model_dot_);
    model_pill_ = new QPushButton(QStringLiteral("Initializing..."), header);
    model_pill_->setObjectName(QStringLiteral("modelPill"));
    model_pill_->setCursor(Qt::PointingHandCursor);
    connect(model_pill_, &QPushButton::clicked, this, &DictationCard::model_pill_clicked);
    row->addWidget(model_pill_);
    minimise_ = new QPushButton(QStringLiteral("─"), header);
    minimise_->setFixedSize(28, 28);
    minimise_->setCursor(Qt::PointingHandCursor);
    connect(minimise_, &QPushButton::clicked, this, &DictationCard::minimise_clicked);
    row->addWidget(minimise_);
    return header;
}

QWidget* DictationCard::build_stage(const QString& model_name) {
    auto* stage = new QWidget(this);
    auto* column = new QVBoxLayout(stage);
    column->setContentsMargins(0, 12, 0, 12);
    column->setSpacing(14);
    column->setAlignment(Qt::AlignCenter);

    auto* orb_row = new QHBoxLayout();
    orb_ = new MicOrb(stage);
    connect(orb_, &MicOrb::clicked, this, &DictationCard::orb_clicked);
    orb_row->addStretch();
    orb_row->addWidget(orb_);
    orb_row->addStretch();
    column->addLayout(orb_row);

    auto* lines = new QVBoxLayout();
    lines->setSpacing(8);
    status_ = plain_label(QStringLiteral("Loading model..."), stage);
    status_->setObjectName(QStringLiteral("statusLabel"));
    status_->setAlignment(Qt::AlignCenter);
    sub_status_ = plain_label(QStringLiteral("Whisper %1").arg(model_name), stage);
    sub_status_->setObjectName(QStringLiteral("subStatusLabel"));
    sub_status_->setAlignment(Qt::AlignCenter);
    lines->addWidget(status_);
    lines->addWidget(sub_status_);
    column->addLayout(lines);
    return stage;
}

QWidget* DictationCard::build_transcript_area() {
    auto* area = new QWidget(this);
    auto* column = new QVBoxLayout(area);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);

    const QString mono = QStringLiteral(
                             "font-family: %1; font-size: 12px; font-weight: 600;"
                             " padding-left: 4px; background: transparent;")
                             .arg(QLatin1String(MONO_FAMILIES));
    recording_stats_ = plain_label(QString(), area);
    recording_stats_->setObjectName(QStringLiteral("recordingStats"));
    recording_stats_->setStyleSheet(
        QStringLiteral("color: %1; %2 letter-spacing: 0.3px;").arg(QLatin1String(Colors::RECORDING.data()), mono));
    recording_stats_->hide();
    progress_ = plain_label(QString(), area);
    progress_->setObjectName(QStringLiteral("processingProgress"));
    progress_->setStyleSheet(
        QStringLiteral("color: %1; %2 letter-spacing: 0.5px;").arg(QLatin1String(Colors::ACCENT.data()), mono));
    progress_->hide();

    transcript_ = new QTextEdit(area);
    transcript_->setObjectName(QStringLiteral("transcript"));
    // Pasted or dictated markup must stay text the user can read and edit.
    transcript_->setAcceptRichText(false);
    transcript_->setMinimumHeight(80);

    column->addWidget(recording_stats_);
    column->addWidget(progress_);
    column->addWidget(transcript_, 1);
    return area;
}

QWidget* DictationCard::build_stats_row() {
    auto* stats = new QWidget(this);
    auto* row = new QHBoxLayout(stats);
    row->setContentsMargins(0, 0, 0, 8);
    row->setSpacing(8);
    session_ = plain_label(QStringLiteral("0:00 • 0 words"), stats);
    session_->setObjectName(QStringLiteral("sessionLabel"));
    stats_dim_[0] = plain_label(QStringLiteral("|"), stats);
    stats_dim_[1] = plain_label(QStringLiteral("Total:"), stats);
    total_time_ = plain_label(QStringLiteral("0:00"), stats);
    total_time_->setObjectName(QStringLiteral("totalTime"));
    stats_dim_[2] = plain_label(QStringLiteral("•"), stats);
    total_words_ = plain_label(QString(), stats);
    total_words_->setObjectName(QStringLiteral("totalWords"));
    row->addStretch();
    for (QWidget* w : {static_cast<QWidget*>(session_), static_cast<QWidget*>(stats_dim_[0]),
                       static_cast<QWidget*>(stats_dim_[1]), static_cast<QWidget*>(total_time_),
                       static_cast<QWidget*>(stats_dim_[2]), static_cast<QWidget*>(total_words_)})
        row->addWidget(w);
    row->addStretch();
    return stats;
}

QWidget* DictationCard::build_footer() {
    auto* footer = new QWidget(this);
    footer->setFixedHeight(56 + 20);
    auto* row = new QHBoxLayout(footer);
    row->setContentsMargins(0, 20, 0, 0);
    row->setSpacing(12);
    history_button_ = icon_button(QStringLiteral("☰"), footer);
    history_button_->setObjectName(QStringLiteral("historyButton"));
    history_button_->setCheckable(true);
    close_button_ = new QPushButton(footer);
    close_button_->setObjectName(QStringLiteral("closeButton"));
    close_button_->setFixedHeight(32);
    close_button_->setCursor(Qt::PointingHandCursor);
    close_button_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    settings_button_ = icon_button(QStringLiteral("⚙"), footer);
    settings_button_->setObjectName(QStringLiteral("settingsButton"));
    settings_button_->setCheckable(true);
    // The window decides whether a sidebar opens; the buttons show its answer.
    connect(history_button_, &QPushButton::clicked, this, [this] {
        history_button_->setChecked(!history_button_->isChecked());
        emit history_clicked();
    });
    connect(settings_button_, &QPushButton::clicked, this, [this] {
        settings_button_->setChecked(!settings_button_->isChecked());
        emit settings_clicked();
    });
    connect(close_button_, &QPushButton::clicked, this, &DictationCard::close_clicked);
    row->addWidget(history_button_);
    row->addWidget(close_button_, 1);
    row->addWidget(settings_button_);
    return footer;
}

QString DictationCard::model_pill_style() const {
    const ThemeColors c = get_theme_colors();
    const ButtonColors b = pill_colors();
    return QStringLiteral(
               "QPushButton { background: %1; border: 1px solid %2; border-radius: 10px; color: %3;"
               " font-family: \"Segoe UI\"; font-size: 12px; font-weight: 500; padding: 6px 14px; }"
               "QPushButton:hover { background: %4; border-color: %5; }")
        .arg(QLatin1String(b.background), QLatin1String(b.border), c.qs("TEXT_PRIMARY"), QLatin1String(b.hover),
             c.qs("PRIMARY"));
}

QString DictationCard::icon_button_style() const {
    const ThemeColors c = get_theme_colors();
    const ButtonColors b = icon_button_colors();
    return QStringLiteral(
               "QPushButton { background: %1; border: 1px solid %2; border-radius: 10px; color: %3;"
               " font-size: 14px; padding: 0px; }"
               "QPushButton:hover, QPushButton:checked { background: %4; border-color: rgba(139, 92, 246, 0.4);"
               " color: %5; }"
               "QPushButton:pressed { background: rgba(139, 92, 246, 0.25); }")
        .arg(QLatin1String(b.background), QLatin1String(b.border), c.qs("TEXT_SECONDARY"), QLatin1String(b.hover),
             QLatin1String(Colors::ACCENT.data()));
}

void DictationCard::apply_theme() {
    const ThemeColors c = get_theme_colors();
    transcript_->setStyleSheet(get_transcript_style());
    get_font_manager().apply_to_text_edit(transcript_);
    close_button_->setStyleSheet(get_button_secondary_style());
    status_->setStyleSheet(QStringLiteral("color: %1; font-family: \"Segoe UI\"; font-size: 20px; font-weight: 300;"
                                          " background: transparent;")
                               .arg(c.qs("TEXT_PRIMARY")));
    sub_status_->setStyleSheet(
        QStringLiteral("color: %1; font-family: \"Consolas\"; font-size: 12px; background: transparent;")
            .arg(c.qs("TEXT_DIM")));
    model_pill_->setStyleSheet(model_pill_style());
    const QString icons = icon_button_style();
    for (QPushButton* b : {history_button_, settings_button_, minimise_}) b->setStyleSheet(icons);
    model_dot_->setStyleSheet(
        QStringLiteral("color: %1; font-size: 8px; background: transparent;").arg(QLatin1String(MODEL_DOT_GREEN)));
    subtitle_->setStyleSheet(QStringLiteral("color: %1; font-size: 10px; font-weight: bold; letter-spacing: 3px;"
                                            " background: transparent;")
                                 .arg(QLatin1String(Colors::ACCENT.data())));
    title_->setStyleSheet(QStringLiteral("color: %1; font-family: \"Segoe UI\"; font-size: 20px; font-weight: bold;"
                                         " letter-spacing: -0.5px; background: transparent;")
                              .arg(c.qs("TEXT_PRIMARY")));
    const QString mono = QStringLiteral(
                             "font-family: %1; font-size: 11px; letter-spacing: 0.3px;"
                             " background: transparent;")
                             .arg(QLatin1String(MONO_FAMILIES));
    const QString dim = QStringLiteral("color: %1; %2").arg(c.qs("TEXT_DIM"), mono);
    session_->setStyleSheet(dim);
    for (QLabel* l : stats_dim_) l->setStyleSheet(dim);
    const QString total =
        QStringLiteral("color: %1; font-weight: 600; %2").arg(QLatin1String(Colors::ACCENT.data()), mono);
    total_time_->setStyleSheet(total);
    total_words_->setStyleSheet(total);
    update_theme();
}

void DictationCard::retranslate(bool idle) {
    title_->setText(tr_key(keys::MAIN_DICTATION));
    if (idle) set_status(tr_key(keys::MAIN_TAP_TO_SPEAK), tr_key(keys::MAIN_PRESS_HOTKEY));
    close_button_->setText(tr_key(keys::MAIN_CLOSE_APP));
    transcript_->setPlaceholderText(tr_key(keys::MAIN_PLACEHOLDER_TEXT));
    total_words_->setText(QString::fromStdString(history::total_words_text(total_words_value_)));
    history_button_->setToolTip(tr_key(keys::SIDEBAR_HISTORY));
    settings_button_->setToolTip(tr_key(keys::SIDEBAR_SETTINGS));
}

void DictationCard::show_state(AppState state) {
    switch (state) {
        case AppState::IDLE:
            orb_->set_idle();
            recording_stats_->hide();
            progress_->hide();
            break;
        case AppState::LISTENING:
            orb_->set_recording();
            recording_stats_->show();
            break;
        case AppState::PROCESSING:
            orb_->set_processing();
            recording_stats_->hide();
            progress_->show();
            break;
    }
}

void DictationCard::set_status(const QString& status, const QString& sub_status) {
    status_->setText(status);
    sub_status_->setText(sub_status);
}

void DictationCard::set_transcript(const QString& text) {
    // Only the text changes hands: markup in it is shown as typed.
    if (transcript_->toPlainText() != text) transcript_->setPlainText(text);
}

void DictationCard::set_recording_clock(const QString& text) {
    recording_stats_->setText(text);
}

void DictationCard::set_progress(const QString& text) {
    progress_->setText(text);
}

void DictationCard::set_session_text(const QString& text) {
    session_->setText(text);
}

void DictationCard::set_totals(double total_seconds, std::int64_t total_words) {
    total_words_value_ = total_words;
    total_time_->setText(QString::fromStdString(history::total_time_text(total_seconds)));
    total_words_->setText(QString::fromStdString(history::total_words_text(total_words)));
}

void DictationCard::set_model_text(const QString& text) {
    model_pill_->setText(text);
}

void DictationCard::set_history_checked(bool checked) {
    history_button_->setChecked(checked);
}

void DictationCard::set_settings_checked(bool checked) {
    settings_button_->setChecked(checked);
}

}  // namespace tellwise
