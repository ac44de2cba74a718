/*
 * Looks up rows of the language table and turns them into display texts and chooser lists. The
 * list builders filter and sort pointers to rows, then format each through get_language_display;
 * get_code_from_display goes the other way by formatting each row and comparing.
 */
#include "config/whisper_languages.h"

#include <algorithm>

namespace tellwise {
namespace {

std::string lower_ascii(std::string_view s) {
    std::string out(s);
    // Only A to Z change, whatever the locale, so the bytes of non-ASCII characters stay intact.
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Rows sorted by English name, ignoring case; stable, so equal names keep
// table order.
std::vector<const WhisperLanguage*> by_english_name(bool (*keep)(const WhisperLanguage&)) {
    // The table is a constant with static storage, so these pointers stay valid.
    std::vector<const WhisperLanguage*> rows;
    for (const WhisperLanguage& l : WHISPER_LANGUAGES)
        if (keep(l)) rows.push_back(&l);
    std::stable_sort(rows.begin(), rows.end(), [](const WhisperLanguage* a, const WhisperLanguage* b) {
        return lower_ascii(a->english_name) < lower_ascii(b->english_name);
    });
    return rows;
}

bool is_common(std::string_view code) {
    return std::find(COMMON_LANGUAGES.begin(), COMMON_LANGUAGES.end(), code) != COMMON_LANGUAGES.end();
}

}  // namespace

const WhisperLanguage* find_whisper_language(std::string_view code) {
    // The empty code matches the automatic-detection row, so it does not give nullptr.
    for (const WhisperLanguage& l : WHISPER_LANGUAGES)
        if (l.code == code) return &l;
    return nullptr;
}

std::string get_language_display(std::string_view code, bool show_flag, bool show_native) {
    const WhisperLanguage* l = find_whisper_language(code);
    if (!l) return std::string(code);
    std::string text;
    if (show_flag) text = l->flag;
    const std::string_view name = show_native ? l->native_name : l->english_name;
    if (!text.empty() && !name.empty()) text += ' ';
    text += name;
    return text;
}

std::vector<LanguageChoice> get_common_languages_for_combo() {
    std::vector<LanguageChoice> out;
    for (std::string_view code : COMMON_LANGUAGES)
        if (find_whisper_language(code)) out.emplace_back(code, get_language_display(code));
    for (const WhisperLanguage* l : by_english_name([](const WhisperLanguage& l) { return !is_common(l.code); }))
        out.emplace_back(l->code, get_language_display(l->code));
    return out;
}

std::vector<LanguageChoice> get_all_languages_for_combo() {
    std::vector<LanguageChoice> out;
    // Added by hand to stay on top; the filter below leaves the empty code out so that it is not
    // listed twice.
    out.emplace_back("", get_language_display(""));
    for (const WhisperLanguage* l : by_english_name([](const WhisperLanguage& l) { return !l.code.empty(); }))
        out.emplace_back(l->code, get_language_display(l->code));
    return out;
}

std::string get_code_from_display(std::string_view text) {
    // Matching is exact: "Deutsch", "German" and the text with the flag all give "de", while
    // "deutsch" gives the empty code.
    for (const WhisperLanguage& l : WHISPER_LANGUAGES)
        if (get_language_display(l.code) == text || l.native_name == text || l.english_name == text)
            return std::string(l.code);
    return "";
}

}  // namespace tellwise
