#pragma once
// The user interface's texts in the chosen language.
//
//   using namespace tellwise;
//   label->setText(QString::fromStdString(t(keys::MAIN_TAP_TO_SPEAK)));
//   get_translator().register_callback(this, [this] { retranslate(); });
//   ...
//   get_translator().unregister_callback(this);   // in the destructor
//
// Texts live in one JSON catalogue per language (en.json, de.json, ro.json in
// tellwise/i18n/translations). A dotted key ("main.tap_to_speak") is looked up
// in the current language, then in English, then the caller's default is
// used, and last a readable form of the key ("Tap To Speak"), so a missing
// text never shows as blank.
//
// Threads: created safely from any thread by get_translator(); after that,
// used from the user-interface thread only. Callbacks run on the thread that
// changes the language.
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tellwise {

struct UiLanguage {
    std::string_view code;
    std::string_view name;
    std::string_view flag;
    std::string_view native_name;
};

// The interface languages, in the order the settings list them.
inline constexpr UiLanguage SUPPORTED_LANGUAGES[] = {
    {"en", "English", "🇬🇧", "English"},
    {"de", "German", "🇩🇪", "Deutsch"},
    {"ro", "Romanian", "🇷🇴", "Română"},
};
inline constexpr std::string_view DEFAULT_LANGUAGE = "en";
inline constexpr std::string_view MISSING_FLAG = "🌐";

class TranslationManager {
public:
    // Loads every catalogue from `translations_dir` and starts in the language
    // of the setting ui_language when its catalogue loaded (else English).
    explicit TranslationManager(std::filesystem::path translations_dir);
    TranslationManager(const TranslationManager&) = delete;
    TranslationManager& operator=(const TranslationManager&) = delete;

    // The text for `key`: current language, then English, then
    // `default_text`, then the key's last part made readable.
    std::string get(std::string_view key, std::optional<std::string_view> default_text = std::nullopt) const;

    // Switches to a supported language whose catalogue loaded and, when it
    // differs from the current one, calls every callback. False (and a
    // warning) otherwise. Does not save the choice.
    bool set_language(std::string_view code);
    const std::string& current_language() const { return current_; }
    std::string current_language_name() const;
    std::string current_language_native() const;
    std::string current_language_flag() const;

    // Callbacks are keyed by their owner (usually the widget, `this`): a
    // second registration of the same owner is ignored, and unregistering an
    // owner that is not registered does nothing. An owner unregistered while
    // callbacks run is not called any more. An exception from one callback is
    // logged and the others still run.
    void register_callback(const void* owner, std::function<void()> callback);
    void unregister_callback(const void* owner);

    // The supported languages whose catalogue loaded, in table order.
    std::vector<UiLanguage> get_available_languages() const;
    // "🇩🇪 Deutsch"; "🌐 xx" for an unsupported code.
    std::string get_language_display(std::string_view code) const;
    // Every key of the English catalogue that ends at a non-object value,
    // starting with `prefix`, sorted.
    std::vector<std::string> get_all_keys(std::string_view prefix = "") const;
    // Loads every catalogue again (keeping the current language) and calls
    // the callbacks.
    void reload_translations();

    const std::filesystem::path& translations_dir() const { return dir_; }

private:
    void load_all();
    void notify();

    std::filesystem::path dir_;
    std::string current_{DEFAULT_LANGUAGE};
    std::map<std::string, nlohmann::json, std::less<>> catalogues_;
    nlohmann::json fallback_ = nlohmann::json::object();
    struct Callback {
        const void* owner;
        std::function<void()> fn;
    };
    std::vector<Callback> callbacks_;
};

// The shared manager, created on first use from the resource folder's
// catalogues.
TranslationManager& get_translator();

std::string t(std::string_view key, std::optional<std::string_view> default_text = std::nullopt);
bool set_language(std::string_view code);
std::string current_language();
std::vector<UiLanguage> get_available_languages();

}  // namespace tellwise
