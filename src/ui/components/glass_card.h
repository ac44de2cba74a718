#pragma once
// The translucent main card: a rounded rectangle whose four corners each have
// their own radius (a window squares the corners that touch an open
// sidebar), a thin border, a soft top highlight and a drop shadow.
//
//   card->set_corner_radius(0, std::nullopt, 0);   // square the left corners
//   card->reset_corner_radius();                   // all four back to 28
//
// User-interface thread only.
#include <QFrame>
#include <optional>

class QLayout;
class QVBoxLayout;

namespace tellwise {

class GlassCard : public QFrame {
    Q_OBJECT

public:
    struct Radii {
        int top_left, top_right, bottom_left, bottom_right;
        bool operator==(const Radii&) const = default;
    };

    explicit GlassCard(QWidget* parent = nullptr);
    ~GlassCard() override;

    // An absent radius keeps its corner. Negative radii count as 0.
    void set_corner_radius(std::optional<int> top_left = std::nullopt, std::optional<int> top_right = std::nullopt,
                           std::optional<int> bottom_left = std::nullopt,
                           std::optional<int> bottom_right = std::nullopt);
    void reset_corner_radius();
    Radii corner_radii() const { return radii_; }

    void add_widget(QWidget* widget, int stretch = 0);
    void add_layout(QLayout* layout);
    void add_stretch(int stretch = 1);
    void set_contents_margins(int left, int top, int right, int bottom);
    void set_spacing(int spacing);
    QVBoxLayout* card_layout() const { return layout_; }

    // Repaint only: the colours are read while painting.
    Q_INVOKABLE void update_theme();

    // Where the top highlight runs, in whole pixels: from half the mean top
    // radius to the width less that much.
    std::pair<int, int> highlight_span() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Radii radii_;
    QVBoxLayout* layout_ = nullptr;
};

}  // namespace tellwise
