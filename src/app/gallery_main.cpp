// tellwise-gallery: built with the app, not installed (see gallery_app.h).
// The widget kit's shots, then the default window's.
#include "ui/components/gallery/gallery_app.h"
#include "ui/components/gallery/gallery_shots.h"
#include "ui/main_window/window_gallery_shots.h"

int main(int argc, char** argv) {
    tellwise::add_gallery_shots(tellwise::window_gallery_shots());
    return tellwise::run_gallery(argc, argv);
}
