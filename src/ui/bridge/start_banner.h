#pragma once
// The start banner the tray and minimal front ends write to standard output.
#include <string>

namespace tellwise {

// The product name in large block letters, the maker's name and the slogan
// "Speak. Type. Done.", as lines ending in a line break.
std::string start_banner();

}  // namespace tellwise
