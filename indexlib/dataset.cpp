/*
 * Keeps a dataset file in memory as a linked list of entries, one for each comment or recognised
 * line, and turns it back into text. dataset_read builds the list, restoring the ".old" copy or
 * creating a default file when the file does not open. The setters change only the list;
 * dataset_write puts it on disk through a temporary file and a rename, so the path names either
 * the previous or the complete new text. dataset_check tests whether the slot numbering is usable,
 * and dataset_remove_files deletes the files that entries name. A dataset owns its path, entries
 * and their strings until dataset_entries_free.
 */
#include "indexlib/dataset.h"

#include "indexlib/emalloc.h"
#include "indexlib/hq4_abort.h"
#include "indexlib/hq4_result.h"
#include "indexlib/os.h"
#include "indexlib/os_streams.h"
#include "indexlib/xstdio.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace hq4 {

namespace {

// Indexed by entry kind, so the order must match the DS_ constants; the empty word stands at the
// place of comments.
const char* const kKindWords[] = {"", "index", "data", "locmap", "param"};

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Optional sign and digits after optional white space; no digit gives 0.
int to_int(const std::string& s) {
    size_t i = 0;
    while (i < s.size() && is_space(s[i])) ++i;
    bool neg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
    long long v = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        v = v * 10 + (s[i] - '0');
        // Held one above INT_MAX, so that any number of digits cannot overflow v and a minus sign
        // still reaches INT_MIN: "99999999999" gives 2147483647, and with a minus -2147483648.
        if (v > INT_MAX) v = INT_MAX + 1LL;
    }
    if (neg) v = -v;
    return int(std::max<long long>(INT_MIN, std::min<long long>(INT_MAX, v)));
}

// The entry gets its own copies of name and value, so callers may pass buffers they reuse. A null
// value stays null.
dataset_entry* new_entry(int kind, const char* name, const char* value, int tier, int bucket,
                         int locmap) {
    dataset_entry* e = static_cast<dataset_entry*>(EMALLOC(sizeof(dataset_entry)));
    e->next = nullptr;
    e->kind = kind;
    e->name = ESTRDUP(name);
    e->value = value ? ESTRDUP(value) : nullptr;
    e->tier = tier;
    e->bucket = bucket;
    e->locmap = locmap;
    return e;
}

void free_entry(dataset_entry* e) {
    EFREE(e->name);
    if (e->value) EFREE(e->value);
    EFREE(e);
}

// One line (at most 8191 characters, carriage return before the newline
// already dropped) as an entry, or null when it is dropped. *unsafe is set
// for a file entry whose name is not a plain name.
dataset_entry* parse_line(const char* line, size_t len, bool* unsafe) {
    size_t i = 0;
    while (i < len && is_space(line[i])) ++i;
    // A comment keeps its whole line, leading white space and newline included, as its name. The
    // text is copied up to its NUL, so line must be terminated.
    if (i < len && line[i] == '#') return new_entry(DS_COMMENT, line, nullptr, 0, 0, 0);
    // "ind_Ab:index::0:1:" gives the name ind_Ab, the kind index, an empty value, tier 0, bucket 1
    // and no flag. Fields that are missing stay empty and read as 0; text after a sixth colon is
    // dropped.
    std::string field[6];
    int n = 0;
    for (;;) {
        size_t j = i;
        while (j < len && line[j] != ':' && line[j] != '\n' && line[j] != '\r') ++j;
        field[n++] = std::string(line + i, j - i);
        if (n == 6 || j >= len || line[j] != ':') break;
        i = j + 1;
    }
    int kind = 0;
    // Starts at DS_INDEX so that an empty kind field does not match the empty word of comments.
    for (int k = DS_INDEX; k <= DS_PARAM; ++k)
        if (field[1] == kKindWords[k]) kind = k;
    if (!kind) return nullptr;
    // Parameter names never become file names, so they are exempt.
    if (kind != DS_PARAM && !dataset_name_is_safe(field[0].c_str())) *unsafe = true;
    int locmap = 0;
    // The last field is a comma-separated list; words other than "locmap" are ignored and are not
    // written back. Going on while p equals the size lets an empty field end the loop after one
    // turn.
    for (size_t p = 0; p <= field[5].size();) {
        size_t q = field[5].find(',', p);
        if (q == std::string::npos) q = field[5].size();
        if (field[5].compare(p, q - p, "locmap") == 0 && q - p == 6) locmap = 1;
        p = q + 1;
    }
    return new_entry(kind, field[0].c_str(), kind == DS_PARAM ? field[2].c_str() : nullptr,
                     to_int(field[3]), to_int(field[4]), locmap);
}

