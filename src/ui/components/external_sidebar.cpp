/*
 * Slides a side panel open and shut by changing the frame's fixed width while the content inside
 * keeps its full width and is clipped. expand() and collapse() flip the open flag, start the width
 * animation and emit toggled; the animation then drives set_sidebar_width(), which resizes the
 * frame and places the inner container again. Cards, section headers, navigation buttons and
 * stretches share one content column, so clearing the history clears the navigation list as well.
 * Theme changes rebuild a single style sheet from the side and the current theme's colours.
 */
#include "ui/components/external_sidebar.h"

#include <QEasingCurve>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMetaObject>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>

#include "ui/components/stats_section.h"
#include "ui/theme/theme_manager.h"

namespace tellwise {
namespace {

// The sidebar's own colours (frost, dark, light) and background gradients.
struct SidebarColors {
    // Title text, and also the text of a navigation item under the pointer.
    const char* title;
    // Section headers and navigation items that are neither hovered nor checked.
    const char* text;
    // Accent: text and edge border of the checked navigation item, and the middle of the header
    // separator.
    const char* active;
    const char* active_bg;
    const char* hover_bg;
};

// The fields are filled by position and share one type, so reordering SidebarColors without
// reordering these tables swaps colours and still compiles.
constexpr SidebarColors FROST_SIDEBAR{"#334155", "#64748b", "#3b82f6", "rgba(59, 130, 246, 0.12)",
                                      "rgba(255, 255, 255, 0.5)"};
constexpr SidebarColors DARK_SIDEBAR{"#FFFFFF", "#8A8D91", "#8B5CF6", "rgba(139, 92, 246, 0.1)",
                                     "rgba(255, 255, 255, 0.05)"};
constexpr SidebarColors LIGHT_SIDEBAR{"#0f0f1a", "#64748B", "#8B5CF6", "rgba(139, 92, 246, 0.1)",
                                      "rgba(0, 0, 0, 0.05)"};

// Only the stop list is kept here; background_gradient() adds the direction. Frost needs one list
// for both sides because its direction is mirrored instead.
constexpr const char* FROST_STOPS = "stop:0 #e0e8f0, stop:0.5 #e8ecf0, stop:1 #f0f4f8";
// Stop 0 lies at the corner where the gradient starts, so the tint fades out by 40% of the way and
// the rest is the plain base colour.
constexpr const char* DARK_LEFT_STOPS = "stop:0 rgba(76, 29, 149, 0.4), stop:0.4 #0A0A0F, stop:1 #0A0A0F";
constexpr const char* DARK_RIGHT_STOPS = "stop:0 rgba(180, 83, 9, 0.3), stop:0.4 #0A0A0F, stop:1 #0A0A0F";
constexpr const char* LIGHT_LEFT_STOPS = "stop:0 #f8f5ff, stop:0.5 #F8FAFC, stop:1 #F8FAFC";
constexpr const char* LIGHT_RIGHT_STOPS = "stop:0 #fff8f0, stop:0.5 #F8FAFC, stop:1 #F8FAFC";

// Frost is tested first and returns early, so is_dark() only chooses between the other two
// palettes. Frost runs from the top-left corner to the bottom-right one on the left panel, and
// from top-right to bottom-left on the right panel, where x1 is 1 and x2 is 0.
QString background_gradient(bool left) {
    if (ThemeManager::is_frost())
        return QStringLiteral("qlineargradient(x1:%1, y1:0, x2:%2, y2:1, %3)")
            .arg(left ? 0 : 1)
            .arg(left ? 1 : 0)
            .arg(QLatin1String(FROST_STOPS));
    const bool dark = ThemeManager::is_dark();
    const char* stops =
        dark ? (left ? DARK_LEFT_STOPS : DARK_RIGHT_STOPS) : (left ? LIGHT_LEFT_STOPS : LIGHT_RIGHT_STOPS);
    // Left runs from the top-left corner, right from the bottom-right one.
    return left ? QStringLiteral("qlineargradient(x1:0, y1:0, x2:1, y2:1, %1)").arg(QLatin1String(stops))
                : QStringLiteral("qlineargradient(x1:1, y1:1, x2:0, y2:0, %1)").arg(QLatin1String(stops));
}

// Tests the themes in the same order as background_gradient(), so text colours and background come
// from the same palette. The reference stays valid because the tables live as long as the program.
const SidebarColors& current_sidebar_colors() {
    if (ThemeManager::is_frost()) return FROST_SIDEBAR;
    if (ThemeManager::is_dark()) return DARK_SIDEBAR;
    return LIGHT_SIDEBAR;
}

}  // namespace

// Any position other than "left" is stored as "right", so later code needs to compare with "left"
// only, and a negative width becomes 0. The panel starts closed: width 0, hidden, with open_
// false.
ExternalSidebar::ExternalSidebar(const QString& position, int width, int /*animation_duration*/, QWidget* parent)
    : QFrame(parent),
      position_(position == QLatin1String("left") ? QStringLiteral("left") : QStringLiteral("right")),
      expanded_width_(std::max(0, width)) {
    const bool left = position_ == QLatin1String("left");
    setObjectName(left ? QStringLiteral("historySidebar") : QStringLiteral("settingsSidebar"));
    setFixedWidth(0);
    setMinimumHeight(580);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    setAttribute(Qt::WA_StyledBackground, true);

    // The inner container is placed by hand rather than by a layout: while
    // the frame is narrower than the content, a box layout would pin the
    // content to the left edge, and the left sidebar's content must stay
    // against the main card (its right edge) as the frame narrows.
    inner_ = new QWidget(this);
    inner_->setObjectName(QStringLiteral("sidebarInner"));
    inner_->setFixedWidth(expanded_width_);
    // Lets eventFilter() see size changes that outside code makes directly on the container, which
    // do not reach the frame's own resizeEvent().
    inner_->installEventFilter(this);

    auto* inner_layout = new QVBoxLayout(inner_);
    inner_layout->setContentsMargins(0, 0, 0, 0);
    inner_layout->setSpacing(0);

    auto* title_bar = new QWidget(inner_);
    title_bar->setObjectName(QStringLiteral("sidebarTitleBar"));
    title_bar->setFixedHeight(56);
    auto* title_layout = new QHBoxLayout(title_bar);
    title_layout->setContentsMargins(20, 16, 12, 16);
    title_icon_ = new QLabel(title_bar);
    title_icon_->setObjectName(QStringLiteral("sidebarTitleIcon"));
    title_icon_->setTextFormat(Qt::PlainText);
    title_ = new QLabel(title_bar);
    title_->setObjectName(QStringLiteral("sidebarTitleLabel"));
    title_->setTextFormat(Qt::PlainText);
    title_layout->addWidget(title_icon_);
    title_layout->addWidget(title_);
    title_layout->addStretch();
    inner_layout->addWidget(title_bar);

    auto* separator = new QWidget(inner_);
    separator->setObjectName(QStringLiteral("headerSeparator"));
    separator->setAttribute(Qt::WA_StyledBackground, true);
    separator->setFixedHeight(2);
    inner_layout->addWidget(separator);

    fixed_header_ = new QWidget(inner_);
    fixed_header_->setObjectName(QStringLiteral("fixedHeaderContent"));
    fixed_header_layout_ = new QVBoxLayout(fixed_header_);
    fixed_header_layout_->setContentsMargins(12, 8, 12, 8);
    fixed_header_layout_->setSpacing(4);
    inner_layout->addWidget(fixed_header_);

    scroll_ = new QScrollArea(inner_);
    scroll_->setObjectName(QStringLiteral("sidebarScrollArea"));
    // The content follows the width of the viewport, so with the horizontal bar switched off only
    // the height scrolls.
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Created without a parent: setWidget() below hands it to the scroll area, which then owns it.
    content_ = new QWidget();
    content_->setObjectName(QStringLiteral("sidebarContent"));
    content_layout_ = new QVBoxLayout(content_);
    content_layout_->setContentsMargins(0, 8, 0, 0);
    content_layout_->setSpacing(0);
    // Keeps a short list packed at the top instead of spread over the height of the viewport.
    content_layout_->setAlignment(Qt::AlignTop);
    scroll_->setWidget(content_);
    // The only entry with a stretch factor: it takes the spare height, which pushes the statistics
    // to the bottom edge.
    inner_layout->addWidget(scroll_, 1);

    stats_ = new StatsSection(inner_);
    inner_layout->addWidget(stats_);

    inner_->hide();

    // The name must match the Q_PROPERTY in the header, as it is looked up at run time. Each
    // animation step writes the property and so runs set_sidebar_width().
    animation_ = new QPropertyAnimation(this, "sidebarWidth", this);
    animation_->setDuration(ANIMATION_MS);
    animation_->setEasingCurve(QEasingCurve::OutCubic);

    // Has to come after the content layout and the statistics exist, since update_theme() uses
    // both.
    update_theme();
    hide();
}

ExternalSidebar::~ExternalSidebar() = default;

// Serves the animation and callers that want to jump to a width at once. It leaves open_ alone, so
// setting a width does not count as opening or closing. With a panel of 240, a width of 100 gives
// a frame of 100 around a container of 240; a width of 300 makes both 300.
void ExternalSidebar::set_sidebar_width(int width) {
    current_width_ = std::max(0, width);
    setFixedWidth(current_width_);
    inner_->setVisible(current_width_ > 0);
    // Never narrower than the open panel, so the content does not reflow on
    // every step; the frame clips what it cannot show.
    inner_->setFixedWidth(std::max(current_width_, expanded_width_));
    // The left panel's position depends on both widths, and the container's has only just been
    // settled, so an earlier placement may be out of date.
    place_inner();
}

// Gives the container the frame's full height and lines it up with the card. With a frame of 100
// and a container of 240, the left panel gets x = 100 - 240 = -140 and shows its rightmost 100
// pixels; the right panel stays at x = 0 and shows its leftmost 100. A new height sends a resize
// event that leads back here through eventFilter(), but the second call sets the same geometry, so
// it ends there.
void ExternalSidebar::place_inner() {
    const int w = inner_->width();
    const int x = position_ == QLatin1String("left") ? width() - w : 0;
    inner_->setGeometry(x, 0, w, height());
}

void ExternalSidebar::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    place_inner();
}

