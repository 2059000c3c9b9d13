// The traffic light of the curation and evaluation tables, in one place: the German
// word that report files, tables and filters carry, its English form for an English
// window, and the colour class of the HTML reports.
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

// The state of a stored word ("Gruen", "Gelb", "Rot"); none for any other text.
constexpr std::optional<Light> light_from_word(std::string_view german) {
    for (const LightWords& w : LIGHT_WORDS)
        if (w.german == german) return w.light;
    return std::nullopt;
}

// The word to show for a stored word: its English form in an English window; a text
// that is no traffic-light word is shown as it is.
constexpr std::string_view light_text(std::string_view german, bool english) {
    if (!english) return german;
    if (auto light = light_from_word(german)) return light_words(*light).english;
    return german;
}

}  // namespace corvane
