/*
 * Reads and writes desktop entries for this program. parseExec turns an Exec value into an
 * argument list in two passes, quoting first and field codes second, and quoteExecArgument writes
 * one argument so that parseExec gives it back. unlaunchableReason rejects program paths an entry
 * could not carry. entryKeys pulls the ownership keys from a GLib key file, whether loaded from a
 * file or parsed from text, and entryText builds a group's text with GLib's escaping.
 */
#include "platform/linux/desktop/desktop_entry.h"

#include <cerrno>

#include <glib.h>

#include "platform/linux/base/glib_owner.h"
#include "platform/linux/base/key_file.h"
#include "platform/linux/base/utf8.h"

namespace nubrio::linux_platform::desktop_entry {

namespace {

// Only space, tab and newline separate words; any other whitespace stays inside a word.
bool isSeparator(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// Characters that make an argument need double quotes; quoteExecArgument decides by this list.
bool isReserved(char c) {
    return std::string_view(" \t\n\"'\\><~|&;$*?#()`").find(c) != std::string_view::npos;
}

// Inside quotes these four must carry a backslash.
bool needsEscapeInQuotes(char c) { return c == '"' || c == '`' || c == '$' || c == '\\'; }

// Every rejection of an Exec line is an EINVAL error in the DesktopEntry domain with a Spanish
// message.
platform::Error invalid(const std::string& why) {
    return platform::Error{"DesktopEntry", EINVAL, "Exec no válido: " + why};
}

}  // namespace

platform::Result<std::vector<std::string>> parseExec(std::string_view exec, const ExecFields& fields) {
    // First the quoting: split into words and undo the quotes and escapes.
    std::vector<std::string> words;
    std::size_t i = 0;
    for (;;) {
        while (i < exec.size() && isSeparator(exec[i])) ++i;
        if (i == exec.size()) break;
        std::string word;
        if (exec[i] == '"') {
            ++i;
            bool closed = false;
            while (i < exec.size()) {
                char c = exec[i++];
                if (c == '"') {
                    closed = true;
                    break;
                }
                // A backslash before any other character stays, as in the shell's double quotes.
                if (c == '\\' && i < exec.size() && needsEscapeInQuotes(exec[i])) c = exec[i++];
                word += c;
            }
            if (!closed) return invalid("falta la comilla de cierre");
            // A closing quote must end the word: "a"b is refused rather than joined into ab.
            if (i < exec.size() && !isSeparator(exec[i]))
                return invalid("las comillas deben abarcar el argumento entero");
        } else {
            while (i < exec.size() && !isSeparator(exec[i])) {
                char c = exec[i++];
                // Outside quotes these three are refused outright rather than given shell-like
                // meanings.
                if (c == '"' || c == '\'' || c == '\\')
                    return invalid(std::string("el carácter ") + c + " solo puede ir entre comillas dobles");
                word += c;
            }
        }
        words.push_back(std::move(word));
    }

    // Then the field codes.
    std::vector<std::string> argv;
    for (const std::string& word : words) {
        // Only as a whole word does %i become two arguments, --icon and the icon, or none when
        // there is no icon.
        if (word == "%i") {
            if (!fields.icon.empty()) {
                argv.push_back("--icon");
                argv.push_back(fields.icon);
            }
            continue;
        }
        std::string argument;
        // An empty word starts with onlyCodes false, so a quoted "" survives as an empty argument.
        bool onlyCodes = !word.empty();
        for (std::size_t k = 0; k < word.size(); ++k) {
            if (word[k] != '%') {
                argument += word[k];
                onlyCodes = false;
                continue;
            }
            // The index moves onto the code letter; a % that ends the word has none.
            if (++k == word.size()) return invalid("un % suelto al final de un argumento");
            switch (word[k]) {
            case '%':
                argument += '%';
                onlyCodes = false;
                break;
            case 'f': case 'F': case 'u': case 'U':            // no files or addresses to pass
            case 'd': case 'D': case 'n': case 'N': case 'v': case 'm':  // deprecated
                break;
            case 'c':
                argument += fields.name;
                break;
            case 'k':
                argument += fields.location;
                break;
            case 'i':
                return invalid("%i debe ser un argumento por sí solo");
            default:
                return invalid(std::string("código de campo desconocido %") + word[k]);
            }
        }
        // A word of codes that all expanded to nothing is dropped: %f vanishes, and so does %c
        // when the name is empty, while --x=%f keeps --x=.
        if (onlyCodes && argument.empty()) continue;
        argv.push_back(std::move(argument));
    }
    // Refused when only separators or dropped codes remain, so a successful result always has a
    // program in front.
    if (argv.empty()) return invalid("no nombra ningún programa");
    return argv;
}

std::string quoteExecArgument(std::string_view argument) {
    std::string escaped;
    // An empty argument needs quotes, or it would vanish as no word at all.
    bool needsQuotes = argument.empty();
    for (char c : argument) {
        if (isReserved(c)) needsQuotes = true;
        escaped += c;
        // '%' is doubled before quoting: a b% becomes "a b%%", which parseExec reads back as a b%.
        if (c == '%') escaped += '%';
    }
    if (!needsQuotes) return escaped;
    std::string quoted = "\"";
    for (char c : escaped) {
        // A quote, backtick, dollar or backslash gets a backslash, the escapes parseExec undoes
        // inside quotes.
        if (needsEscapeInQuotes(c)) quoted += '\\';
        quoted += c;
    }
    return quoted + '"';
}

std::optional<platform::Error> unlaunchableReason(const std::filesystem::path& program, bool atLogin) {
    const std::string& text = program.native();
    // `pronoun` stands for `what` in the advice, in its number.
    const auto refusal = [&](const std::string& what, const char* pronoun = "lo") {
        // The path may not be UTF-8, so the message shows it with invalid bytes replaced; GText
        // owns the new copy.
        const GText shown{g_utf8_make_valid(text.c_str(), static_cast<gssize>(text.size()))};
        return platform::Error{"DesktopEntry", EINVAL, "La ruta de Nubrio «" + std::string(shown.get()) + "» tiene " + what +
               ", y el escritorio no puede abrir un programa desde ahí. Mové Nubrio.app a una carpeta cuyo "
               "nombre no " + pronoun + " tenga y volvé a intentarlo."};
    };
    // Checked before any character, so such a path is refused for its bytes first; "los" agrees
    // with the plural "bytes".
    if (!isValidUtf8(text)) return refusal("bytes que no son texto UTF-8", "los");
    for (char c : text) {
        if (c == '%') return refusal("el carácter «%»");
        if (c == '\\') return refusal("el carácter «\\»");
        // Bytes above 0x7f pass here, as they are part of the UTF-8 already checked.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return refusal("un carácter de control");
        // The first offending character names the refusal; these four count only for autostart
        // entries.
        if (atLogin && std::string_view("'\"$`").find(c) != std::string_view::npos)
            return refusal(std::string("el carácter «") + c + "»");
    }
    return std::nullopt;
}

namespace {

platform::Result<EntryKeys> entryKeys(const platform::Result<KeyFilePtr>& loaded) {
    if (!loaded) return loaded.error();
    GKeyFile* const file = loaded->get();
    if (!g_key_file_has_group(file, kGroup))
        return platform::Error{"DesktopEntry", EINVAL, "no tiene el grupo [Desktop Entry]"};
    EntryKeys keys;
    // Without an error argument GLib keeps undefined escapes such as \" as written, as it does for
    // any entry it launches.
    if (GText exec{g_key_file_get_string(file, kGroup, "Exec", nullptr)}) {
        // An invalid Exec leaves `program` empty instead of failing the read; front() is the
        // program, since parseExec never succeeds with an empty list.
        if (const platform::Result<std::vector<std::string>> argv = parseExec(exec.get())) keys.program = argv->front();
    }
    if (GText tryExec{g_key_file_get_string(file, kGroup, "TryExec", nullptr)}) keys.tryExec = tryExec.get();
    // A missing or unreadable Hidden reads as false.
    keys.hidden = g_key_file_get_boolean(file, kGroup, "Hidden", nullptr);
    GErrorOut enabledError;
    const gboolean enabled = g_key_file_get_boolean(file, kGroup, "X-GNOME-Autostart-enabled", enabledError);
    // Missing or unreadable: enabled, as the session managers read it.
    if (!enabledError.get()) keys.autostartEnabled = enabled;
    return keys;
}

}  // namespace

platform::Result<EntryKeys> readEntry(const std::filesystem::path& path) { return entryKeys(key_file::load(path)); }

platform::Result<EntryKeys> parseEntry(const std::string& text) { return entryKeys(key_file::parse(text)); }

std::string entryText(const std::vector<std::pair<std::string, std::string>>& keys, const std::string& group) {
    KeyFilePtr file(g_key_file_new());
    // Keys are set in this order, and the first one creates the group.
    for (const auto& [key, value] : keys) g_key_file_set_string(file.get(), group.c_str(), key.c_str(), value.c_str());
    gsize length = 0;
    GText data{g_key_file_to_data(file.get(), &length, nullptr)};
    return std::string(data.get(), length);
}

bool samePath(const std::filesystem::path& a, const std::filesystem::path& b) {
    // Lexical comparison first, which also works for files that do not exist: /a/./b and /a/b
    // match.
    if (a.lexically_normal() == b.lexically_normal()) return true;
    std::error_code ignored;
    // equivalent compares the actual files, so links are seen through; an error, such as a missing
    // file, counts as not the same.
    return std::filesystem::equivalent(a, b, ignored);
}

}  // namespace nubrio::linux_platform::desktop_entry
