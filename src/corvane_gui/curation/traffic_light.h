// The traffic light of the curation and evaluation tables, in one place: the German
// word that report files, tables and filters carry, its English form for an English
// window, and the colour class of the HTML reports. Rows carry the Light itself.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace corvane {

enum class Light { green, yellow, red };

struct LightWords {
    Light light;
    std::string_view german;     // the word stored in rows and report files
    std::string_view english;    // shown instead in an English window
    std::string_view css_class;  // "ok", "warn", "bad"
};

inline constexpr std::array<LightWords, 3> LIGHT_WORDS{{
    {Light::green, "Gruen", "Green", "ok"},
    {Light::yellow, "Gelb", "Yellow", "warn"},
    {Light::red, "Rot", "Red", "bad"},
}};

constexpr const LightWords& light_words(Light light) {
    for (const LightWords& w : LIGHT_WORDS)
        if (w.light == light) return w;
    return LIGHT_WORDS[2];
}

}  // namespace corvane