// A window may size the inner container itself (it does when a sidebar is
// dragged wider); it is placed again against the card.
bool ExternalSidebar::eventFilter(QObject* watched, QEvent* event) {
    if (watched == inner_ && event->type() == QEvent::Resize) place_inner();
    return QFrame::eventFilter(watched, event);
}

// Starts from the present width rather than from 0 or the full width, so a panel reversed halfway
// turns round without a jump: collapsing at 100 runs from 100 to 0, still over the full duration.
void ExternalSidebar::animate_to(int width) {
    animation_->stop();
    animation_->setStartValue(current_width_);
    animation_->setEndValue(width);
    animation_->start();
}

// open_ and the signal tell where the panel is heading, not that it has arrived: listeners are
// called while the slide is only starting. A second call while open does nothing and emits
// nothing.
void ExternalSidebar::expand() {
    if (open_) return;
    open_ = true;
    show();
    animate_to(expanded_width_);
    emit toggled(true);
}

// Hiding the content is left to set_sidebar_width(), which does it when the animation reaches 0,
// so the content stays visible during the slide.
void ExternalSidebar::collapse() {
    if (!open_) return;
    open_ = false;
    animate_to(0);
    emit toggled(false);
}

void ExternalSidebar::toggle() {
    if (open_)
        collapse();
    else
        expand();
}