// Reads every line of f (a longer line as several of 8191 characters);
// *ok is false after a read error or an unsafe name.
dataset_entry* read_entries(FILE* f, bool* ok) {
    dataset_entry* head = nullptr;
    dataset_entry** tail = &head;
    bool unsafe = false;
    char buf[DATASET_LINE];
    for (;;) {
        size_t len = 0;
        int c = 0;
        // One byte is held back for the NUL stored below.
        while (len < sizeof buf - 1 && (c = std::getc(f)) != EOF) {
            buf[len++] = char(c);
            if (c == '\n') break;
        }
        // Nothing was read, not even a newline: the end of the file or a read error, which the
        // stream's error flag tells apart afterwards.
        if (len == 0) break;
        // The text of a line ends at a NUL byte; its newline stays.
        if (char* nul = static_cast<char*>(std::memchr(buf, '\0', len))) {
            bool nl = buf[len - 1] == '\n';
            len = size_t(nul - buf);
            if (nl) buf[len++] = '\n';
        }
        // Carriage returns before the newline go (so that a line reads the
        // same after it was written back).
        while (len >= 2 && buf[len - 1] == '\n' && buf[len - 2] == '\r') {
            buf[len - 2] = '\n';
            --len;
        }
        buf[len] = '\0';
        // Lines of unknown kind leave no entry, so they vanish when the dataset is written again.
        if (dataset_entry* e = parse_line(buf, len, &unsafe)) {
            *tail = e;
            tail = &e->next;
        }
    }
    *ok = !std::ferror(f) && !unsafe;
    return head;
}

// Unset, non-numeric, zero and negative values all give 0, which the caller takes as "use the
// default".
int env_count(const char* name) {
    const char* v = std::getenv(name);
    if (!v) return 0;
    int n = to_int(v);
    return n > 0 ? n : 0;
}

int clamp(int v, int lo, int hi) { return std::max(lo, std::min(hi, v)); }

// Writes text to path through path.tmp; HQ4_OK or HQ4_FAILED.
int write_new_file(const std::string& path, const std::string& text) {
    std::string tmp = path + ".tmp";
    xstdio_check_not_open(tmp.c_str());
    FILE* f = os_create_output(tmp.c_str());
    if (!f) return HQ4_FAILED;
    std::fwrite(text.data(), 1, text.size(), f);
    int bad = os_fflush_check(f);
    if (std::fclose(f) != 0) bad = HQ4_FAILED;
    if (bad != HQ4_OK) return HQ4_FAILED;
    // The rename comes only after a successful flush and close, so a failed write leaves whatever
    // stood at path as it was.
    return os_rename_over(tmp.c_str(), path.c_str());
}

std::string entry_text(const dataset_entry* e) {
    if (e->kind == DS_COMMENT) {
        // A comment read without its newline (the file's last line) gets
        // one, so that a line written after it is not swallowed by it.
        std::string s = e->name;
        if (s.empty() || s.back() != '\n') {
            // As it will read back: carriage returns before a newline go.
            while (!s.empty() && s.back() == '\r') s.pop_back();
            s += '\n';
        }
        return s;
    }
    std::string s = e->name;
    s += ':';
    s += kKindWords[e->kind];
    s += ':';
    if (e->value) s += e->value;
    // A data entry dat_A with bucket 2 becomes "dat_A:data::0:2:"; a parameter carries its value
    // in the third field.
    s += ':' + std::to_string(e->tier) + ':' + std::to_string(e->bucket) + ':';
    if (e->locmap) s += "locmap";
    s += '\n';
    return s;
}

