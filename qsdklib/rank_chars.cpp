// Character classes and the field table of ranked query texts.
#include "qsdklib/rank.h"

#include <cstring>

namespace hq4 {

namespace {

// Precomputes the class bits of every byte value, so that query_split scans text by table lookup;
// the word it finds before a colon goes to field_kind, whose answer decides whether that term
// ranks or only restricts.
constexpr rank_chars make_chars(bool eucjp) {
    rank_chars t{};
    for (int c = 0; c < 256; ++c) {
        unsigned char k = 0;
        bool latin_letter = c >= 0xC0 && c <= 0xFE && c != 0xD7 && c != 0xF7;
        bool eucjp_byte = c == 0x8E || (c >= 0xA1 && c <= 0xFE);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) k |= RANK_WORD;
        if (eucjp ? eucjp_byte : latin_letter) k |= RANK_WORD;
        if ((c >= 0x09 && c <= 0x0D) || c == ' ') k |= RANK_SPACE;
        // 0xC9 thus ends as 5 (word and capital) in Latin-1 but as 1 in EUC-JP.
        if ((c >= 'A' && c <= 'Z') || (!eucjp && c >= 0xC0 && c <= 0xDE && c != 0xD7)) k |= RANK_CAPITAL;
        t.cls[c] = k;
    }
    return t;
}

}  // namespace

const rank_chars rank_latin1_chars = make_chars(false);
const rank_chars rank_eucjp_chars = make_chars(true);

// No entry may have kind 0, which field_kind returns for an unknown name.
const rank_field rank_default_fields[] = {
    {-1, "url"},        {-1, "host"},     {-1, "link"},      {-1, "image"},     {-1, "applet"},
    {1, "anchor"},      {1, "text"},      {1, "title"},      {1, "from"},       {1, "subject"},
    {1, "newsgroups"},  {1, "summary"},   {1, "keywords"},   {1, "messageid"},  {1, "references"},
    {1, "inreplyto"},   {0, nullptr},
};

// The name need not end in a NUL; matching is case-sensitive, so "Title" finds nothing.
int field_kind(const rank_field* table, const char* name, size_t length) {
    for (const rank_field* f = table; f->name; ++f)
        if (std::strlen(f->name) == length && std::memcmp(f->name, name, length) == 0) return f->kind;
    return 0;
}

}  // namespace hq4
