// Special words of an index. Each begins with a blank, so no word that
// word splitting produces can equal one of them.
#pragma once

namespace hq4 {

// The docid word at a document's first location: " I" and the docid.
inline constexpr char HQ4_DOCID_FORMAT[] = " I%s";
// Date words: the day count shifted right by the level, and the level.
inline constexpr char HQ4_DATE_FORMAT[] = " D%x_%x";
// Field bounds: " [" and the name at the field's first location, " ]"
// and the name at its last.
inline constexpr char HQ4_FIELD_START_FORMAT[] = " [%s";
inline constexpr char HQ4_FIELD_END_FORMAT[] = " ]%s";
// At a document's last location.
inline constexpr char HQ4_ENDDOC_WORD[] = " - ENDDOC - ";
// At the first and last location of a document spanning 0x4000 or more.
inline constexpr char HQ4_BEGBIG16_WORD[] = " - BEGBIG16 - ";
inline constexpr char HQ4_BIGEND16_WORD[] = " - BIGEND16 - ";
// At the last location of a deleted document.
inline constexpr char HQ4_DELETED_WORD[] = " - DELETED - ";
// A document spanning at least this many locations beyond its first is big.
inline constexpr unsigned HQ4_BIG_DOCUMENT = 0x4000;

}  // namespace hq4