// The first match wins when a name occurs twice. Comments are skipped because their name holds the
// comment text; params_only keeps a file entry of the same name from being taken for a parameter.
dataset_entry* find_entry(dataset* ds, const char* name, bool params_only) {
    for (dataset_entry* e = ds->entries; e; e = e->next) {
        if (e->kind == DS_COMMENT || (params_only && e->kind != DS_PARAM)) continue;
        if (std::strcmp(e->name, name) == 0) return e;
    }
    return nullptr;
}

}  // namespace

int dataset_name_is_safe(const char* name) {
    // File names are joined to a directory, so a slash, "." or ".." could lead out of it or name
    // the directory itself, as would an empty name.
    return name[0] && std::strchr(name, '/') == nullptr && std::strcmp(name, ".") != 0 &&
           std::strcmp(name, "..") != 0;
}

dataset_counts dataset_default_counts(int nbuckets, int ntiers) {
    dataset_counts c;
    // Slot names carry one letter per tier, bucket and data file, and the
    // index needs at least one numbered bucket and two free data files.
    c.tiers = ntiers >= 4 ? ntiers : env_count("HQ4_NTIERS");
    if (c.tiers == 0) c.tiers = 6;
    c.tiers = clamp(c.tiers, 4, 26);
    // These are slots per tier, the spare one included: 4 slots make 3 numbered buckets.
    c.buckets = nbuckets > 0 ? nbuckets : env_count("HQ4_NBUCKETS");
    if (c.buckets == 0) c.buckets = 4;
    c.buckets = clamp(c.buckets, 2, 26);
    c.data = env_count("HQ4_NDATA");
    if (c.data == 0) c.data = 20;
    c.data = clamp(c.data, 3, 26);
    return c;
}

char* dataset_default_text(const dataset_counts& c) {
    std::string s = "#name:index|data|locmap|param:value:tier(int):bucket(int):locmap\n";
    char line[64];
    for (int t = 0; t < c.tiers; ++t)
        for (int i = 0; i < c.buckets; ++i) {
            // In tier 0 the first slot is the spare and the others are numbered from 0: with 4
            // slots, ind_Aa gets -1 and ind_Ab to ind_Ad get 0 to 2. In later tiers all slots are
            // spare.
            std::snprintf(line, sizeof line, "ind_%c%c:index::%d:%d:\n", 'A' + t, 'a' + i, t,
                          t == 0 ? i - 1 : -1);
            s += line;
        }
    for (int i = 0; i < c.data; ++i) {
        std::snprintf(line, sizeof line, "dat_%c:data::0:-1:\n", 'A' + i);
        s += line;
    }
    s += "locmap:locmap::0:-1:\n";
    return ESTRDUP(s.c_str());
}

dataset* dataset_read(const char* path, int* create, int nbuckets, int ntiers) {
    // create goes both ways: on entry it permits creation, on return it tells whether the file was
    // created. The permission is saved before the flag is cleared.
    bool may_create = *create != 0;
    *create = 0;
    std::string p = path;
    FILE* f = std::fopen(path, "re");
    // The backup that dataset_write leaves is tried before a new file is made, so an existing
    // index is not replaced by an empty one while its backup can be restored. The backup is moved,
    // not copied.
    if (!f && os_rename_over((p + ".old").c_str(), path) == HQ4_OK) f = std::fopen(path, "re");
    if (!f && may_create) {
        xstdio_check_not_open(path);
        char* text = dataset_default_text(dataset_default_counts(nbuckets, ntiers));
        int r = write_new_file(p, text);
        EFREE(text);
        if (r != HQ4_OK) return nullptr;
        f = std::fopen(path, "re");
        if (!f) return nullptr;
        *create = 1;
    }
    if (!f) return nullptr;
    bool ok;
    dataset_entry* entries = read_entries(f, &ok);
    std::fclose(f);
    dataset* ds = static_cast<dataset*>(EMALLOC(sizeof(dataset)));
    ds->path = ESTRDUP(path);
    ds->entries = entries;
    // A read error or an unacceptable file name rejects the whole dataset; the entries read so far
    // are freed with it.
    if (!ok) {
        dataset_entries_free(ds);
        *create = 0;
        return nullptr;
    }
    return ds;
}

