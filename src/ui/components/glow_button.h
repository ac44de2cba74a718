#pragma once
// A push button that glows in its colour while the pointer is over it.
//
// User-interface thread only.
#include <QColor>
#include <QPushButton>
#include <QString>

namespace tellwise {

class GlowButton : public QPushButton {
    Q_OBJECT

public:
    static constexpr int GLOW_BLUR = 15;

    // `glow_color` in style-sheet form ("#rrggbb" or "rgba(r, g, b, a)").
    explicit GlowButton(const QString& text = QString(), QWidget* parent = nullptr,
                        const QString& glow_color = QStringLiteral("#8b5cf6"));
    GlowButton(const QIcon& icon, const QString& text, QWidget* parent = nullptr,
               const QString& glow_color = QStringLiteral("#8b5cf6"));
    ~GlowButton() override;

    void set_glow_color(const QString& color);
    QColor glow_color() const { return glow_color_; }

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QColor glow_color_;
};

}  // namespace tellwise