void ExternalSidebar::set_title(const QString& icon, const QString& text) {
    title_icon_->setText(icon);
    title_->setText(text);
}

QLabel* ExternalSidebar::add_section_header(const QString& text) {
    auto* label = new QLabel(text.toUpper(), content_);
    label->setTextFormat(Qt::PlainText);
    // The value is matched by the QLabel[class="sectionHeader"] rule in build_style_sheet(); the
    // two must change together.
    label->setProperty("class", QStringLiteral("sectionHeader"));
    content_layout_->addWidget(label);
    return label;
}

// `active` sets the initial mark of this button only; marks on earlier items stay as they are. The
// button belongs to the content column, so clear_history() deletes it and the returned pointer
// must not be kept past that.
QPushButton* ExternalSidebar::add_nav_item(const QString& icon, const QString& text, const QString& page_key,
                                           std::function<void()> callback, bool active) {
    auto* button = new QPushButton(QStringLiteral("  %1    %2").arg(icon, text), content_);
    button->setCheckable(true);
    button->setChecked(active);
    button->setProperty("class", QStringLiteral("navItem"));
    button->setProperty("page_key", page_key);
    button->setCursor(Qt::PointingHandCursor);
    button->setMinimumHeight(44);
    // The lambda holds its own copy of the callback. Its raw button pointer cannot dangle, because
    // the connection ends when the button is destroyed.
    connect(button, &QPushButton::clicked, this,
            [this, button, callback = std::move(callback)] { on_nav_clicked(button, callback); });
    // Kept as a QPointer, which turns null when the button is deleted elsewhere; the loops over
    // this list skip such entries.
    nav_buttons_.emplace_back(button);
    content_layout_->addWidget(button);
    return button;
}

void ExternalSidebar::on_nav_clicked(QPushButton* button, const std::function<void()>& callback) {
    // A click on the checked item would uncheck it; the current page stays
    // marked instead.
    for (const QPointer<QPushButton>& b : nav_buttons_)
        if (b) b->setChecked(b == button);
    // Runs last, so the callback sees the new marks and may call clear_history() without changing
    // the list under the loop above. An empty callback is allowed and leaves only the change of
    // mark.
    if (callback) callback();
}

std::vector<QPushButton*> ExternalSidebar::nav_items() const {
    std::vector<QPushButton*> out;
    for (const QPointer<QPushButton>& b : nav_buttons_)
        if (b) out.push_back(b);
    return out;
}

