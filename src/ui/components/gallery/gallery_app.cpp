/*
 * Shows the registered gallery shots in a window or saves them as pictures, as the command line
 * decides. A screenshot run sets each theme in turn, builds every shot in a fresh frame, waits
 * until it is on screen, grabs it, and finally joins the theme's pictures into one sheet. The
 * window builds the same shots into a grid and rebuilds them when another theme is picked. In both
 * cases the theme is set before building, and a shot's settle step runs only after its frame has
 * been shown.
 */
#include "ui/components/gallery/gallery_app.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFont>
#include <QGridLayout>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QScrollArea>
#include <QThread>
#include <QVBoxLayout>
#include <QWindow>
#include <cstdio>
#include <memory>

#include "ui/components/gallery/gallery_shots.h"
#include "ui/theme/theme_manager.h"

namespace tellwise {
namespace {

// Keeps the event loop turning for at least `ms` milliseconds, so timers, animations and repaints
// go on. The short sleep keeps the loop from using a whole core, since processEvents() returns as
// soon as nothing is pending.
void pump_events(int ms) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
}

// Waits up to 10 seconds for the window system to expose the window; false means it did not. The
// window handle is checked first because a widget has none until its native window is created.
bool wait_exposed(QWidget& widget) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 10000) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        if (widget.windowHandle() && widget.windowHandle()->isExposed()) return true;
        QThread::msleep(5);
    }
    return false;
}

// Used for labels and file names alike, for example "orb-idle", so page and state together must be
// unique or one picture overwrites another.
QString shot_name(const GalleryShot& shot) {
    return shot.page + "-" + shot.state;
}

// One shot as the X server shows it, under the current theme.
QImage take(const GalleryShot& shot) {
    GalleryFrame frame;
    frame.setWindowTitle("tellwise-gallery: " + shot_name(shot));
    shot.build(frame);
    frame.adjustSize();
    frame.move(40, 40);
    frame.show();
    // A null image is the sign of failure that screenshots() checks for.
    if (!wait_exposed(frame)) return {};
    if (shot.settle) shot.settle(frame);
    // Style sheets, layouts and the first paints settle over a few turns.
    pump_events(250);
    frame.repaint();
    pump_events(50);
    return frame.screen()->grabWindow(frame.winId()).toImage();
}

// The theme's shots side by side with their names, for a look at a glance.
QImage contact_sheet(const std::vector<std::pair<QString, QImage>>& shots) {
    // Every cell is as large as the widest and the tallest picture, so shots of different sizes
    // still line up.
    constexpr int columns = 4, gap = 16, label_height = 22;
    int cell_w = 0, cell_h = 0;
    for (const auto& [name, image] : shots) {
        cell_w = std::max(cell_w, image.width());
        cell_h = std::max(cell_h, image.height());
    }
    // Division rounded up: 11 shots give (11 + 3) / 4 = 3 rows, the last one not full.
    const int rows = (static_cast<int>(shots.size()) + columns - 1) / columns;
    QImage sheet((cell_w + gap) * columns + gap, (cell_h + label_height + gap) * rows + gap, QImage::Format_RGB32);
    sheet.fill(QColor(128, 128, 128));
    QPainter painter(&sheet);
    QFont font = painter.font();
    font.setPixelSize(13);
    painter.setFont(font);
    for (std::size_t i = 0; i < shots.size(); ++i) {
        // Shot 5 goes to column 5 % 4 = 1 and row 5 / 4 = 1.
        const int x = gap + static_cast<int>(i % columns) * (cell_w + gap);
        const int y = gap + static_cast<int>(i / columns) * (cell_h + label_height + gap);
        painter.setPen(Qt::white);
        painter.drawText(QRect(x, y, cell_w, label_height), Qt::AlignLeft | Qt::AlignVCenter, shots[i].first);
        painter.drawImage(x, y + label_height, shots[i].second);
    }
    return sheet;
}

