// tellwise-gallery: built with the app, not installed (see gallery_app.h).
#include "ui/components/gallery/gallery_app.h"

int main(int argc, char** argv) {
    return tellwise::run_gallery(argc, argv);
}
