// The split of a user's search text into the ranking text and the term
// constraints, and the scanner that finds the end of a group.
#include "qsdklib/rank.h"

#include <cstring>

namespace hq4 {

namespace {

using uc = unsigned char;

// What the query language's lexer reads as a word character.
bool lexer_word_char(uc c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
           (c >= 0xC0 && c != 0xD7 && c != 0xF7) || c == '*';
}

bool is_keyword(const std::string& w) {
    static const char* const keywords[] = {"and", "or", "not", "near", "within"};
    for (const char* k : keywords) {
        if (std::strlen(k) != w.size()) continue;
        size_t i = 0;
        while (i < w.size() && (w[i] >= 'A' && w[i] <= 'Z' ? char(w[i] | 0x20) : w[i]) == k[i]) ++i;
        if (i == w.size()) return true;
    }
    return false;
}

// A star with fewer than three characters before the first one, in a
// word that is not stars only: the query language refuses it, the ranking
// looks it up as a word that no text holds.
bool short_wildcard(const std::string& w) {
    size_t star = w.find('*');
    return star != std::string::npos && star < 3 && w.find_first_not_of('*') != std::string::npos;
}

bool lexer_word(const std::string& w) {
    for (char c : w)
        if (!lexer_word_char(uc(c))) return false;
    return true;
}

// One word in the query language.
std::string query_word(const std::string& w) {
    if (short_wildcard(w)) return "{}";
    if (lexer_word(w) && !is_keyword(w)) return w;
    return "{" + w + "}";
}

std::string joined(const std::vector<std::string>& runs) {
    std::string s;
    for (const std::string& r : runs) {
        if (!s.empty()) s += ' ';
        s += r;
    }
    return s;
}

// A phrase in the query language: between double quotes when the lexer
// reads every word of it there, else its words side by side.
std::string query_phrase(const std::vector<std::string>& runs) {
    bool quotable = true;
    for (const std::string& r : runs) quotable = quotable && lexer_word(r) && !short_wildcard(r);
    if (quotable) return "\"" + joined(runs) + "\"";
    std::vector<std::string> words;
    for (const std::string& r : runs) words.push_back(query_word(r));
    return joined(words);
}

struct term {
    bool ranked = true;
    int sign = 0;  // 1 required, -1 excluded
    bool quoted = false;
    int kind = 0;  // field kind, 0 without a field
    bool phrase = false;
    std::string field;
    std::vector<std::string> runs;

    std::string query_body() const { return phrase ? query_phrase(runs) : query_word(runs[0]); }
    std::string ranking_body() const { return phrase ? "\"" + joined(runs) + "\"" : runs[0]; }
};

struct splitter {
    const rank_chars& ch;
    const uc* p;

    void skip_space() {
        while (*p && ch.space(*p)) ++p;
    }
    // Up to the first word character or star, or a closing double quote.
    void skip_to_term(bool quoted) {
        while (*p && !ch.term(*p) && !(quoted && *p == '"')) ++p;
    }
    const uc* run_end(const uc* q) const {
        while (ch.term(*q)) ++q;
        return q;
    }
    // A run followed, without white space, by punctuation and a word.
    bool joined_by_punctuation(const uc* q) const {
        q = run_end(q);
        if (!*q || ch.space(*q)) return false;
        while (*q && !ch.space(*q) && !ch.term(*q)) ++q;
        return ch.term(*q);
    }
    // The body's runs; stretches of other characters between two runs
    // part them. Ends at white space, or for a quoted term at its closing
    // double quote (passed over), or at the end.
    void read_body(term& t) {
        for (;;) {
            const uc* e = run_end(p);
            t.runs.emplace_back(reinterpret_cast<const char*>(p), size_t(e - p));
            p = e;
            while (*p && !ch.term(*p) && !(t.quoted ? *p == '"' : ch.space(*p))) ++p;
            if (!ch.term(*p)) break;
        }
        if (t.quoted && *p == '"') ++p;
    }
    // Reads the next term into t; false when only an empty one was left.
    bool read_term(const rank_field* fields, term& t) {
        if (*p == '+' || *p == '-') {
            t.sign = *p == '+' ? 1 : -1;
            t.ranked = *p == '+';
            ++p;
            skip_space();
        }
        if (*p == '"') {
            t.quoted = true;
            ++p;
        }
        skip_to_term(t.quoted);
        if (!ch.term(*p)) {
            if (t.quoted && *p == '"') ++p;
            return false;
        }
        if (!t.quoted) read_field(fields, t);
        if (t.kind == -1 && t.sign != -1) {
            t.sign = 1;
            t.ranked = false;
        }
        t.phrase = t.quoted || joined_by_punctuation(p);
        read_body(t);
        return true;
    }
    // name:value with a name of the table makes a field term; without a
    // value it stays the plain word before the colon.
    void read_field(const rank_field* fields, term& t) {
        const uc* e = run_end(p);
        if (*e != ':') return;
        int kind = field_kind(fields, reinterpret_cast<const char*>(p), size_t(e - p));
        if (!kind) return;
        const uc* keep = p;
        bool quoted = false;
        p = e + 1;
        skip_space();
        if (*p == '"') {
            quoted = true;
            ++p;
        }
        skip_to_term(quoted);
        if (!ch.term(*p)) {
            p = keep;
            return;
        }
        t.kind = kind;
        t.quoted = quoted;
        t.field.assign(reinterpret_cast<const char*>(keep), size_t(e - keep));
    }
};

}  // namespace

void query_split(const rank_field* fields, const char* text, query_split_texts* out, const rank_chars& chars) {
    if (!fields) fields = rank_default_fields;
    out->ranking.clear();
    out->constraints.clear();
    out->ranked_query.clear();
    splitter s{chars, reinterpret_cast<const uc*>(text)};
    for (;;) {
        s.skip_space();
        if (!*s.p) break;
        term t;
        if (!s.read_term(fields, t)) continue;
        std::string prefix = t.kind ? t.field + ":" : "";
        if (t.sign) {
            if (!out->constraints.empty()) out->constraints += " & ";
            if (t.sign < 0) out->constraints += "!";
            out->constraints += prefix + t.query_body();
        }
        if (t.ranked) {
            if (!out->ranking.empty()) out->ranking += " ";
            if (!out->ranked_query.empty()) out->ranked_query += " | ";
            if (t.kind) {
                // A field term is a group that the query language reads.
                std::string group = "(" + prefix + t.query_body() + ")";
                out->ranking += group;
                out->ranked_query += group;
            } else {
                out->ranking += t.ranking_body();
                out->ranked_query += t.query_body();
            }
        }
    }
}

bool query_is_blank(const char* text) {
    for (; *text; ++text)
        if (!std::strchr(" \t\n\v\f\r", *text)) return false;
    return true;
}

size_t query_find_toplevel(const char* text, int ch, int* depth) {
    int open = 0;
    size_t i = 0;
    for (; text[i]; ++i) {
        char c = text[i];
        if (ch != -1 && open == 0 && uc(c) == uc(ch)) break;
        if (c == '{' || c == '"') {
            const char* close = std::strchr(text + i + 1, c == '{' ? '}' : '"');
            if (!close) {
                i += std::strlen(text + i);
                break;
            }
            i = size_t(close - text);
        } else if (c == '(') {
            ++open;
        } else if (c == ')') {
            if (open == 0) break;
            --open;
        }
    }
    if (depth) *depth = open;
    return i;
}

}  // namespace hq4
