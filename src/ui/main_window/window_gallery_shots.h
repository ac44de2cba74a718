#pragma once
// The default window in its states for tellwise-gallery and
// scripts/screenshots: idle, listening with live text, processing, and with
// the history sidebar open. The gallery renders each once per theme.
#include <vector>

#include "ui/components/gallery/gallery_shots.h"

namespace tellwise {

std::vector<GalleryShot> window_gallery_shots();

}  // namespace tellwise
