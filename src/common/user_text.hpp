// User text inside a message: a parameter value, a line of a user's file, an answer typed at the
// console. Whatever the text holds, the message stays one readable line of modest length.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace df {

// How many characters of user text a message shows by default.
inline constexpr std::size_t kShownChars = 80;

// `text` as a message shows it: printable characters (any language) as they are; tab, line
// ends and the other control characters, the Unicode direction controls and bytes that are no
// UTF-8 escaped (\t, \n, \r, \xNN, \uNNNN); cut after `max_chars` shown characters with "…"
// when more follows. Adds no quotes.
std::string user_text(std::string_view text, std::size_t max_chars = kShownChars);

// Length of the UTF-8 sequence at text[i] and its code point in `cp`; 0 when the bytes there are
// no UTF-8 (overlong forms, surrogates and values beyond U+10FFFF included).
std::size_t utf8_char_at(std::string_view text, std::size_t i, char32_t& cp);
// True when the whole text is UTF-8.
bool valid_utf8(std::string_view text);

}  // namespace df
