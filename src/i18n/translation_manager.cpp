/*
 * Loads the language catalogues, answers text lookups from them and tells registered owners when
 * the texts change. load_all() fills one map entry per readable catalogue and copies English into
 * fallback_; get() reads both and never changes them. A language can become current only if its
 * catalogue loaded, so loading comes before the saved setting is applied. set_language() and
 * reload_translations() update the state first and then run the callbacks, which can fetch the new
 * texts at once. The free functions at the end forward to one shared manager.
 */
#include "i18n/translation_manager.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <utility>

#include <fmt/format.h>

#include "config/settings_manager.h"
#include "core/logging_config.h"
#include "core/paths.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace tellwise {
namespace {

Logger& log() {
    return get_logger("tellwise.i18n");
}

// Codes must match exactly: "DE" or "de-DE" finds nothing. The result points into the constant
// table, so it stays valid.
const UiLanguage* find_supported(std::string_view code) {
    for (const UiLanguage& l : SUPPORTED_LANGUAGES)
        if (l.code == code) return &l;
    return nullptr;
}

// The string a dotted key reaches, or nullptr when any part is missing or
// the path ends at anything but a string.
const std::string* find_text(const json& catalogue, std::string_view key) {
    const json* node = &catalogue;
    std::size_t start = 0;
    // For "main.tap_to_speak" the first pass has start 0 and dot 4 and enters "main"; the second
    // has start 5 and no further dot, takes the rest and ends the loop.
    while (true) {
        const std::size_t dot = key.find('.', start);
        const std::string_view part =
            key.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        // Stops a key that goes on past a text, such as "main.words.x".
        if (!node->is_object()) return nullptr;
        const auto it = node->find(part);
        if (it == node->end()) return nullptr;
        node = &*it;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    // Points into the catalogue, so it must not be kept across load_all(); get() copies the text
    // at once.
    return node->is_string() ? node->get_ptr<const std::string*>() : nullptr;
}

// "main.tap_to_speak" -> "Tap To Speak".
std::string readable_key(std::string_view key) {
    const std::size_t dot = key.rfind('.');
    std::string text(dot == std::string_view::npos ? key : key.substr(dot + 1));
    bool word_start = true;
    for (char& c : text) {
        if (c == '_') c = ' ';
        if (c == ' ') {
            word_start = true;
            continue;
        }
        // Only ASCII letters change case, so the bytes of other UTF-8 characters pass through
        // untouched.
        if (word_start && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (!word_start && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        word_start = false;
    }
    return text;
}

// Builds dotted paths depth first. An empty object adds nothing, while an array or number counts
// as an end point, so a collected key is not bound to have a text for find_text().
void collect_keys(const json& node, const std::string& path, std::vector<std::string>& out) {
    for (const auto& [name, value] : node.items()) {
        std::string key = path.empty() ? name : path + "." + name;
        if (value.is_object())
            collect_keys(value, key, out);
        else
            out.push_back(std::move(key));
    }
}

}  // namespace

TranslationManager::TranslationManager(fs::path translations_dir) : dir_(std::move(translations_dir)) {
    load_all();
    try {
        // A failure to read the setting is caught below and leaves current_ at English, so it
        // cannot stop the manager from being created.
        const std::string saved = get_settings().ui_language.get();
        if (catalogues_.count(saved)) {
            current_ = saved;
            log().debug(fmt::format("Loaded saved language: {}", saved));
        }
    } catch (const std::exception& e) {
        log().debug(fmt::format("Could not read the saved interface language: {}", e.what()));
    }
}

// Leaves current_ alone. If the current language fails to load this time, get() finds no catalogue
// for it and goes on to English.
void TranslationManager::load_all() {
    catalogues_.clear();
    fallback_ = json::object();
    for (const UiLanguage& lang : SUPPORTED_LANGUAGES) {
        const fs::path file = dir_ / (std::string(lang.code) + ".json");
        std::error_code ec;
        if (!fs::exists(file, ec)) {
            log().warning(fmt::format("Translation file not found: {}", file.string()));
            continue;
        }
        try {
            std::ifstream in(file, std::ios::binary);
            if (!in) throw std::runtime_error("cannot open " + file.string());
            std::ostringstream text;
            // An empty file gives an empty string, which json::parse rejects, so it is logged as a
            // JSON error.
            text << in.rdbuf();
            json catalogue = json::parse(text.str());
            if (!catalogue.is_object()) throw std::runtime_error("the catalogue is not a JSON object");
            // Reached only after parsing and the object check, so a bad file leaves no entry and
            // the other languages still load.
            catalogues_.emplace(std::string(lang.code), std::move(catalogue));
        } catch (const json::parse_error& e) {
            log().error(fmt::format("JSON error in {}.json: {}", lang.code, e.what()));
        } catch (const std::exception& e) {
            log().error(fmt::format("Error loading {}.json: {}", lang.code, e.what()));
        }
    }
    if (const auto en = catalogues_.find(DEFAULT_LANGUAGE); en != catalogues_.end()) fallback_ = en->second;
    if (fallback_.empty()) log().warning("English fallback translation not loaded!");
}

std::string TranslationManager::get(std::string_view key, std::optional<std::string_view> default_text) const {
    // A text that is present but empty counts as found and is returned as it is.
    if (const auto cat = catalogues_.find(current_); cat != catalogues_.end())
        if (const std::string* text = find_text(cat->second, key)) return *text;
    if (const std::string* text = find_text(fallback_, key)) return *text;
    if (default_text) return std::string(*default_text);
    return readable_key(key);
}

bool TranslationManager::set_language(std::string_view code) {
    if (!find_supported(code)) {
        log().warning(fmt::format("Language not supported: {}", code));
        return false;
    }
    if (!catalogues_.count(code)) {
        log().warning(fmt::format("Translation not loaded: {}", code));
        return false;
    }
    if (code != current_) {
        // current_ changes before notify(), so callbacks that call t() already get the new
        // language.
        const std::string old = std::exchange(current_, std::string(code));
        log().info(fmt::format("Language changed: {} -> {}", old, code));
        notify();
    }
    // Also true when the language was already current; no callback runs then.
    return true;
}

std::string TranslationManager::current_language_name() const {
    const UiLanguage* l = find_supported(current_);
    return std::string(l ? l->name : std::string_view(current_));
}

std::string TranslationManager::current_language_native() const {
    const UiLanguage* l = find_supported(current_);
    return std::string(l ? l->native_name : std::string_view(current_));
}

std::string TranslationManager::current_language_flag() const {
    const UiLanguage* l = find_supported(current_);
    return std::string(l ? l->flag : MISSING_FLAG);
}

// The owner pointer is only compared, never followed. To replace an owner's callback, unregister
// it first, since a second registration keeps the old one.
void TranslationManager::register_callback(const void* owner, std::function<void()> callback) {
    if (!callback) return;
    const bool known =
        std::any_of(callbacks_.begin(), callbacks_.end(), [&](const Callback& c) { return c.owner == owner; });
    if (!known) callbacks_.push_back({owner, std::move(callback)});
}

void TranslationManager::unregister_callback(const void* owner) {
    std::erase_if(callbacks_, [&](const Callback& c) { return c.owner == owner; });
}

void TranslationManager::notify() {
    // A callback may register or unregister owners (a widget rebuilt or
    // destroyed by the change), so walk a snapshot and skip owners that left.
    std::vector<const void*> owners;
    // Owners added while callbacks run are not in this list and are first called at the next
    // change.
    for (const Callback& c : callbacks_) owners.push_back(c.owner);
    for (const void* owner : owners) {
        // Searched afresh each time, because a callback that registers or unregisters can move the
        // vector's elements.
        const auto it =
            std::find_if(callbacks_.begin(), callbacks_.end(), [&](const Callback& c) { return c.owner == owner; });
        if (it == callbacks_.end()) continue;
        const std::function<void()> fn = it->fn;  // the entry may go away while it runs
        try {
            fn();
        } catch (const std::exception& e) {
            log().error(fmt::format("Error in language change callback: {}", e.what()));
        } catch (...) {
            log().error("Error in language change callback: unknown exception");
        }
    }
}

std::vector<UiLanguage> TranslationManager::get_available_languages() const {
    std::vector<UiLanguage> out;
    for (const UiLanguage& l : SUPPORTED_LANGUAGES)
        if (catalogues_.count(l.code)) out.push_back(l);
    return out;
}

std::string TranslationManager::get_language_display(std::string_view code) const {
    if (const UiLanguage* l = find_supported(code)) return fmt::format("{} {}", l->flag, l->native_name);
    return fmt::format("{} {}", MISSING_FLAG, code);
}

std::vector<std::string> TranslationManager::get_all_keys(std::string_view prefix) const {
    std::vector<std::string> keys;
    // Walks English only, so a key found just in another catalogue is not listed.
    collect_keys(fallback_, "", keys);
    std::erase_if(keys, [&](const std::string& k) { return !k.starts_with(prefix); });
    std::sort(keys.begin(), keys.end());
    return keys;
}

void TranslationManager::reload_translations() {
    load_all();
    // Runs even though the language is the same, because the texts themselves may have changed.
    notify();
}

TranslationManager& get_translator() {
    // Built once, on the first call from any of the functions below; the language standard makes
    // this initialisation thread-safe. The saved language is read only then.
    static TranslationManager manager(get_translations_path());
    return manager;
}

std::string t(std::string_view key, std::optional<std::string_view> default_text) {
    return get_translator().get(key, default_text);
}

bool set_language(std::string_view code) {
    return get_translator().set_language(code);
}

std::string current_language() {
    return get_translator().current_language();
}

std::vector<UiLanguage> get_available_languages() {
    return get_translator().get_available_languages();
}

}  // namespace tellwise
