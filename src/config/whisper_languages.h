#pragma once
// The recognition languages Whisper knows, with what the language chooser
// shows for them: a flag and the language's own name.
//
//   for (auto& [code, text] : tellwise::get_common_languages_for_combo())
//       combo->addItem(QString::fromStdString(text), QString::fromStdString(code));
//   // text is e.g. "🇩🇪 Deutsch"; the empty code means automatic detection
#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tellwise {

struct WhisperLanguage {
    std::string_view code;  // Whisper's own code ("haw", "yue", "jw" included); empty: automatic detection
    std::string_view english_name;
    std::string_view native_name;  // in the language's own script and spelling
    std::string_view flag;         // emoji: a regional-indicator pair, or a tag sequence (Wales)
};

// The automatic-detection row first, then the 100 languages by code.
inline constexpr std::array<WhisperLanguage, 101> WHISPER_LANGUAGES{{
    {"", "Auto-detect", "Auto-detect", "🌐"},
    {"af", "Afrikaans", "Afrikaans", "🇿🇦"},
    {"am", "Amharic", "አማርኛ", "🇪🇹"},
    {"ar", "Arabic", "العربية", "🇸🇦"},
    {"as", "Assamese", "অসমীয়া", "🇮🇳"},
    {"az", "Azerbaijani", "Azərbaycanca", "🇦🇿"},
    {"ba", "Bashkir", "Башҡортса", "🇷🇺"},
    {"be", "Belarusian", "Беларуская", "🇧🇾"},
    {"bg", "Bulgarian", "Български", "🇧🇬"},
    {"bn", "Bengali", "বাংলা", "🇧🇩"},
    {"bo", "Tibetan", "བོད་སྐད་", "🇨🇳"},
    {"br", "Breton", "Brezhoneg", "🇫🇷"},
    {"bs", "Bosnian", "Bosanski", "🇧🇦"},
    {"ca", "Catalan", "Català", "🇪🇸"},
    {"cs", "Czech", "Čeština", "🇨🇿"},
    // The flag of Wales: the black flag, the tag letters "gbwls" and a cancel
    // tag (invisible characters, hence the escapes).
    {"cy", "Welsh", "Cymraeg", "🏴\U000E0067\U000E0062\U000E0077\U000E006C\U000E0073\U000E007F"},
    {"da", "Danish", "Dansk", "🇩🇰"},
    {"de", "German", "Deutsch", "🇩🇪"},
    {"el", "Greek", "Ελληνικά", "🇬🇷"},
    {"en", "English", "English", "🇬🇧"},
    {"es", "Spanish", "Español", "🇪🇸"},
    {"et", "Estonian", "Eesti", "🇪🇪"},
    {"eu", "Basque", "Euskara", "🇪🇸"},
    {"fa", "Persian", "فارسی", "🇮🇷"},
    {"fi", "Finnish", "Suomi", "🇫🇮"},
    {"fo", "Faroese", "Føroyskt", "🇫🇴"},
    {"fr", "French", "Français", "🇫🇷"},
    {"gl", "Galician", "Galego", "🇪🇸"},
    {"gu", "Gujarati", "ગુજરાતી", "🇮🇳"},
    {"ha", "Hausa", "Hausa", "🇳🇬"},
    {"haw", "Hawaiian", "ʻŌlelo Hawaiʻi", "🇺🇸"},
    {"he", "Hebrew", "עברית", "🇮🇱"},
    {"hi", "Hindi", "हिन्दी", "🇮🇳"},
    {"hr", "Croatian", "Hrvatski", "🇭🇷"},
    {"ht", "Haitian Creole", "Kreyòl Ayisyen", "🇭🇹"},
    {"hu", "Hungarian", "Magyar", "🇭🇺"},
    {"hy", "Armenian", "Հայերեն", "🇦🇲"},
    {"id", "Indonesian", "Bahasa Indonesia", "🇮🇩"},
    {"is", "Icelandic", "Íslenska", "🇮🇸"},
    {"it", "Italian", "Italiano", "🇮🇹"},
    {"ja", "Japanese", "日本語", "🇯🇵"},
    {"jw", "Javanese", "Basa Jawa", "🇮🇩"},
    {"ka", "Georgian", "ქართული", "🇬🇪"},
    {"kk", "Kazakh", "Қазақ тілі", "🇰🇿"},
    {"km", "Khmer", "ភាសាខ្មែរ", "🇰🇭"},
    {"kn", "Kannada", "ಕನ್ನಡ", "🇮🇳"},
    {"ko", "Korean", "한국어", "🇰🇷"},
    {"la", "Latin", "Latina", "🇻🇦"},
    {"lb", "Luxembourgish", "Lëtzebuergesch", "🇱🇺"},
    {"ln", "Lingala", "Lingála", "🇨🇩"},
    {"lo", "Lao", "ລາວ", "🇱🇦"},
    {"lt", "Lithuanian", "Lietuvių", "🇱🇹"},
    {"lv", "Latvian", "Latviešu", "🇱🇻"},
    {"mg", "Malagasy", "Malagasy", "🇲🇬"},
    {"mi", "Maori", "Te Reo Māori", "🇳🇿"},
    {"mk", "Macedonian", "Македонски", "🇲🇰"},
    {"ml", "Malayalam", "മലയാളം", "🇮🇳"},
    {"mn", "Mongolian", "Монгол", "🇲🇳"},
    {"mr", "Marathi", "मराठी", "🇮🇳"},
    {"ms", "Malay", "Bahasa Melayu", "🇲🇾"},
    {"mt", "Maltese", "Malti", "🇲🇹"},
    {"my", "Myanmar", "မြန်မာ", "🇲🇲"},
    {"ne", "Nepali", "नेपाली", "🇳🇵"},
    {"nl", "Dutch", "Nederlands", "🇳🇱"},
    {"nn", "Norwegian Nynorsk", "Nynorsk", "🇳🇴"},
    {"no", "Norwegian", "Norsk", "🇳🇴"},
    {"oc", "Occitan", "Occitan", "🇫🇷"},
    {"pa", "Punjabi", "ਪੰਜਾਬੀ", "🇮🇳"},
    {"pl", "Polish", "Polski", "🇵🇱"},
    {"ps", "Pashto", "پښتو", "🇦🇫"},
    {"pt", "Portuguese", "Português", "🇵🇹"},
    {"ro", "Romanian", "Română", "🇷🇴"},
    {"ru", "Russian", "Русский", "🇷🇺"},
    {"sa", "Sanskrit", "संस्कृतम्", "🇮🇳"},
    {"sd", "Sindhi", "سنڌي", "🇵🇰"},
    {"si", "Sinhala", "සිංහල", "🇱🇰"},
    {"sk", "Slovak", "Slovenčina", "🇸🇰"},
    {"sl", "Slovenian", "Slovenščina", "🇸🇮"},
    {"sn", "Shona", "chiShona", "🇿🇼"},
    {"so", "Somali", "Soomaali", "🇸🇴"},
    {"sq", "Albanian", "Shqip", "🇦🇱"},
    {"sr", "Serbian", "Српски", "🇷🇸"},
    {"su", "Sundanese", "Basa Sunda", "🇮🇩"},
    {"sv", "Swedish", "Svenska", "🇸🇪"},
    {"sw", "Swahili", "Kiswahili", "🇰🇪"},
    {"ta", "Tamil", "தமிழ்", "🇮🇳"},
    {"te", "Telugu", "తెలుగు", "🇮🇳"},
    {"tg", "Tajik", "Тоҷикӣ", "🇹🇯"},
    {"th", "Thai", "ไทย", "🇹🇭"},
    {"tk", "Turkmen", "Türkmençe", "🇹🇲"},
    {"tl", "Tagalog", "Tagalog", "🇵🇭"},
    {"tr", "Turkish", "Türkçe", "🇹🇷"},
    {"tt", "Tatar", "Татарча", "🇷🇺"},
    {"uk", "Ukrainian", "Українська", "🇺🇦"},
    {"ur", "Urdu", "اردو", "🇵🇰"},
    {"uz", "Uzbek", "Oʻzbekcha", "🇺🇿"},
    {"vi", "Vietnamese", "Tiếng Việt", "🇻🇳"},
    {"yi", "Yiddish", "ייִדיש", "🇮🇱"},
    {"yo", "Yoruba", "Yorùbá", "🇳🇬"},
    {"yue", "Cantonese", "粵語", "🇭🇰"},
    {"zh", "Chinese", "中文", "🇨🇳"},
}};

// What the chooser lists first, in this order.
inline constexpr std::array<std::string_view, 16> COMMON_LANGUAGES{"",   "en", "de", "es", "fr", "it", "pt", "nl",
                                                                   "pl", "ru", "zh", "ja", "ko", "ar", "hi", "ro"};

// The row for a code, or nullptr.
const WhisperLanguage* find_whisper_language(std::string_view code);

// Flag and native (or English) name joined by a space; an unknown code is
// returned as it is.
std::string get_language_display(std::string_view code, bool show_flag = true, bool show_native = true);

using LanguageChoice = std::pair<std::string, std::string>;  // code, display text

// The common languages in their order, then every other one by English name
// (ignoring case).
std::vector<LanguageChoice> get_common_languages_for_combo();
// Automatic detection first, then every language by English name (ignoring case).
std::vector<LanguageChoice> get_all_languages_for_combo();
// The first code (in table order) whose display text, native name or English
// name is `text`; the empty code (automatic detection) when none is.
std::string get_code_from_display(std::string_view text);

}  // namespace tellwise
