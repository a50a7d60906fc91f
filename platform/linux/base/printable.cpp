/*
 * Makes text fit for one log line. Printable ASCII and well-formed UTF-8 from U+00A0 up pass
 * unchanged, while control bytes, DEL, C1 controls and bytes that start no valid sequence become
 * escapes. Output stops before the first piece that would pass maxBytes.
 */
#include "platform/linux/base/printable.h"

#include <glib.h>

namespace nubrio::linux_platform {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// The length of the well-formed UTF-8 character at `at` (shortest form, no surrogate, nothing above
// U+10FFFF), and its code point; 0 when there is none.
std::size_t sequenceAt(std::string_view text, std::size_t at, char32_t& codePoint) {
    const gunichar found = g_utf8_get_char_validated(text.data() + at, static_cast<gssize>(text.size() - at));
    // -1 is an invalid sequence and -2 one cut short by the end of the text; both count as no
    // character.
    if (found == static_cast<gunichar>(-1) || found == static_cast<gunichar>(-2)) return 0;
    codePoint = found;
    return static_cast<std::size_t>(g_unichar_to_utf8(found, nullptr));
}

std::string byteEscape(unsigned char byte) {
    switch (byte) {
        case '\n': return "\\n";
        case '\t': return "\\t";
        case '\r': return "\\r";
        default: return std::string("\\x") + kHex[byte >> 4] + kHex[byte & 0x0F];
    }
}

}  // namespace

std::string printable(std::string_view text, std::size_t maxBytes, std::size_t* cutBytes) {
    std::string out;
    out.reserve(text.size() < maxBytes ? text.size() : maxBytes);
    std::size_t at = 0;
    while (at < text.size()) {
        const unsigned char byte = static_cast<unsigned char>(text[at]);
        std::string piece;
        std::size_t length = 1;
        char32_t codePoint = 0;
        if (byte < 0x20 || byte == 0x7F) {
            piece = byteEscape(byte);
        } else if (byte < 0x80) {
            piece = static_cast<char>(byte);
        } else if ((length = sequenceAt(text, at, codePoint)) == 0) {
            length = 1;
            piece = byteEscape(byte);
        } else if (codePoint < 0xA0) {
            // C1 controls: U+009B alone is a terminal's CSI.
            piece = std::string("\\u00") + kHex[codePoint >> 4] + kHex[codePoint & 0x0F];
        } else {
            piece = text.substr(at, length);
        }
        // An escape is never split: with maxBytes 4, "abc\n" stops before the two-byte "\n"
        // escape, giving "abc…" and cutBytes 1.
        if (out.size() + piece.size() > maxBytes) break;
        out += piece;
        at += length;
    }
    if (cutBytes) *cutBytes = text.size() - at;
    // The ellipsis comes on top of maxBytes, so the result can be up to three bytes longer than
    // the bound.
    if (at < text.size()) out += "…";
    return out;
}

}  // namespace nubrio::linux_platform
