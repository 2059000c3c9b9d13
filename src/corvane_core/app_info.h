/*
 * Gives including code the program's German and English names and version.
 */
#pragma once

namespace corvane {

inline constexpr const char* APP_NAME = "Corvane Suche";
inline constexpr const char* APP_NAME_EN = "Corvane Search";
inline constexpr const char* APP_VERSION = "2026.06.07.1";

}  // namespace corvane
