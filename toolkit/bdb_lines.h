// Lines of database journals and checkpoints, as Tcl text.
#pragma once

#include <tcl.h>

#include <string>
#include <vector>

namespace znt {

// CR/LF escaping of values, and its reversal; both append to out.
void filter_crlf(const std::string& text, std::string& out);
void add_back_crlf(const std::string& text, std::string& out);

// A journal or checkpoint line (without its line end) holding the words,
// the last one being the value. Reading it back (split_db_line) gives
// every word exactly; false if no such line can be made.
bool make_db_line(const std::vector<std::string>& words, std::string& line);

// Reads a line: the escaping is reversed over the whole line, then the
// line is split as a list. False when it is no list.
bool split_db_line(const std::string& line, std::vector<std::string>& words);

// Reads the next line of a journal or checkpoint. False at the end of the
// file or at an empty line, and with cut_short_ends at a last line without
// its line end (as a journal write interrupted by a crash leaves it);
// *failed tells a read error.
bool read_db_line(Tcl_Channel chan, std::string& line, bool cut_short_ends, bool* failed);

}  // namespace znt
