// The HTML text of a table. Texts go out as they stand: cells, headings
// and the caption may carry HTML of their own.
#include <string>

#include "toolkit/htmltable.h"

namespace htmltable {

std::string html_table_generate(const Table& t) {
    std::string out;
    if (t.border) {
        out += "<TABLE BORDER";
        if (t.border_width != 0) out += "= " + std::to_string(t.border_width);
        if (t.width != 0) out += " WIDTH = " + std::to_string(t.width) + "%";
        out += ">\n";
    } else {
        out += "<TABLE>\n";
    }
    if (t.caption.present) out += "<CAPTION>" + t.caption.text + "</CAPTION>\n";
    if (t.has_headings) {
        for (size_t c = 0; c < t.col_count; ++c) {
            out += "<TH>";
            bool given = c < t.headings.size() && t.headings[c].present;
            out += given ? t.headings[c].text : "&nbsp;";
        }
    }
    if (!t.rows.empty() && t.col_count != 0) {
        out += "\n";
        for (const std::vector<Text>& row : t.rows) {
            out += "\n<TR>";
            for (const Text& cell : row) {
                out += "<TD>";
                out += cell.present ? cell.text : "&nbsp;";
            }
            out += "</TR>";
        }
    }
    out += "\n</TABLE>\n";
    return out;
}

}  // namespace htmltable
