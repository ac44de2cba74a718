/*
 * Gives the dotted key of each interface text a compile-time name, and adds five default texts and
 * one array listing the keys. The part before the dot names an object in a language catalogue, the
 * rest names the text inside it; underscores do not split a key. A name is passed to t(), which
 * tries the current language, English, the default passed along, and last a text built from the
 * key. A new text therefore needs a constant, an entry in ALL_TRANSLATION_KEYS with its size
 * raised, and a value in the catalogues.
 */
#pragma once
// Every key the user interface looks texts up by. Code uses these names
// instead of spelling keys out, so a typo is a compile error; the catalogue
// tests check that en.json, de.json and ro.json hold exactly these keys.
//
//   label->setText(QString::fromStdString(tellwise::t(tellwise::keys::MAIN_TAP_TO_SPEAK)));
//   status->setText(QString::fromStdString(
//       tellwise::t(tellwise::keys::STATUS_RESUMING, tellwise::keys::DEFAULT_STATUS_RESUMING)));
#include <array>
#include <string_view>

namespace tellwise::keys {

// dialogs
inline constexpr std::string_view DIALOGS_DELETE_TRANSCRIPTION_MESSAGE = "dialogs.delete_transcription_message";
// A constant's name is its key in capitals with the dot turned into an underscore. Group names
// hold no underscore, so the first one in the name stands for the dot.
inline constexpr std::string_view DIALOGS_DELETE_TRANSCRIPTION_TITLE = "dialogs.delete_transcription_title";

// feedback
inline constexpr std::string_view FEEDBACK_BUG = "feedback.bug";
inline constexpr std::string_view FEEDBACK_FOOTER = "feedback.footer";
inline constexpr std::string_view FEEDBACK_HI = "feedback.hi";
inline constexpr std::string_view FEEDBACK_IDEA = "feedback.idea";
inline constexpr std::string_view FEEDBACK_PLACEHOLDER = "feedback.placeholder";
inline constexpr std::string_view FEEDBACK_SEND = "feedback.send";
// A key of its own beside feedback.send, not nested in it. With no catalogue text and no default,
// the two would show as "Send Another" and "Send".
inline constexpr std::string_view FEEDBACK_SEND_ANOTHER = "feedback.send_another";
inline constexpr std::string_view FEEDBACK_SENT = "feedback.sent";
inline constexpr std::string_view FEEDBACK_THANKS = "feedback.thanks";

// help
inline constexpr std::string_view HELP_AI_MODELS = "help.ai_models";
inline constexpr std::string_view HELP_GETTING_STARTED = "help.getting_started";
// The numbered keys sit beside help.getting_started, not below it. A JSON value cannot be both a
// text and an object, so a key such as "help.getting_started.1" could not exist together with that
// text.
inline constexpr std::string_view HELP_GETTING_STARTED_1 = "help.getting_started_1";
inline constexpr std::string_view HELP_GETTING_STARTED_2 = "help.getting_started_2";
inline constexpr std::string_view HELP_GETTING_STARTED_3 = "help.getting_started_3";
inline constexpr std::string_view HELP_KEYBOARD_SHORTCUTS = "help.keyboard_shortcuts";
inline constexpr std::string_view HELP_MODEL_BASE = "help.model_base";
inline constexpr std::string_view HELP_MODEL_OTHER = "help.model_other";
inline constexpr std::string_view HELP_MODEL_TINY = "help.model_tiny";
inline constexpr std::string_view HELP_SHORTCUT_CANCEL = "help.shortcut_cancel";
inline constexpr std::string_view HELP_SHORTCUT_COPY = "help.shortcut_copy";
inline constexpr std::string_view HELP_SHORTCUT_RECORD = "help.shortcut_record";
inline constexpr std::string_view HELP_TIP_1 = "help.tip_1";
inline constexpr std::string_view HELP_TIP_2 = "help.tip_2";
inline constexpr std::string_view HELP_TIP_3 = "help.tip_3";
// Prefixes are compared as plain characters, so get_all_keys("help.tip") returns this key along
// with the three tips, while "help.tip_" leaves it out. '_' comes before 's' in byte order, so
// this key sorts after help.tip_3.
inline constexpr std::string_view HELP_TIPS_TITLE = "help.tips_title";
inline constexpr std::string_view HELP_TROUBLE_1 = "help.trouble_1";
inline constexpr std::string_view HELP_TROUBLE_2 = "help.trouble_2";
inline constexpr std::string_view HELP_TROUBLE_3 = "help.trouble_3";
inline constexpr std::string_view HELP_TROUBLESHOOTING = "help.troubleshooting";

// history
inline constexpr std::string_view HISTORY_CLEAR_HISTORY = "history.clear_history";
inline constexpr std::string_view HISTORY_CONTINUE_RECORDING = "history.continue_recording";
inline constexpr std::string_view HISTORY_NO_RESULTS = "history.no_results";
// Ends in the same part as WARNINGS_RECORDING_IN_PROGRESS, so the text built from either key would
// be "Recording In Progress". Their separate defaults below keep the two distinct when the
// catalogues have no text.
inline constexpr std::string_view HISTORY_RECORDING_IN_PROGRESS = "history.recording_in_progress";
inline constexpr std::string_view HISTORY_RECORDINGS = "history.recordings";
inline constexpr std::string_view HISTORY_SEARCH_PLACEHOLDER = "history.search_placeholder";
// Independent of settings.sessions although both end in "sessions": each has its own catalogue
// entry, so changing one wording leaves the other alone.
inline constexpr std::string_view HISTORY_SESSIONS = "history.sessions";
inline constexpr std::string_view HISTORY_THIS_SESSION = "history.this_session";
inline constexpr std::string_view HISTORY_TOTAL_WORDS = "history.total_words";

// hotkeys
inline constexpr std::string_view HOTKEYS_CANCEL = "hotkeys.cancel";
inline constexpr std::string_view HOTKEYS_COPY_LAST = "hotkeys.copy_last";
inline constexpr std::string_view HOTKEYS_GLOBAL_NOTE = "hotkeys.global_note";
inline constexpr std::string_view HOTKEYS_RECORD_STOP = "hotkeys.record_stop";

// main
inline constexpr std::string_view MAIN_CLOSE_APP = "main.close_app";
inline constexpr std::string_view MAIN_DICTATION = "main.dictation";
inline constexpr std::string_view MAIN_PLACEHOLDER_TEXT = "main.placeholder_text";
inline constexpr std::string_view MAIN_PRESS_HOTKEY = "main.press_hotkey";
inline constexpr std::string_view MAIN_RECORDED = "main.recorded";
// Found in two steps: the object "main" at the top of the catalogue, then the text "tap_to_speak"
// inside it.
inline constexpr std::string_view MAIN_TAP_TO_SPEAK = "main.tap_to_speak";
inline constexpr std::string_view MAIN_WORDS = "main.words";

// settings
inline constexpr std::string_view SETTINGS_AI_MODEL = "settings.ai_model";
// A text built from the key cannot restore abbreviations: this one would read "Ai Punctuation",
// and settings.help_faq would read "Help Faq".
inline constexpr std::string_view SETTINGS_AI_PUNCTUATION = "settings.ai_punctuation";
inline constexpr std::string_view SETTINGS_APPEARANCE = "settings.appearance";
inline constexpr std::string_view SETTINGS_AUTO_COPY = "settings.auto_copy";
inline constexpr std::string_view SETTINGS_CHANGE_FONT = "settings.change_font";
inline constexpr std::string_view SETTINGS_CURRENT = "settings.current";
inline constexpr std::string_view SETTINGS_EXPORT_HISTORY = "settings.export_history";
inline constexpr std::string_view SETTINGS_FEEDBACK = "settings.feedback";
inline constexpr std::string_view SETTINGS_FONT = "settings.font";
inline constexpr std::string_view SETTINGS_HELP_FAQ = "settings.help_faq";
// A text inside the settings object, while the hotkeys group above is an object at the top of the
// catalogue. Lookups start at the top, so the shared word does not clash; settings.feedback and
// the feedback group are related in the same way.
inline constexpr std::string_view SETTINGS_HOTKEYS = "settings.hotkeys";
inline constexpr std::string_view SETTINGS_LANGUAGE = "settings.language";
inline constexpr std::string_view SETTINGS_MOBILE_SYNC = "settings.mobile_sync";
inline constexpr std::string_view SETTINGS_OPEN_DATA_FOLDER = "settings.open_data_folder";
inline constexpr std::string_view SETTINGS_RECORDING = "settings.recording";
inline constexpr std::string_view SETTINGS_SESSIONS = "settings.sessions";
inline constexpr std::string_view SETTINGS_SOUND_EFFECTS = "settings.sound_effects";
inline constexpr std::string_view SETTINGS_SPEECH_LANGUAGE = "settings.speech_language";
inline constexpr std::string_view SETTINGS_SYNC_ENABLE = "settings.sync_enable";
inline constexpr std::string_view SETTINGS_SYNC_INFO = "settings.sync_info";
// The prefix "settings.sync_status_" selects this key and the next two. The shorter
// "settings.sync" also takes in sync_enable and sync_info, but not settings.mobile_sync, since
// only the start of a key is compared.
inline constexpr std::string_view SETTINGS_SYNC_STATUS_OFF = "settings.sync_status_off";
inline constexpr std::string_view SETTINGS_SYNC_STATUS_ON = "settings.sync_status_on";
inline constexpr std::string_view SETTINGS_SYNC_STATUS_STARTING = "settings.sync_status_starting";
inline constexpr std::string_view SETTINGS_THEME = "settings.theme";

// sidebar
inline constexpr std::string_view SIDEBAR_HISTORY = "sidebar.history";
inline constexpr std::string_view SIDEBAR_SETTINGS = "sidebar.settings";

// status
inline constexpr std::string_view STATUS_LISTENING = "status.listening";
inline constexpr std::string_view STATUS_PROCESSING = "status.processing";
// The only one of the three status keys with a default below. Without catalogue texts the others
// would show as "Listening" and "Processing".
inline constexpr std::string_view STATUS_RESUMING = "status.resuming";

// warnings
inline constexpr std::string_view WARNINGS_PROCESSING_IN_PROGRESS = "warnings.processing_in_progress";
inline constexpr std::string_view WARNINGS_RECORDING_IN_PROGRESS = "warnings.recording_in_progress";
// The texts the five lookups that carry their own default pass with them.
inline constexpr std::string_view DEFAULT_HISTORY_CONTINUE_RECORDING = "Continue Recording";
// A default is used only when neither the current language nor English has the text, so editing it
// changes nothing on screen while the English catalogue holds the key.
inline constexpr std::string_view DEFAULT_HISTORY_RECORDING_IN_PROGRESS = "Recording in progress...";
inline constexpr std::string_view DEFAULT_STATUS_RESUMING = "RESUMING...";
// The warning sign lies outside ASCII, so the literal has to be compiled as UTF-8, the encoding
// QString::fromStdString expects.
inline constexpr std::string_view DEFAULT_WARNINGS_PROCESSING_IN_PROGRESS = "⚠ Processing audio...";
inline constexpr std::string_view DEFAULT_WARNINGS_RECORDING_IN_PROGRESS = "⚠ Recording in progress";

// The size is the sum of the groups in order: 2 + 9 + 20 + 9 + 4 + 7 + 24 + 2 + 3 + 2 = 82. An
// entry too many fails to compile, but one too few compiles and leaves an empty view at the end.
// Entries are in byte order, the order get_all_keys() returns, so keep new ones sorted. The
// DEFAULT_ constants are texts, not keys, and do not belong here.
inline constexpr std::array<std::string_view, 82> ALL_TRANSLATION_KEYS{
    DIALOGS_DELETE_TRANSCRIPTION_MESSAGE,
    DIALOGS_DELETE_TRANSCRIPTION_TITLE,
    FEEDBACK_BUG,
    FEEDBACK_FOOTER,
    FEEDBACK_HI,
    FEEDBACK_IDEA,
    FEEDBACK_PLACEHOLDER,
    FEEDBACK_SEND,
    FEEDBACK_SEND_ANOTHER,
    FEEDBACK_SENT,
    FEEDBACK_THANKS,
    HELP_AI_MODELS,
    HELP_GETTING_STARTED,
    HELP_GETTING_STARTED_1,
    HELP_GETTING_STARTED_2,
    HELP_GETTING_STARTED_3,
    HELP_KEYBOARD_SHORTCUTS,
    HELP_MODEL_BASE,
    HELP_MODEL_OTHER,
    HELP_MODEL_TINY,
    HELP_SHORTCUT_CANCEL,
    HELP_SHORTCUT_COPY,
    HELP_SHORTCUT_RECORD,
    HELP_TIP_1,
    HELP_TIP_2,
    HELP_TIP_3,
    HELP_TIPS_TITLE,
    HELP_TROUBLE_1,
    HELP_TROUBLE_2,
    HELP_TROUBLE_3,
    HELP_TROUBLESHOOTING,
    HISTORY_CLEAR_HISTORY,
    HISTORY_CONTINUE_RECORDING,
    HISTORY_NO_RESULTS,
    HISTORY_RECORDING_IN_PROGRESS,
    HISTORY_RECORDINGS,
    HISTORY_SEARCH_PLACEHOLDER,
    HISTORY_SESSIONS,
    HISTORY_THIS_SESSION,
    HISTORY_TOTAL_WORDS,
    HOTKEYS_CANCEL,
    HOTKEYS_COPY_LAST,
    HOTKEYS_GLOBAL_NOTE,
    HOTKEYS_RECORD_STOP,
    MAIN_CLOSE_APP,
    MAIN_DICTATION,
    MAIN_PLACEHOLDER_TEXT,
    MAIN_PRESS_HOTKEY,
    MAIN_RECORDED,
    MAIN_TAP_TO_SPEAK,
    MAIN_WORDS,
    SETTINGS_AI_MODEL,
    SETTINGS_AI_PUNCTUATION,
    SETTINGS_APPEARANCE,
    SETTINGS_AUTO_COPY,
    SETTINGS_CHANGE_FONT,
    SETTINGS_CURRENT,
    SETTINGS_EXPORT_HISTORY,
    SETTINGS_FEEDBACK,
    SETTINGS_FONT,
    SETTINGS_HELP_FAQ,
    SETTINGS_HOTKEYS,
    SETTINGS_LANGUAGE,
    SETTINGS_MOBILE_SYNC,
    SETTINGS_OPEN_DATA_FOLDER,
    SETTINGS_RECORDING,
    SETTINGS_SESSIONS,
    SETTINGS_SOUND_EFFECTS,
    SETTINGS_SPEECH_LANGUAGE,
    SETTINGS_SYNC_ENABLE,
    SETTINGS_SYNC_INFO,
    SETTINGS_SYNC_STATUS_OFF,
    SETTINGS_SYNC_STATUS_ON,
    SETTINGS_SYNC_STATUS_STARTING,
    SETTINGS_THEME,
    SIDEBAR_HISTORY,
    SIDEBAR_SETTINGS,
    STATUS_LISTENING,
    STATUS_PROCESSING,
    STATUS_RESUMING,
    WARNINGS_PROCESSING_IN_PROGRESS,
    WARNINGS_RECORDING_IN_PROGRESS,
};

}  // namespace tellwise::keys
