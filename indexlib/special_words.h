// Words that delimit and mark documents in an index. Each begins with a
// blank, so that no word made by splitting text can equal one of them.
#pragma once

inline constexpr const char* HQ4_WORD_ENDDOC = " - ENDDOC - ";      // a document's last location
inline constexpr const char* HQ4_WORD_BEGBIG16 = " - BEGBIG16 - ";  // first location of a big document
inline constexpr const char* HQ4_WORD_BIGEND16 = " - BIGEND16 - ";  // last location of a big document
inline constexpr const char* HQ4_WORD_DELETED = " - DELETED - ";    // last location of a deleted document
inline constexpr const char* HQ4_DOCID_FORMAT = " I%s";             // docid word, at the first location
inline constexpr const char* HQ4_DATE_FORMAT = " D%x_%x";           // date word: day count >> level, level
inline constexpr const char* HQ4_FIELD_START_FORMAT = " [%s";       // field's first location
inline constexpr const char* HQ4_FIELD_END_FORMAT = " ]%s";         // field's last location
// A document spanning at least this many locations beyond its first is big.
inline constexpr unsigned HQ4_BIG_DOCUMENT = 0x4000;
