// The query language's lexer: one token a call, in normal, quote or
// bracket mode.
#include "querylib/qtree_gram.h"
#include "querylib/qtree_parse.h"

#include <cstring>

namespace hq4 {

namespace {

// A stray } ends the text for the parser.
constexpr int STRAY_CLOSE = -1;

// Changes state as well as testing it: the first separator of a run sets the flag and later ones
// see it, so "a-,b" yields one TOK_SEP. Reading a word or literal clears it again.
bool is_separator_run_start(qtree_parse_state* ps) {
    if (ps->sep_pending) return false;
    ps->sep_pending = 1;
    return true;
}

// Reads the run of word characters (and stars when star_ok) at the
// current position; keeps at most 199 bytes of it.
char* read_word(qtree_parse_state* ps, bool star_ok) {
    char buffer[QTREE_WORD_MAX + 1];
    size_t n = 0;
    while (qtree_is_word_char(*ps->pos) || (star_ok && *ps->pos == '*')) {
        // Bytes past the limit are dropped but still consumed; otherwise the tail of a long word
        // would come back as a second word.
        if (n < size_t(QTREE_WORD_MAX)) buffer[n++] = char(*ps->pos);
        ++ps->pos;
    }
    ps->sep_pending = 0;
    return qtree_strdup(ps, buffer, n);
}

// {literal}: everything up to the next } or the end of the text.
char* read_literal(qtree_parse_state* ps) {
    char buffer[QTREE_WORD_MAX + 1];
    size_t n = 0;
    ++ps->pos;
    while (*ps->pos && *ps->pos != '}') {
        if (n < size_t(QTREE_WORD_MAX)) buffer[n++] = char(*ps->pos);
        ++ps->pos;
    }
    // At the end of the text there is no brace to skip, and the position must stay on the NUL so
    // that the next call reports the end.
    if (*ps->pos == '}') ++ps->pos;
    ps->sep_pending = 0;
    return qtree_strdup(ps, buffer, n);
}

// The keyword's token when the word is one (any case), else 0.
int keyword_token(const char* w) {
    static const struct {
        const char* name;
        int token;
    } keywords[] = {{"and", TOK_AND}, {"or", TOK_OR}, {"not", TOK_NOT}, {"near", TOK_NEAR}, {"within", TOK_WITHIN}};
    for (const auto& k : keywords) {
        size_t i = 0;
        while (k.name[i] && w[i] && (w[i] >= 'A' && w[i] <= 'Z' ? w[i] | 0x20 : w[i]) == k.name[i]) ++i;
        // Both strings must end together, so "android" and "and*" are not taken for "and".
        if (!k.name[i] && !w[i]) return k.token;
    }
    return 0;
}

int single_token(unsigned char c) {
    switch (c) {
    case '(': return TOK_LPAREN;
    case ')': return TOK_RPAREN;
    case ':': return TOK_COLON;
    case '#': return TOK_HASH;
    case '|': return TOK_OR;
    case '&': return TOK_AND;
    case '!': return TOK_NOT;
    case '~': return TOK_NEAR;
    case '<': return TOK_LT;
    case '>': return TOK_GT;
    default: return 0;
    }
}

// Characters without a token here, blanks included, are skipped silently. Bracket mode lasts
// across calls until the closing bracket.
int lex_bracket(qtree_token_value* value, qtree_parse_state* ps) {
    for (;;) {
        unsigned char c = *ps->pos;
        if (!c) return 0;
        if (qtree_is_word_char(c)) {
            value->text = read_word(ps, false);
            return TOK_WORD;
        }
        ++ps->pos;
        if (c == '/') return TOK_SLASH;
        if (c == '-') return TOK_DASH;
        if (c == ']') {
            ps->bracket_mode = 0;
            return TOK_RBRACKET;
        }
    }
}

int lex_quote(qtree_token_value* value, qtree_parse_state* ps) {
    for (;;) {
        unsigned char c = *ps->pos;
        if (!c) return 0;
        if (qtree_is_word_char(c) || c == '*') {
            // No keyword test is made inside quotes, so "and" is an ordinary word there.
            value->text = read_word(ps, true);
            return TOK_WORD;
        }
        ++ps->pos;
        if (c == '"') {
            ps->quote_mode = 0;
            // Handled inside qtree_yylex and not passed to the parser; it must differ from 0,
            // which means end of text, and from STRAY_CLOSE.
            return -2;  // back to normal mode
        }
        // Blanks yield nothing, so a quoted "a b" gives two words in a row, while "a-b" has a
        // TOK_SEP between them.
        if (qtree_is_blank(c)) continue;
        if (is_separator_run_start(ps)) return TOK_SEP;
    }
}

}  // namespace

// The modes live in ps because a quote or bracket usually spans several calls; they are tested
// first so that its contents never reach the normal rules.
int qtree_yylex(qtree_token_value* value, qtree_parse_state* ps) {
    value->text = nullptr;
    for (;;) {
        if (ps->bracket_mode) return lex_bracket(value, ps);
        if (ps->quote_mode) {
            int token = lex_quote(value, ps);
            // After a closing quote the same call goes on in normal mode, so the quote itself
            // produces no token.
            if (token != -2) return token;
        }
        unsigned char c = *ps->pos;
        if (!c) return 0;
        if (qtree_is_blank(c)) {
            ++ps->pos;
            continue;
        }
        if (qtree_is_word_char(c) || c == '*') {
            char* w = read_word(ps, true);
            if (int token = keyword_token(w)) {
                // Operator tokens carry no text, so the copy made by read_word is given up here.
                qtree_forget(ps, w);
                return token;
            }
            value->text = w;
            return TOK_WORD;
        }
        if (c == '{') {
            // A literal skips the keyword test, so {and} is a word, and it may hold blanks and
            // punctuation.
            value->text = read_literal(ps);
            return TOK_WORD;
        }
        ++ps->pos;
        if (c == '"') {
            ps->quote_mode = 1;
            continue;
        }
        if (c == '[') {
            ps->bracket_mode = 1;
            ps->sep_pending = 0;
            return TOK_LBRACKET;
        }
        if (c == '}') return STRAY_CLOSE;
        if (int token = single_token(c)) {
            ps->sep_pending = 0;
            return token;
        }
        // Hyphen, apostrophe, / and ] and other punctuation separate.
        if (is_separator_run_start(ps)) return TOK_SEP;
    }
}

}  // namespace hq4