// Returns 0 when every shot was saved, 1 when the directory or a shot failed, and 2 when no theme
// matched. An empty `only_theme` takes them all.
int screenshots(const QString& out_dir, const QString& only_theme) {
    if (!QDir().mkpath(out_dir)) {
        std::fprintf(stderr, "tellwise-gallery: cannot create %s\n", qPrintable(out_dir));
        return 1;
    }
    int written = 0, failed = 0;
    for (const auto& [id, theme] : THEMES()) {
        const QString theme_id = QString::fromStdString(id);
        if (!only_theme.isEmpty() && only_theme != theme_id) continue;
        ThemeManager::set_theme(id);
        std::vector<std::pair<QString, QImage>> taken;
        for (const GalleryShot& shot : gallery_shots()) {
            QImage image = take(shot);
            const QString path = out_dir + "/" + theme_id + "-" + shot_name(shot) + ".png";
            // A failed shot is reported and counted, but the run goes on with the next one.
            if (image.isNull() || !image.save(path)) {
                std::fprintf(stderr, "tellwise-gallery: could not take %s\n", qPrintable(path));
                ++failed;
                continue;
            }
            std::printf("%s\n", qPrintable(path));
            taken.emplace_back(shot_name(shot), std::move(image));
            ++written;
        }
        const QString sheet = out_dir + "/" + theme_id + ".png";
        if (!taken.empty() && contact_sheet(taken).save(sheet)) std::printf("%s\n", qPrintable(sheet));
    }
    // With shots registered, both counts stay 0 only if the filter skipped every theme.
    if (written == 0 && failed == 0) {
        std::fprintf(stderr, "tellwise-gallery: no theme named %s\n", qPrintable(only_theme));
        return 2;
    }
    return failed == 0 ? 0 : 1;
}

// The interactive gallery: the shots of the chosen theme in a scrolling grid.
class GalleryWindow : public QWidget {
public:
    GalleryWindow() {
        setWindowTitle("tellwise-gallery");
        auto* layout = new QVBoxLayout(this);
        picker_ = new QComboBox(this);
        for (const auto& [id, name] : ThemeManager::get_available_themes())
            picker_->addItem(QString::fromStdString(name), QString::fromStdString(id));
        layout->addWidget(picker_);
        scroll_ = new QScrollArea(this);
        scroll_->setWidgetResizable(true);
        layout->addWidget(scroll_, 1);
        // Connected after the picker is filled: adding the first item already changes the current
        // index, which would call rebuild() before the scroll area exists.
        connect(picker_, &QComboBox::currentIndexChanged, this, [this] {
            ThemeManager::set_theme(picker_->currentData().toString().toStdString());
            rebuild();
        });
        rebuild();
        resize(1200, 900);
    }

private:
    // Lays the shots out three across, each taking two grid rows, label above frame: shot 4 is in
    // column 1, rows 2 and 3. Settling waits until the whole grid is shown, because settle steps
    // use widget sizes.
    void rebuild() {
        auto* grid_host = new QWidget;
        auto* grid = new QGridLayout(grid_host);
        int i = 0;
        std::vector<std::pair<GalleryFrame*, const GalleryShot*>> built;
        for (const GalleryShot& shot : gallery_shots()) {
            auto* label = new QLabel(shot_name(shot), grid_host);
            label->setTextFormat(Qt::PlainText);
            auto* frame = new GalleryFrame(grid_host);
            shot.build(*frame);
            grid->addWidget(label, (i / 3) * 2, i % 3);
            grid->addWidget(frame, (i / 3) * 2 + 1, i % 3, Qt::AlignTop | Qt::AlignLeft);
            built.emplace_back(frame, &shot);
            ++i;
        }
        scroll_->setWidget(grid_host);  // deletes the previous grid
        grid_host->show();
        for (auto& [frame, shot] : built)
            if (shot->settle) shot->settle(*frame);
    }

    QComboBox* picker_ = nullptr;
    QScrollArea* scroll_ = nullptr;
};

}  // namespace

int run_gallery(int argc, char** argv) {
    // Created before the options are read: Qt takes its own options out of the list, so the loop
    // below sees only the rest.
    QApplication app(argc, argv);
    QString out_dir, only_theme;
    const QStringList args = QApplication::arguments();
    for (int i = 1; i < args.size(); ++i) {
        // An option at the end with no value after it fails this test and falls through to the
        // usage message.
        if (args[i] == "--screenshots" && i + 1 < args.size()) {
            out_dir = args[++i];
        } else if (args[i] == "--theme" && i + 1 < args.size()) {
            only_theme = args[++i];
        } else {
            std::fprintf(stderr, "usage: tellwise-gallery [--screenshots DIR [--theme ID]]\n");
            return 2;
        }
    }
    if (!out_dir.isEmpty()) return screenshots(out_dir, only_theme);
    // Declared after the application object, so it is destroyed before it, as widgets must be.
    GalleryWindow window;
    window.show();
    return app.exec();
}

}  // namespace tellwise