// The order matters: the new text is complete in the temporary file, the current file is copied to
// ".old", everything is synced, and only then does the rename make the new text current. On
// failure the caller still owns ds and its entries.
int dataset_write(dataset* ds) {
    std::string path = ds->path;
    std::string tmp = path + ".tmp";
    xstdio_check_not_open(tmp.c_str());
    FILE* f = os_create_output(tmp.c_str());
    if (!f) return HQ4_FAILED;
    for (dataset_entry* e = ds->entries; e; e = e->next) {
        std::string line = entry_text(e);
        std::fwrite(line.data(), 1, line.size(), f);
    }
    int bad = os_fflush_check(f);
    if (std::fclose(f) != 0) bad = HQ4_FAILED;
    if (bad != HQ4_OK) return HQ4_FAILED;
    // The backup is optional: when the copy cannot be made, the write goes on without it.
    if (FILE* old = os_copy_file(path.c_str(), (path + ".old").c_str())) std::fclose(old);
    // This file and every file it names reach the disk before it is current
    // (with the entries made so far: the directory sync that follows finds
    // them written).
    os_sync_deferred();
    return os_rename_over(tmp.c_str(), path.c_str());
}

void dataset_entries_free(dataset* ds) {
    if (!ds) return;
    for (dataset_entry* e = ds->entries; e;) {
        // Read before the entry is freed, as its link goes with it.
        dataset_entry* next = e->next;
        free_entry(e);
        e = next;
    }
    EFREE(ds->path);
    EFREE(ds);
}

// The text belongs to the entry: it lasts until the parameter is set again or the dataset is
// freed. Null means there is no such parameter.
const char* dataset_param(dataset* ds, const char* name) {
    dataset_entry* e = find_entry(ds, name, true);
    return e ? e->value : nullptr;
}

void dataset_set_param(dataset* ds, const char* name, const char* value) {
    if (dataset_entry* e = find_entry(ds, name, true)) {
        // Copied before the old value is freed, so value may be the pointer that dataset_param
        // returned for this very parameter.
        char* v = ESTRDUP(value);
        EFREE(e->value);
        e->value = v;
        return;
    }
    // A new parameter goes behind the leading comments and ahead of all other entries. Walking the
    // links instead of the entries makes an empty list need no special case.
    dataset_entry** at = &ds->entries;
    while (*at && (*at)->kind == DS_COMMENT) at = &(*at)->next;
    dataset_entry* e = new_entry(DS_PARAM, name, value, 0, 0, 0);
    e->next = *at;
    *at = e;
}

// Here and in the next two setters a name without an entry is ignored and nothing is reported.
void dataset_set_bucket(dataset* ds, const char* name, int bucket) {
    if (dataset_entry* e = find_entry(ds, name, false)) e->bucket = bucket;
}

void dataset_set_tier(dataset* ds, const char* name, int tier) {
    if (dataset_entry* e = find_entry(ds, name, false)) e->tier = tier;
}

void dataset_set_locmap(dataset* ds, const char* name, int flag) {
    if (dataset_entry* e = find_entry(ds, name, false)) e->locmap = flag;
}

void dataset_foreach(dataset* ds, void (*routine)(void*, dataset_entry*), void* arg) {
    for (dataset_entry* e = ds->entries; e; e = e->next) routine(arg, e);
}

namespace {

// The files of an entry: name.n for n below this (n = 0 is the name).
// A bucket has four files (its count sub-index is name.3).
int file_count(const dataset_entry* e) { return e->kind == DS_INDEX ? 4 : 3; }

}  // namespace

