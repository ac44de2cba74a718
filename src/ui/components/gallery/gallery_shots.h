#pragma once
// Every component of the widget kit in each state worth looking at, for
// tellwise-gallery and scripts/screenshots. A shot builds its widgets inside a
// GalleryFrame under the current theme; the gallery renders each shot once
// per theme.
#include <QString>
#include <QWidget>
#include <functional>
#include <vector>

#include "ui/components/protected_state_source.h"

namespace tellwise {

// An opaque backdrop in the theme's background colour (translucent widgets
// over an X server without a compositor show black elsewhere), and a window
// whose "recording" state the history cards can ask for.
class GalleryFrame : public QWidget, public ProtectedStateSource {
public:
    explicit GalleryFrame(QWidget* parent = nullptr);
    bool is_protected_state() const override { return protected_; }
    void set_protected_state(bool on) { protected_ = on; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool protected_ = false;
};

struct GalleryShot {
    QString page;   // "orb", "history_item", ...
    QString state;  // "idle", "hovered", ...
    // Fills the frame; `settle` runs once the frame is shown (hover, pressed
    // and animation states need a visible widget).
    std::function<void(GalleryFrame& frame)> build;
    std::function<void(GalleryFrame& frame)> settle;
};

// The kit's own shots, then every shot added by the layers above (the skins'
// windows), in the order they were added.
const std::vector<GalleryShot>& gallery_shots();
// Called by tellwise-gallery's main before run_gallery: the kit cannot know
// the windows built from it.
void add_gallery_shots(std::vector<GalleryShot> shots);

}  // namespace tellwise
