#pragma once
// tellwise-gallery: every component in every theme and state.
//
//   tellwise-gallery                         a window to look at, with a theme picker
//   tellwise-gallery --screenshots DIR       one PNG per theme and shot, and one
//                                            sheet per theme, then exits
//   tellwise-gallery --screenshots DIR --theme arctic_frost
//
// The screenshots are taken from the X server (what a user would see), so
// they need a display: scripts/screenshots runs it under Xvfb.
namespace tellwise {

int run_gallery(int argc, char** argv);

}  // namespace tellwise