// Frees ds in every case, so the caller must not use it afterwards; keep is only read. The result
// tells only whether the dataset file itself was removed, not whether the files of its entries
// were.
int dataset_remove_files(dataset* ds, dataset* keep, const char* directory) {
    std::vector<std::pair<std::string, int>> kept;
    if (keep)
        for (dataset_entry* e = keep->entries; e; e = e->next)
            if (e->kind != DS_COMMENT)
                for (int n = 0; n < file_count(e); ++n) kept.emplace_back(e->name, n);
    // binary_search below needs this order. Name and number are compared together, so when a name
    // is an index entry in ds but a data entry in keep, its ".3" file is still removed.
    std::sort(kept.begin(), kept.end());
    std::string dir = directory ? directory : "";
    for (dataset_entry* e = ds->entries; e; e = e->next) {
        if (e->kind == DS_COMMENT || e->kind == DS_PARAM || !dataset_name_is_safe(e->name))
            continue;
        for (int n = 0; n < file_count(e); ++n) {
            if (std::binary_search(kept.begin(), kept.end(), std::make_pair(std::string(e->name), n)))
                continue;
            std::string file = dir.empty() ? e->name : dir + "/" + e->name;
            // Number 0 is the bare name: ind_Ab, then ind_Ab.1, ind_Ab.2 and, for an index entry,
            // ind_Ab.3.
            if (n > 0) file += "." + std::to_string(n);
            os_unlink(file.c_str());
        }
    }
    int r = os_unlink(ds->path) == HQ4_OK ? HQ4_OK : HQ4_FAILED;
    dataset_entries_free(ds);
    return r;
}

// Collects the bucket numbers of each tier and of the data files, then checks them in tier order.
// The two results are set only when everything holds.
int dataset_check(dataset* ds, int* buckets, int* tiers) {
    std::vector<std::vector<int>> tier(DATASET_MAX_TIERS);
    std::vector<int> data;
    int ntiers = 0;
    for (dataset_entry* e = ds->entries; e; e = e->next) {
        if (e->kind == DS_INDEX) {
            if (e->tier < 0 || e->tier >= DATASET_MAX_TIERS) return HQ4_FAILED;
            tier[size_t(e->tier)].push_back(e->bucket);
            // The highest tier named decides the count; a tier left out below it has no slots and
            // fails the size test further down.
            ntiers = std::max(ntiers, e->tier + 1);
        } else if (e->kind == DS_DATA) {
            data.push_back(e->bucket);
        }
    }
    // Numbered records 0 .. j-1 exactly, then spares (-1): j, or -1.
    auto numbered = [](std::vector<int>& v, size_t min_spares) -> int {
        // Spares sort last, everything else ascending. {1, -1, 0} becomes 0, 1, -1 and answers 2;
        // {0, 2, -1} has a gap and {0, 0, -1} a duplicate, so both answer -1, as does any negative
        // number other than -1.
        std::sort(v.begin(), v.end(), [](int a, int b) {
            return a == -1 ? false : b == -1 ? true : a < b;
        });
        size_t j = 0;
        while (j < v.size() && v[j] != -1) {
            if (v[j] != int(j)) return -1;
            ++j;
        }
        return v.size() - j >= min_spares ? int(j) : -1;
    };
    if (ntiers == 0) return HQ4_FAILED;
    int b = -1;
    bool empty_seen = false;
    for (int t = 0; t < ntiers; ++t) {
        int j = numbered(tier[size_t(t)], 1);
        if (j < 0) return HQ4_FAILED;
        if (t == 0) {
            if (j == 0) return HQ4_FAILED;
            // Tier 0 sets the bucket number that every other tier in use must match.
            b = j;
        }
        if (j > 0) {
            // Tiers in use must follow one another from tier 0 without an empty one between them.
            if (empty_seen || j != b) return HQ4_FAILED;
        } else {
            // An empty tier needs room for a full set of b buckets and one spare; with 3 buckets
            // that is 4 slots, just what the default layout provides.
            if (int(tier[size_t(t)].size()) < b + 1) return HQ4_FAILED;
            empty_seen = true;
        }
    }
    // At least one tier has to be wholly spare.
    if (!empty_seen) return HQ4_FAILED;
    // Data files may all be spare, as in a newly created dataset, but two spares must remain
    // whatever is in use.
    if (data.size() < 3 || numbered(data, 2) < 0) return HQ4_FAILED;
    *buckets = b;
    *tiers = ntiers;
    return HQ4_OK;
}

}  // namespace hq4
