#pragma once
// The default window's card: header (name, title, model pill, minimise),
// the record orb with two status lines, the transcript with the recording
// clock and processing progress above it, the lifetime statistics and the
// footer buttons. It shows what it is told and reports clicks; the window
// decides what they mean.
//
//   auto* card = new DictationCard({.user_name = "Ada", .model_name = "base"}, container);
//   connect(card, &DictationCard::orb_clicked, ...);
//   card->show_state(AppState::LISTENING);
//   card->set_transcript(live_text);      // always plain text
//   card->apply_theme();                  // after every theme change
//   card->retranslate(state == AppState::IDLE);
//
// Dictated text is shown as plain text everywhere (the transcript field and
// every label), never as rich text. User-interface thread only.
#include <QString>
#include <cstdint>

#include "ui/components/glass_card.h"
#include "ui/theme/theme_registry.h"

class QLabel;
class QPushButton;
class QTextEdit;
class QWidget;

namespace tellwise {

class MicOrb;

class DictationCard : public GlassCard {
    Q_OBJECT

public:
    struct Setup {
        QString user_name;   // the profile's name; empty for none
        QString model_name;  // the setting whisper_model; "base" when empty
    };

    explicit DictationCard(Setup setup, QWidget* parent = nullptr);
    ~DictationCard() override;

    // "AB'S TELLWISE AI" for "ab", "TELLWISE AI" without a name.
    static QString subtitle_text(const QString& user_name);

    // Every style again from the current theme, the card's own paint included.
    void apply_theme();
    // Texts from the current language; the status lines only when `idle`,
    // since otherwise they show what the dictation is doing.
    void retranslate(bool idle);

    // Orb and which of the clock and progress lines are shown.
    void show_state(AppState state);
    void set_status(const QString& status, const QString& sub_status);
    void set_transcript(const QString& text);
    void set_recording_clock(const QString& text);
    void set_progress(const QString& text);
    void set_session_text(const QString& text);
    void set_totals(double total_seconds, std::int64_t total_words);
    void set_model_text(const QString& text);
    void set_history_checked(bool checked);
    void set_settings_checked(bool checked);

    MicOrb* orb() const { return orb_; }
    QLabel* subtitle_label() const { return subtitle_; }
    QLabel* title_label() const { return title_; }
    QLabel* status_label() const { return status_; }
    QLabel* sub_status_label() const { return sub_status_; }
    QLabel* recording_stats_label() const { return recording_stats_; }
    QLabel* progress_label() const { return progress_; }
    QTextEdit* transcript() const { return transcript_; }
    QLabel* session_label() const { return session_; }
    QLabel* total_time_label() const { return total_time_; }
    QLabel* total_words_label() const { return total_words_; }
    QPushButton* model_pill() const { return model_pill_; }
    QPushButton* minimise_button() const { return minimise_; }
    QPushButton* history_button() const { return history_button_; }
    QPushButton* settings_button() const { return settings_button_; }
    QPushButton* close_button() const { return close_button_; }

signals:
    void orb_clicked();
    void model_pill_clicked();
    void minimise_clicked();
    void history_clicked();
    void settings_clicked();
    void close_clicked();

private:
    QWidget* build_header();
    QWidget* build_stage(const QString& model_name);
    QWidget* build_transcript_area();
    QWidget* build_stats_row();
    QWidget* build_footer();
    QString icon_button_style() const;
    QString model_pill_style() const;

    std::int64_t total_words_value_ = 0;

    QLabel* subtitle_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* model_dot_ = nullptr;
    QPushButton* model_pill_ = nullptr;
    QPushButton* minimise_ = nullptr;
    MicOrb* orb_ = nullptr;
    QLabel* status_ = nullptr;
    QLabel* sub_status_ = nullptr;
    QLabel* recording_stats_ = nullptr;
    QLabel* progress_ = nullptr;
    QTextEdit* transcript_ = nullptr;
    QLabel* session_ = nullptr;
    QLabel* stats_dim_[3] = {};  // separator, prefix, bullet
    QLabel* total_time_ = nullptr;
    QLabel* total_words_ = nullptr;
    QPushButton* history_button_ = nullptr;
    QPushButton* close_button_ = nullptr;
    QPushButton* settings_button_ = nullptr;
};

}  // namespace tellwise