void ExternalSidebar::add_stretch() {
    content_layout_->addStretch();
}

void ExternalSidebar::add_widget(QWidget* widget) {
    content_layout_->addWidget(widget);
}

void ExternalSidebar::add_fixed_header_widget(QWidget* widget) {
    fixed_header_layout_->addWidget(widget);
}

// Each call inserts at the very top, above headers and navigation items too: adding A, B and C
// shows C, B, A.
void ExternalSidebar::add_history_item(QWidget* widget) {
    content_layout_->insertWidget(0, widget);
}

// Empties the column from the front; takeAt() returns null once nothing is left, which ends the
// loop.
void ExternalSidebar::clear_history() {
    while (QLayoutItem* item = content_layout_->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            // deleteLater() waits for the event loop, so without hiding, the widget would stay on
            // screen outside the layout until then.
            w->hide();
            w->deleteLater();
        }
        // takeAt() passes ownership of the item to the caller. Deleting it frees the layout entry
        // or stretch, not the widget.
        delete item;
    }
    // Navigation items live in the content column too: they went with it.
    nav_buttons_.clear();
}

void ExternalSidebar::update_stats(const QString& duration, int words, int count) {
    stats_->update_duration(duration);
    stats_->update_words(words);
    stats_->update_sessions(count);
}

QString ExternalSidebar::build_style_sheet() const {
    const bool left = position_ == QLatin1String("left");
    const SidebarColors& c = current_sidebar_colors();
    // The 3px edge border sits on the side towards the main card.
    const QString edge = left ? QStringLiteral("border-right") : QStringLiteral("border-left");
    // All eight values go into one arg() call, so a percent sign inside a value is not taken for a
    // marker; their order must follow the numbers. Items that are not checked carry a transparent
    // 3px border, so the text does not shift when one becomes checked. The checked rule follows
    // the hover rule and wins when both apply. %1 is the object name, so renaming the panel
    // requires building the sheet again.
    return QStringLiteral(
               "QFrame#%1 { background: %2; border: none; border-radius: 0px; }"
               "QWidget#sidebarInner, QWidget#sidebarTitleBar, QScrollArea#sidebarScrollArea,"
               " QWidget#sidebarContent, QWidget#fixedHeaderContent { background: transparent; border: none; }"
               "QWidget#headerSeparator { background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 transparent,"
               " stop:0.3 %5, stop:0.7 %5, stop:1 transparent); border: none; border-radius: 1px; }"
               "QLabel#sidebarTitleIcon { font-size: 18px; background: transparent; }"
               "QLabel#sidebarTitleLabel { color: %3; font-size: 16px; font-weight: 600; padding-left: 10px;"
               " background: transparent; }"
               "QLabel[class=\"sectionHeader\"] { color: %4; font-size: 10px; font-weight: 700;"
               " letter-spacing: 1.5px; padding: 16px 20px 8px 20px; background: transparent; }"
               "QPushButton[class=\"navItem\"] { background: transparent; color: %4; border: none;"
               " %8: 3px solid transparent; font-size: 13px; text-align: left; padding: 12px 20px; }"
               "QPushButton[class=\"navItem\"]:hover { color: %3; background: %7; }"
               "QPushButton[class=\"navItem\"]:checked { color: %5; background: %6; %8: 3px solid %5; }"
               "QScrollBar:vertical { background: transparent; width: 6px; margin: 4px 2px; }"
               "QScrollBar::handle:vertical { background: rgba(128, 128, 128, 0.3); border-radius: 3px;"
               " min-height: 30px; }"
               "QScrollBar::handle:vertical:hover { background: rgba(128, 128, 128, 0.5); }"
               "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0px; background: none; }"
               "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }")
        .arg(objectName(), background_gradient(left), QLatin1String(c.title), QLatin1String(c.text),
             QLatin1String(c.active), QLatin1String(c.active_bg), QLatin1String(c.hover_bg), edge);
}

// Only direct entries of the content column are asked to update themselves; widgets in the fixed
// header are reached through the style sheet alone.
void ExternalSidebar::update_theme() {
    setStyleSheet(build_style_sheet());
    stats_->update_theme();
    for (int i = 0; i < content_layout_->count(); ++i) {
        QWidget* w = content_layout_->itemAt(i)->widget();
        // Stretches have no widget.
        if (!w) continue;
        // Cards opt in by declaring update_theme() as a slot or Q_INVOKABLE.
        if (w->metaObject()->indexOfMethod("update_theme()") >= 0)
            QMetaObject::invokeMethod(w, "update_theme", Qt::DirectConnection);
    }
}

}  // namespace tellwise
