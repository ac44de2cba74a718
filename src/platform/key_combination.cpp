/*
 * Translates hotkey text into a modifier mask plus one key code, and such a combination back into
 * text. Parsing splits the text at plus signs, normalises each piece, tries it as a modifier and
 * then as a key, and stops at the first piece it cannot use. Writing puts the modifiers in a fixed
 * order and takes the first table name for the code, so "Esc + Control" comes back as
 * "ctrl+escape". Letters, digits, function keys and numpad digits are computed from code ranges;
 * the other keys come from a table that both directions share.
 */
#include "platform/key_combination.h"

#include <array>
#include <cctype>
#include <vector>

namespace tellwise::platform {
namespace {

// One spelling of a key. key_code() searches the table by name and to_text() by code, so an alias
// placed above the canonical row would become the written name. Longer names must be stored as
// normalise() leaves them, in lower case with spaces for "_" and "-", or they never match.
struct NamedKey {
    std::string_view name;  // canonical (first one listed for a code) or alias
    std::uint16_t code;
};

// Canonical names come first for their code; aliases after.
constexpr std::array NAMED_KEYS{
    NamedKey{"space", 0x20},
    NamedKey{"enter", 0x0D},
    NamedKey{"tab", 0x09},
    NamedKey{"escape", 0x1B},
    NamedKey{"backspace", 0x08},
    NamedKey{"delete", 0x2E},
    NamedKey{"insert", 0x2D},
    NamedKey{"home", 0x24},
    NamedKey{"end", 0x23},
    NamedKey{"page up", 0x21},
    NamedKey{"page down", 0x22},
    NamedKey{"up", 0x26},
    NamedKey{"down", 0x28},
    NamedKey{"left", 0x25},
    NamedKey{"right", 0x27},
    NamedKey{"print screen", 0x2C},
    NamedKey{"pause", 0x13},
    NamedKey{"caps lock", 0x14},
    NamedKey{"num lock", 0x90},
    NamedKey{"scroll lock", 0x91},
    NamedKey{";", 0xBA},
    NamedKey{"=", 0xBB},
    NamedKey{",", 0xBC},
    NamedKey{"-", 0xBD},
    NamedKey{".", 0xBE},
    NamedKey{"/", 0xBF},
    NamedKey{"`", 0xC0},
    NamedKey{"[", 0xDB},
    NamedKey{"\\", 0xDC},
    NamedKey{"]", 0xDD},
    NamedKey{"'", 0xDE},
    NamedKey{"numpad multiply", 0x6A},
    NamedKey{"numpad add", 0x6B},
    NamedKey{"numpad subtract", 0x6D},
    NamedKey{"numpad decimal", 0x6E},
    NamedKey{"numpad divide", 0x6F},
    // aliases
    NamedKey{"spacebar", 0x20},
    NamedKey{"return", 0x0D},
    NamedKey{"esc", 0x1B},
    NamedKey{"back", 0x08},
    NamedKey{"del", 0x2E},
    NamedKey{"ins", 0x2D},
    NamedKey{"pageup", 0x21},
    NamedKey{"pgup", 0x21},
    NamedKey{"prior", 0x21},
    NamedKey{"pagedown", 0x22},
    NamedKey{"pgdn", 0x22},
    NamedKey{"next", 0x22},
    NamedKey{"up arrow", 0x26},
    NamedKey{"down arrow", 0x28},
    NamedKey{"left arrow", 0x25},
    NamedKey{"right arrow", 0x27},
    NamedKey{"printscreen", 0x2C},
    NamedKey{"prtsc", 0x2C},
    NamedKey{"print", 0x2C},
    NamedKey{"break", 0x13},
    NamedKey{"capslock", 0x14},
    NamedKey{"numlock", 0x90},
    NamedKey{"scrolllock", 0x91},
    NamedKey{"semicolon", 0xBA},
    NamedKey{"plus", 0xBB},
    NamedKey{"equals", 0xBB},
    NamedKey{"comma", 0xBC},
    NamedKey{"minus", 0xBD},
    NamedKey{"period", 0xBE},
    NamedKey{"slash", 0xBF},
    NamedKey{"backslash", 0xDC},
    NamedKey{"grave", 0xC0},
    NamedKey{"apostrophe", 0xDE},
    NamedKey{"numpad plus", 0x6B},
    NamedKey{"numpad minus", 0x6D},
    NamedKey{"numpad star", 0x6A},
    NamedKey{"numpad period", 0x6E},
    NamedKey{"numpad slash", 0x6F},
};

struct NamedModifier {
    std::string_view name;
    unsigned bit;
};

// Used for parsing only. to_text() has its own four names, and each must stay listed here for its
// output to parse again.
constexpr std::array MODIFIER_NAMES{
    NamedModifier{"ctrl", MODIFIER_CTRL},   NamedModifier{"control", MODIFIER_CTRL},
    NamedModifier{"ctl", MODIFIER_CTRL},    NamedModifier{"shift", MODIFIER_SHIFT},
    NamedModifier{"alt", MODIFIER_ALT},     NamedModifier{"win", MODIFIER_WIN},
    NamedModifier{"windows", MODIFIER_WIN}, NamedModifier{"super", MODIFIER_WIN},
    NamedModifier{"cmd", MODIFIER_WIN},     NamedModifier{"command", MODIFIER_WIN},
};

// Lower case, single inner spaces, "_" and "-" inside words read as spaces.
std::string normalise(std::string_view token) {
    std::string out;
    for (char c : token) {
        // A token of exactly one character keeps its "-", which is a key name; in longer ones
        // "Page_Up" becomes "page up".
        if (token.size() > 1 && (c == '_' || c == '-')) c = ' ';
        if (std::isspace(static_cast<unsigned char>(c))) {
            // Adding a space only after a non-space drops leading blanks and joins runs into one.
            // A single trailing space can remain for the loop below.
            if (!out.empty() && out.back() != ' ') out += ' ';
            continue;
        }
        out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

// Expects a normalised name: an upper-case letter would find nothing.
std::optional<std::uint16_t> key_code(const std::string& name) {
    if (name.size() == 1) {
        const char c = name[0];
        if (c >= 'a' && c <= 'z') return static_cast<std::uint16_t>(0x41 + (c - 'a'));
        if (c >= '0' && c <= '9') return static_cast<std::uint16_t>(0x30 + (c - '0'));
    }
    // "f5" gives 0x70 + 5 - 1 = 0x74, while "f0" and "f25" are refused. Any two- or
    // three-character name starting with "f" is settled here, so such a name in the table would
    // not be reached.
    if (name.size() >= 2 && name.size() <= 3 && name[0] == 'f') {
        int n = 0;
        for (std::size_t i = 1; i < name.size(); ++i) {
            if (!std::isdigit(static_cast<unsigned char>(name[i]))) return std::nullopt;
            n = n * 10 + (name[i] - '0');
        }
        if (n >= 1 && n <= 24) return static_cast<std::uint16_t>(0x70 + n - 1);
        return std::nullopt;
    }
    // "numpad 5", "numpad5", "num 5"
    for (std::string_view prefix : {"numpad", "num"}) {
        // "num 5" and "numpad5" both give 0x65, apart from the plain digit's 0x35. Names without a
        // single digit after the prefix, such as "num lock" or "numpad add", fall through to the
        // table.
        if (name.rfind(prefix, 0) == 0) {
            std::string rest = name.substr(prefix.size());
            if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
            if (rest.size() == 1 && rest[0] >= '0' && rest[0] <= '9')
                return static_cast<std::uint16_t>(0x60 + (rest[0] - '0'));
        }
    }
    for (const auto& k : NAMED_KEYS)
        if (k.name == name) return k.code;
    return std::nullopt;
}

std::optional<unsigned> modifier_bit(const std::string& name) {
    for (const auto& m : MODIFIER_NAMES)
        if (m.name == name) return m.bit;
    return std::nullopt;
}

std::string quoted(std::string_view s) {
    return "\"" + std::string(s) + "\"";
}

bool fail(std::string* error, std::string message) {
    // A null pointer means the caller wants no explanation; the message is dropped.
    if (error) *error = std::move(message);
    return false;
}

}  // namespace

std::optional<KeyCombination> parse_key_combination(std::string_view text, std::string* error) {
    // Split on '+'; a '+' right after another separator (or at the very end
    // after a separator) cannot be a key name, so "ctrl++" is refused rather
    // than guessed: the key is called "plus".
    std::vector<std::string_view> tokens;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        // Running one step past the last character pushes the final piece without a separator
        // after it. "ctrl++" gives "ctrl" and two empty pieces, and empty text gives one empty
        // piece, so the loop below always has something to refuse.
        if (i == text.size() || text[i] == '+') {
            tokens.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    KeyCombination combination;
    std::optional<std::uint16_t> key;
    std::string key_name;
    for (std::string_view raw : tokens) {
        const std::string name = normalise(raw);
        if (name.empty()) {
            // Blank text as a whole is told apart from a gap: "" reports an empty hotkey, "ctrl+"
            // gets the hint about "plus".
            fail(error, normalise(text).empty()
                            ? "empty hotkey"
                            : "empty key name in " + quoted(text) + " (write \"plus\" for the + key)");
            return std::nullopt;
        }
        if (auto bit = modifier_bit(name)) {
            // Repeated modifiers merge into the same bit, and they may also follow the key:
            // "a+ctrl+control" equals "ctrl+a".
            combination.modifiers |= *bit;
            continue;
        }
        auto code = key_code(name);
        if (!code) {
            fail(error, "unknown key " + quoted(name) + " in " + quoted(text));
            return std::nullopt;
        }
        // Naming the same key twice, as in "a+a", is refused too.
        if (key) {
            fail(error, "more than one key (" + quoted(key_name) + " and " + quoted(name) + ") in " + quoted(text));
            return std::nullopt;
        }
        key = code;
        key_name = name;
    }
    if (!key) {
        fail(error, "no key besides the modifiers in " + quoted(text));
        return std::nullopt;
    }
    combination.key = virtual_key_from_code(*key);
    return combination;
}

std::string to_text(const KeyCombination& combination) {
    std::string out;
    // The fixed order gives equal combinations equal text: "alt+ctrl+a" is written as
    // "ctrl+alt+a".
    for (auto [bit, name] : {std::pair{MODIFIER_CTRL, "ctrl"}, std::pair{MODIFIER_SHIFT, "shift"},
                             std::pair{MODIFIER_ALT, "alt"}, std::pair{MODIFIER_WIN, "win"}}) {
        if (combination.modifiers & bit) {
            out += name;
            out += '+';
        }
    }
    const std::uint16_t code = code_of(combination.key);
    // These four ranges mirror the arithmetic in key_code() and must change together with it;
    // 0x87, for example, is written as "f24".
    if (code >= 0x41 && code <= 0x5A) return out + static_cast<char>('a' + (code - 0x41));
    if (code >= 0x30 && code <= 0x39) return out + static_cast<char>('0' + (code - 0x30));
    if (code >= 0x70 && code <= 0x87) return out + "f" + std::to_string(code - 0x70 + 1);
    if (code >= 0x60 && code <= 0x69) return out + "numpad " + static_cast<char>('0' + (code - 0x60));
    for (const auto& k : NAMED_KEYS)
        if (k.code == code) return out + std::string(k.name);
    // A code without a name is shown in decimal, for display only: the parser does not know the
    // form "key 7".
    return out + "key " + std::to_string(code);
}

}  // namespace tellwise::platform
