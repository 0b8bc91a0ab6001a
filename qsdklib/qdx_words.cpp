// Word splitting of qdx_addword: Latin-1 by character classes, or EUC-JP
// by runs of characters of one class.
#include "indexlib/doclist.h"
#include "qsdklib/qdx_internal.h"

#include <cctype>
#include <cstring>

namespace hq4 {

namespace {

constexpr unsigned char L = QDX_CLASS_LETTER;
constexpr unsigned char D = QDX_CLASS_DIGIT;
constexpr unsigned char C = QDX_CLASS_CAPITAL;
constexpr unsigned char U = QDX_CLASS_UPPER_HALF;

constexpr bool in(int c, int lo, int hi) { return c >= lo && c <= hi; }

// 0xD7 and 0xF7, the multiplication and division signs, lie inside the letter ranges but get class
// 0 and so part words. In the capital ranges a small letter is its capital with bit 0x20 set, as
// 0xC0 and 0xE0, which split_latin1 uses for lowering.
constexpr unsigned char latin1_class(int c) {
    if (in(c, '0', '9')) return D;
    if (in(c, 'A', 'Z')) return L | C;
    if (in(c, 'a', 'z')) return L;
    if ((in(c, 0xC0, 0xD6) || in(c, 0xD8, 0xDE))) return L | C | U;
    if (c == 0xDF) return L;
    if (in(c, 0xE0, 0xF6) || in(c, 0xF8, 0xFF)) return L | U;
    return 0;
}

struct Latin1Table {
    unsigned char classes[256];
    constexpr Latin1Table() : classes() {
        for (int c = 0; c < 256; ++c) classes[c] = latin1_class(c);
    }
};
constexpr Latin1Table kLatin1;

// A word being gathered: up to QDX_MAX_WORD + 1 bytes, so that a longer
// run still reaches the list (which refuses it) as one word.
constexpr size_t WORD_ROOM = QDX_MAX_WORD + 1;
struct Word {
    char text[WORD_ROOM + 1];
    size_t length = 0;
    bool capital = false;
};

// Hands the gathered word, if any, to emit(k, word, lowered or null), the
// lowered form made by lower byte by byte when the word has a capital.
template <class Emit, class Lower>
void end_word(Word& w, uint32_t& n, Emit& emit, Lower lower) {
    // Nothing gathered means no location used, so several separators in a row count as one. A word
    // handed over in two forms still takes one location, since n moves on once.
    if (w.length == 0) return;
    w.text[w.length] = '\0';
    if (w.capital) {
        char lowered[WORD_ROOM + 1];
        // Runs through the NUL as well, which ends the lowered copy.
        for (size_t j = 0; j <= w.length; ++j) lowered[j] = lower(static_cast<unsigned char>(w.text[j]));
        emit(n, w.text, lowered);
    } else {
        emit(n, w.text, nullptr);
    }
    ++n;
    w.length = 0;
    w.capital = false;
}

// Hands each word to emit at consecutive locations; answers the number of
// words.
template <class Emit>
uint32_t split_latin1(const unsigned char* classes, const unsigned char* text, size_t length, Emit emit) {
    Word w;
    uint32_t n = 0;
    // Goes one step past the text with a 0 byte, which ends the last word; the class table must
    // therefore give byte 0 neither letter nor digit. "Ab, c" yields "Ab" with "ab" at 0 and "c"
    // at 1, and the answer is 2.
    for (size_t i = 0; i <= length; ++i) {
        unsigned char c = i < length ? text[i] : 0;
        unsigned char k = classes[c];
        if (k & (L | D)) {
            // Further bytes of an overlong run are dropped, but the run goes on, so its tail does
            // not turn into a second word.
            if (w.length < WORD_ROOM) {
                w.text[w.length++] = char(c);
                if (k & C) w.capital = true;
            }
            continue;
        }
        end_word(w, n, emit, [classes](unsigned char b) { return char((classes[b] & C) ? (b | 0x20) : b); });
    }
    return n;
}

template <class Emit>
uint32_t split_eucjp(const unsigned char* text, size_t length, Emit emit) {
    Word w;
    uint32_t n = 0;
    int previous = EUCJP_CLASS_NONE;
    size_t i = 0;
    for (;;) {
        bool at_end = i >= length;
        // The end counts as unclassed, so a word still being gathered sees a change of class and
        // is handed over before the loop breaks.
        int k = at_end ? EUCJP_CLASS_NONE : eucjp_char_class(text + i, length - i);
        if (k != previous) {
            // capital is set for single bytes alone and a word holds one class, so lowering cannot
            // alter half of a two-byte character.
            end_word(w, n, emit, [](unsigned char b) { return char(std::tolower(b)); });
            previous = k;
        }
        if (at_end) break;
        size_t size = (k == EUCJP_CLASS_NONE || k == EUCJP_CLASS_SINGLE) ? 1 : 2;
        // A character goes in whole or not at all, so the buffer never ends in half of one.
        if (k != EUCJP_CLASS_NONE && w.length + size <= WORD_ROOM) {
            std::memcpy(w.text + w.length, text + i, size);
            w.length += size;
            if (k == EUCJP_CLASS_SINGLE && std::isupper(text[i])) w.capital = true;
        }
        i += size;
    }
    return n;
}

template <class Emit>
uint32_t split(const qdx_handle* h, const unsigned char* text, size_t length, Emit emit) {
    if (std::strncmp(h->language, QDX_EUCJP_LANGUAGE, sizeof QDX_EUCJP_LANGUAGE - 1) == 0)
        return split_eucjp(text, length, emit);
    return split_latin1(h->classes, text, length, emit);
}

}  // namespace

const unsigned char (&qdx_latin1_classes)[256] = kLatin1.classes;

// Reads text[0] at once, so left must be at least 1. Two bytes are taken as one number, lead byte
// first: B0 A1 is 0xB0A1 and gives 4. A pair in none of the ranges is judged by its first byte
// alone.
int eucjp_char_class(const unsigned char* text, size_t left) {
    if (left >= 2 && text[1] != 0) {
        int c = text[0] * 256 + text[1];
        if (in(c, 0xA3B0, 0xA3B9) || in(c, 0xA3C1, 0xA3DA) || in(c, 0xA3E1, 0xA3FA) ||
            in(c, 0xA6A1, 0xA6B8) || in(c, 0xA6C1, 0xA6D8) || in(c, 0xA7A1, 0xA7C1) ||
            in(c, 0xA7D1, 0xA7F1))
            return 1;
        if (in(c, 0xA4A1, 0xA4F3) || c == 0xA1B5 || c == 0xA1B6) return 2;
        // Single marks such as 0xA1BC share the class of the range, so a run that contains them is
        // not cut there.
        if (in(c, 0xA5A1, 0xA5F6) || c == 0xA1A6 || c == 0xA1AB || c == 0xA1AC || c == 0xA1B3 ||
            c == 0xA1B4 || c == 0xA1BC)
            return 3;
        if (in(c, 0xB0A1, 0xF4A4) || c == 0xA1B8 || c == 0xA1B9 || c == 0xA1BB) return 4;
        if (in(c, 0x8EA5, 0x8EDF)) return 5;
    }
    return std::isalnum(text[0]) ? EUCJP_CLASS_SINGLE : EUCJP_CLASS_NONE;
}

int qdx_check_location(const qdx_handle* h, uint32_t location) {
    // The first test keeps the unsigned subtraction from wrapping.
    if (location < h->doc_first || location - h->doc_first >= QDX_MAX_DOC_SPAN) return QDX_OVRFLOW_ERR;
    return QDX_OK;
}

int qdx_addword(qdx_handle* h, const char* text, size_t length, uint32_t first, uint32_t* nlocs) {
    *nlocs = 0;
    if (!qdx_doc_open(h)) return QDX_STARTDOC_ERR;
    if (qdx_check_location(h, first) != QDX_OK) return QDX_OVRFLOW_ERR;
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
    // A text has fewer words than bytes; only a long one near the end of
    // the span needs counting before anything is added.
    if (uint64_t(first - h->doc_first) + length >= QDX_MAX_DOC_SPAN) {
        uint32_t n = split(h, bytes, length, [](uint32_t, const char*, const char*) {});
        // n words end at first + n - 1. Starting 3 short of the span's end, "a b c" just fits and
        // "a b c d" is refused with nothing added. With no words, n - 1 would wrap, hence the test
        // of n.
        if (n && qdx_check_location(h, first + (n - 1)) != QDX_OK) return QDX_OVRFLOW_ERR;
    }
    doclist* list = h->pending;
    *nlocs = split(h, bytes, length, [list, first](uint32_t k, const char* word, const char* lower) {
        doclist_addword(list, word, first + k);
        if (lower) doclist_addword(list, lower, first + k);
    });
    return QDX_OK;
}

int qdx_addword(qdx_handle* h, const char* text, uint32_t first, uint32_t* nlocs) {
    return qdx_addword(h, text, std::strlen(text), first, nlocs);
}

}  // namespace hq4
