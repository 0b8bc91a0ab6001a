// Diagnostic listing of a query tree.
#include "querylib/qtree.h"

#include <ctime>

namespace hq4 {

namespace {

// "d/m/yyyy" of a DATE's local time.
void format_date(const qnode* n, char* out, size_t size) {
    time_t t = n->time;
    std::tm tm{};
    // Fills the caller's own tm, so two dates can be formatted in a row without sharing a static
    // buffer. Its month counts from 0 and its year from 1900, hence the additions below.
    localtime_r(&t, &tm);
    std::snprintf(out, size, "%d/%d/%d", tm.tm_mday, tm.tm_mon + 1, tm.tm_year + 1900);
}

// Siblings are walked by the loop and children by recursion, so the stack grows with the depth of
// the tree and not with the length of a list.
void dump_node(FILE* f, const qnode* n, int level) {
    for (; n; n = n->next) {
        if (n->type != QNODE_ROOT) {
            // An empty string padded to the given width makes the indent, four spaces a level.
            std::fprintf(f, "%*s", 4 * level, "");
            char a[40], b[40];
            switch (n->type) {
            case QNODE_WORD:
                if (n->text) std::fprintf(f, "\"%s\"", n->text);
                else std::fputs("NULL", f);
                break;
            case QNODE_ALL: std::fputs("\"*\"", f); break;
            case QNODE_SEP: std::fputs(".", f); break;
            case QNODE_DATE:
                format_date(n, a, sizeof(a));
                std::fprintf(f, "DATE: %s", a);
                break;
            case QNODE_RANGE:
                // Both ends are checked before formatting, so a malformed range still gets a line
                // in the listing.
                if (n->child && n->child->type == QNODE_DATE && n->child->next && n->child->next->type == QNODE_DATE) {
                    format_date(n->child, a, sizeof(a));
                    format_date(n->child->next, b, sizeof(b));
                    std::fprintf(f, "%s - %s", a, b);
                } else {
                    std::fputs("??Non-date in date-range??", f);
                }
                break;
            case QNODE_PHRASE: std::fputs("PHRASE", f); break;
            case QNODE_NOT: std::fputs("NOT", f); break;
            case QNODE_AND: std::fputs("AND", f); break;
            case QNODE_OR: std::fputs(n->excl_deleted ? "OR *" : "OR", f); break;
            case QNODE_NEAR: std::fputs("NEAR", f); break;
            case QNODE_BEFORE: std::fputs("BEFORE", f); break;
            case QNODE_KEYWORD:
                std::fprintf(f, "KEYWORD: \"%s\"%s", n->text ? n->text : "", n->excl_deleted ? " *" : "");
                break;
            default: std::fputs("??", f); break;
            }
            std::fputc('\n', f);
        }
        // A range has already shown its dates on its own line, so its children are skipped. A root
        // prints no line and therefore adds no level.
        if (n->type != QNODE_RANGE) dump_node(f, n->child, n->type == QNODE_ROOT ? level : level + 1);
        if (n->type == QNODE_ROOT) return;
    }
}

}  // namespace

void qtree_dump(FILE* stream, const qnode* root) {
    // Starting at 1 indents what lies below a root by four spaces; a subtree passed without its
    // root starts at the margin, and its following siblings are listed too.
    if (root) dump_node(stream, root, root->type == QNODE_ROOT ? 1 : 0);
}

}  // namespace hq4
