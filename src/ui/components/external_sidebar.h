#pragma once
// The themed side panel the default skin attaches outside the main card: a
// title bar, an accent separator, a fixed header that does not scroll, a
// scrolling content column and the statistics at the bottom.
//
//   auto* history = new ExternalSidebar("left", 240);
//   history->set_title("🕘", "History");
//   history->add_fixed_header_widget(search_field);
//   history->add_history_item(card);            // newest on top
//   history->update_stats("3", 120, 2);
//   connect(history, &ExternalSidebar::toggled, ...);
//   history->expand();
//
// update_theme() restyles the panel and then calls update_theme() on every
// widget of the content column whose class declares it as a slot or
// Q_INVOKABLE (found through Qt's meta-object, so cards need no common base).
//
// User-interface thread only.
#include <QFrame>
#include <QPointer>
#include <QPropertyAnimation>
#include <QString>
#include <functional>
#include <vector>

class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;
class QWidget;

namespace tellwise {

class StatsSection;

class ExternalSidebar : public QFrame {
    Q_OBJECT
    Q_PROPERTY(int sidebarWidth READ sidebar_width WRITE set_sidebar_width)

public:
    // The width animation always runs ANIMATION_MS with OutCubic:
    // `animation_duration` is accepted for callers that name one, so every
    // sidebar of the skin opens at the same pace.
    explicit ExternalSidebar(const QString& position = QStringLiteral("right"), int width = 240,
                             int animation_duration = 100, QWidget* parent = nullptr);
    ~ExternalSidebar() override;

    static constexpr int ANIMATION_MS = 100;

    int sidebar_width() const { return current_width_; }
    void set_sidebar_width(int width);

    void expand();
    void collapse();
    void toggle();
    bool is_open() const { return open_; }
    bool is_expanded() const { return open_; }

    const QString& position() const { return position_; }
    int expanded_width() const { return expanded_width_; }

    void set_title(const QString& icon, const QString& text);
    QLabel* add_section_header(const QString& text);
    QPushButton* add_nav_item(const QString& icon, const QString& text, const QString& page_key,
                              std::function<void()> callback = {}, bool active = false);
    void add_stretch();
    void add_widget(QWidget* widget);
    void add_fixed_header_widget(QWidget* widget);

    // Newest first: the widget goes to the top of the content column.
    void add_history_item(QWidget* widget);
    // Removes every item of the content column (cards, headers, stretches);
    // the fixed header and the statistics stay. The widgets are deleted
    // later, so a card may ask for this from its own signal.
    void clear_history();

    StatsSection* get_stats_section() const { return stats_; }
    void update_stats(const QString& duration, int words, int count);

    void update_theme();

    // The parts a window places and sizes itself, and tests look at.
    QWidget* inner_container() const { return inner_; }
    QWidget* fixed_header() const { return fixed_header_; }
    QWidget* content_widget() const { return content_; }
    QVBoxLayout* content_layout() const { return content_layout_; }
    QScrollArea* scroll_area() const { return scroll_; }
    QLabel* title_icon_label() const { return title_icon_; }
    QLabel* title_label() const { return title_; }
    QPropertyAnimation* width_animation() const { return animation_; }
    std::vector<QPushButton*> nav_items() const;

signals:
    void toggled(bool open);

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void place_inner();
    void animate_to(int width);
    void on_nav_clicked(QPushButton* button, const std::function<void()>& callback);
    QString build_style_sheet() const;

    QString position_;
    int expanded_width_;
    int current_width_ = 0;
    bool open_ = false;
    std::vector<QPointer<QPushButton>> nav_buttons_;

    QPropertyAnimation* animation_ = nullptr;
    QWidget* inner_ = nullptr;
    QLabel* title_icon_ = nullptr;
    QLabel* title_ = nullptr;
    QWidget* fixed_header_ = nullptr;
    QVBoxLayout* fixed_header_layout_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QWidget* content_ = nullptr;
    QVBoxLayout* content_layout_ = nullptr;
    StatsSection* stats_ = nullptr;
};

using AnimatedSidebar = ExternalSidebar;

}  // namespace tellwise
