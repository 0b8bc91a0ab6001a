// Latin-1 character classes of the query language.
#include "querylib/qtree_parse.h"

namespace hq4 {

// Latin-1 letters start at 0xC0, with the multiplication sign 0xD7 and the division sign 0xF7 in
// their midst.
bool qtree_is_letter(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= 0xC0 && c != 0xD7 && c != 0xF7);
}

bool qtree_is_word_char(unsigned char c) { return (c >= '0' && c <= '9') || qtree_is_letter(c); }

// 0xDF is left out because it is a lower-case letter.
bool qtree_is_capital(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7); }

bool qtree_is_blank(unsigned char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

}  // namespace hq4
