// A document of a handle: started, filled with words, literals and fields,
// dated, given its data, and ended into the pending-document list.
#include "indexlib/datewords.h"
#include "indexlib/doclist.h"
#include "indexlib/special_words.h"
#include "qsdklib/qdx_internal.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

namespace hq4 {

namespace {

std::string special(const char* lead, const char* text) { return std::string(lead) + text; }

}  // namespace

int qdx_startdoc(qdx_handle* h, const char* docid, uint32_t* first) {
    if (std::strlen(docid) > QDX_MAX_DOCID) return QDX_DOCID_ERR;
    if (!h->pending) h->pending = doclist_new(h->index);
    if (h->doc_first != QDX_NO_DOC) return QDX_STARTDOC_ERR;
    h->doc_first = doclist_startdoc(h->pending);
    doclist_addword(h->pending, special(" I", docid).c_str(), h->doc_first);
    h->doc_date = int32_t(std::time(nullptr));
    *first = h->doc_first;
    return QDX_OK;
}

int qdx_enddoc(qdx_handle* h, const char* docid) {
    if (!qdx_doc_open(h)) return QDX_STARTDOC_ERR;
    size_t id_length = std::strlen(docid);
    if (id_length > QDX_MAX_DOCID) return QDX_DOCID_ERR;
    char dates[DATE_LEVELS][DATE_WORD_SIZE];
    date_words(h->doc_date, dates);
    for (const char* word : dates) doclist_addword(h->pending, word, h->doc_first);

    // "%03d" of the docid's length + 1, the docid, a NUL, the data.
    std::string record(3 + id_length + 1 + h->doc_data_length, '\0');
    char length_text[8];
    std::snprintf(length_text, sizeof length_text, "%03d", int(id_length + 1));
    std::memcpy(&record[0], length_text, 3);
    std::memcpy(&record[3], docid, id_length);
    std::memcpy(&record[4 + id_length], h->doc_data, h->doc_data_length);
    doclist_enddoc(h->pending, date_day(h->doc_date), record.data(), uint32_t(record.size()));
    h->doc_first = QDX_NO_DOC;
    // Data set for one document does not carry over to the next.
    h->doc_data_length = 0;
    return QDX_OK;
}

int qdx_addliteral(qdx_handle* h, const char* word, uint32_t location) {
    if (!qdx_doc_open(h)) return QDX_STARTDOC_ERR;
    if (qdx_check_location(h, location) != QDX_OK) return QDX_OVRFLOW_ERR;
    // The engine's own words begin with a blank; a literal may not pose as
    // one of them.
    if (word[0] == ' ') return QDX_OK;
    doclist_addword(h->pending, word, location);
    return QDX_OK;
}

int qdx_addfield(qdx_handle* h, const char* name, uint32_t l1, uint32_t l2) {
    if (!qdx_doc_open(h)) return QDX_STARTDOC_ERR;
    if (std::strlen(name) > QDX_MAX_FIELD) return QDX_FIELD_ERR;
    if (l2 <= l1) return QDX_OK;
    if (qdx_check_location(h, l1) != QDX_OK || qdx_check_location(h, l2 - 1) != QDX_OK)
        return QDX_OVRFLOW_ERR;
    doclist_addword(h->pending, special(" [", name).c_str(), l1);
    doclist_addword(h->pending, special(" ]", name).c_str(), l2 - 1);
    return QDX_OK;
}

int qdx_setdate(qdx_handle* h, int year, int month, int day) {
    if (year < 1970 || year > 2036) return QDX_DATE_ERR;
    h->doc_date = date_make(year, month - 1, day);
    return QDX_OK;
}

int qdx_setdocdata(qdx_handle* h, const char* data, size_t length) {
    if (length > QDX_MAX_DOCDATA) return QDX_DOCDATA_ERR;
    if (length) std::memcpy(h->doc_data, data, length);
    h->doc_data_length = length;
    return QDX_OK;
}

}  // namespace hq4
