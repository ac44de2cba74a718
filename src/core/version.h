/*
 * Holds the program's name and version as compile-time string constants.
 */
#pragma once

namespace tellwise {

inline constexpr const char* APP_NAME = "Tellwise";
inline constexpr const char* APP_VERSION = "1.2.1";

}  // namespace tellwise
