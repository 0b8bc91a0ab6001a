/*
 * Gives out read streams that can share one file object, found through two hash tables, one by
 * name and one by handle. A stream gets its bytes late: the first fill attaches either the shared
 * whole-file image or a private buffer, and the position is worked out from end_off and the bytes
 * left before end. Streams hold a reference on the file object, and closing the last one releases
 * its image, blob, handle and table entries. The tables and the threshold are plain globals and
 * the lock operations do nothing, so callers must keep threads apart themselves.
 */
#include "indexlib/xstdio.h"

#include "indexlib/emalloc.h"
#include "indexlib/hq4_abort.h"
#include "indexlib/hq4_result.h"

#include <cstring>

namespace hq4 {

namespace {

constexpr unsigned kChains = 257;

xfile* g_names[kChains];
xfile* g_handles[kChains];
// A failed mapping halves this for the whole process, so later files above the new value go
// straight to private buffers.
long g_threshold = XS_INITIAL_THRESHOLD;

unsigned name_chain(const char* name) {
    uint32_t h = 0;
    for (const char* p = name; *p; ++p) {
        // The byte is sign-extended whatever the signedness of plain char, so a byte of 0x80 or
        // more also flips the high bits of the hash.
        uint32_t c = uint32_t(int32_t(static_cast<signed char>(*p)));
        h = h ^ (c ^ (h << 4));
    }
    return h % kChains;
}

// The cast keeps the index within 0 to 256 even for a negative handle.
unsigned handle_chain(int handle) { return unsigned(handle) % kChains; }

xfile* find_name(const char* name) {
    for (xfile* f = g_names[name_chain(name)]; f; f = f->next_by_name)
        if (std::strcmp(f->name, name) == 0) return f;
    return nullptr;
}

xfile* find_handle(int handle) {
    for (xfile* f = g_handles[handle_chain(handle)]; f; f = f->next_by_handle)
        if (f->handle == handle) return f;
    return nullptr;
}

void enter_handle(xfile* f) {
    HQ4_CHECK(!find_handle(f->handle), HQ4_ABORT_INTERNAL, nullptr);
    xfile** chain = &g_handles[handle_chain(f->handle)];
    f->next_by_handle = *chain;
    *chain = f;
    f->in_handles = 1;
}

void remove_handle(xfile* f) {
    // p points at the link that leads to the entry, so the head of the chain and a later entry are
    // unlinked by the same store.
    for (xfile** p = &g_handles[handle_chain(f->handle)]; *p; p = &(*p)->next_by_handle) {
        if (*p == f) {
            *p = f->next_by_handle;
            f->in_handles = 0;
            return;
        }
    }
    HQ4_ABORT(HQ4_ABORT_INTERNAL, nullptr);
}

void remove_name(xfile* f) {
    for (xfile** p = &g_names[name_chain(f->name)]; *p; p = &(*p)->next_by_name) {
        if (*p == f) {
            *p = f->next_by_name;
            f->in_names = 0;
            return;
        }
    }
    HQ4_ABORT(HQ4_ABORT_INTERNAL, nullptr);
}

// The object's handle, reopening the file by name when a mapped file gave
// it back.
int file_handle(xfile* f) {
    // An object without a name cannot be reopened, so its handle is returned as it stands.
    if (f->handle != OS_INVALID_HANDLE || !f->name[0]) return f->handle;
    int h = os_open_read(f->name);
    if (h == OS_INVALID_HANDLE) return h;
    f->handle = h;
    // A fresh handle stands at 0; xs_fill compares os_pos with the wanted offset to decide whether
    // to seek.
    f->os_pos = 0;
    enter_handle(f);
    return h;
}

void release_file(xfile* f) {
    // The table entries go before the memory does: the chains run through this object, and a later
    // lookup would follow them into freed memory.
    if (f->in_names) remove_name(f);
    if (f->in_handles) remove_handle(f);
    if (f->handle != OS_INVALID_HANDLE) os_close(f->handle);
    // A length of 0 marks a blob that is the caller's own pointer, which is not freed here.
    if (f->blob && f->blob_length) EFREE(f->blob);
    if (f->image) {
        if (f->mapped) {
            HQ4_CHECK(os_unmap(f->image, size_t(f->size)) == HQ4_OK, HQ4_ABORT_UNMAP, nullptr);
        } else {
            EFREE(f->image);
        }
    }
    EFREE(f);
}

bool mode_ok(const char* mode) {
    return mode && (std::strcmp(mode, "r") == 0 || std::strcmp(mode, "rb") == 0);
}

extern const xstream_ops g_ops;

xstream* new_stream(xfile* f) {
    ++f->refcount;
    xstream* s = static_cast<xstream*>(EMALLOC(sizeof(xstream)));
    // With cur equal to end, the first xs_getc calls fill, which attaches a buffer.
    s->buf_start = s->cur = s->end = nullptr;
    s->buf_size = XS_DEFAULT_BUFFER;
    s->start_off = 0;
    s->end_off = 0;
    s->flags = XS_STREAM | (f->size_unknown ? XS_UNSEEKABLE : 0);
    s->file = f;
    s->ops = &g_ops;
    return s;
}

// A new file object on an open handle; by_name says whether it goes into
// the name registry as well as the handle registry.
xfile* new_file(int handle, const char* name, bool by_name) {
    size_t n = std::strlen(name) + 1;
    // The name lies right behind the object in the same allocation, so one EFREE releases both.
    xfile* f = static_cast<xfile*>(EMALLOC(sizeof(xfile) + n));
    std::memset(f, 0, sizeof(xfile));
    f->name = reinterpret_cast<char*>(f + 1);
    std::memcpy(f->name, name, n);
    f->handle = handle;
    f->size = -1;
    HQ4_CHECK(os_fstat(handle, &f->status) == HQ4_OK, HQ4_ABORT_STAT, name);
    // Seeking to the end gives the size. When that fails the object stays out of both tables, so
    // another open of the same file makes a new object.
    uint32_t end = os_seek(handle, 0, 2);
    if (end == OS_SEEK_FAILED) {
        f->size_unknown = 1;
        return f;
    }
    f->size = long(end);
    // The seek left the handle at the end, so the first buffered fill, wanting offset 0, sees the
    // difference and seeks back.
    f->os_pos = long(end);
    if (by_name) {
        xfile** chain = &g_names[name_chain(name)];
        f->next_by_name = *chain;
        *chain = f;
        f->in_names = 1;
    }
    enter_handle(f);
    return f;
}

void own_buffer(xstream* s, size_t size) {
    s->buf_size = size ? size : XS_DEFAULT_BUFFER;
    s->buf_start = s->cur = s->end = static_cast<unsigned char*>(EMALLOC(s->buf_size));
    s->flags |= XS_OWNBUF;
}

void xs_attach_buffer(xstream* s, unsigned char* buffer, int, size_t size) {
    if (s->buf_start) return;
    // A buffer passed in stays the caller's: XS_OWNBUF is not set, so xs_close does not free it.
    if (buffer) {
        s->buf_start = s->cur = s->end = buffer;
        s->buf_size = size;
        return;
    }
    xfile* f = s->file;
    // Another stream may have built the image already; then this one just points at it.
    if (!f->image) {
        if (f->size_unknown || f->size > g_threshold) {
            own_buffer(s, size);
            return;
        }
        if (f->size > 0) {
            void* v = os_map(file_handle(f), nullptr, size_t(f->size));
            if (!v || v == OS_MAP_FAILED) {
                g_threshold /= 2;
                own_buffer(s, size);
                return;
            }
            f->mapped = 1;
            f->image = static_cast<unsigned char*>(v);
            f->image_filled = f->image + f->size;
            // The mapping outlives the handle, so a named file can give it back and let
            // file_handle reopen it on demand. The table entry must go first, while f->handle
            // still tells its chain.
            if (f->name[0]) {
                HQ4_CHECK(f->in_handles, HQ4_ABORT_INTERNAL, nullptr);
                remove_handle(f);
                os_close(f->handle);
                f->handle = OS_INVALID_HANDLE;
            }
        } else {
            // An empty file: an image of no bytes.
            f->image = f->image_filled = static_cast<unsigned char*>(EMALLOC(1));
        }
    }
    // end is put at the start of the image, not behind its last byte, so that the next read goes
    // through xs_fill, which sets end and end_off together.
    s->buf_start = s->cur = s->end = f->image;
    s->buf_size = size_t(f->size);
}

int fail(xstream* s, int flag) {
    s->flags |= flag;
    return -1;
}

int xs_fill(xstream* s) {
    // Both conditions stick: reading on gives -1 again until a seek to an offset inside the file
    // clears XS_EOF. Nothing here clears XS_ERROR.
    if (s->flags & (XS_EOF | XS_ERROR)) return -1;
    if (!s->buf_start) xs_attach_buffer(s, nullptr, 0, 0);
    xfile* f = s->file;
    if (f->image && s->buf_start == f->image) {
        long filled = long(f->image_filled - f->image);
        s->end = f->image_filled;
        // end_off holds the offset to read next. In a file of 100 bytes, a first seek to 40 leaves
        // 40 here; reading resumes at image + 40 and end_off becomes 100.
        if (s->end_off < filled) {
            s->cur = f->image + s->end_off;
            s->end_off = filled;
            return *s->cur++;
        }
        return fail(s, XS_EOF);
    }
    int h = file_handle(f);
    if (h == OS_INVALID_HANDLE) return fail(s, XS_ERROR);
    // Streams on one file share the handle, so another stream may have moved it since the last
    // read here.
    if (!(s->flags & XS_UNSEEKABLE) && s->end_off != f->os_pos) {
        uint32_t r = os_seek(h, s->end_off, 0);
        if (r == OS_SEEK_FAILED) return fail(s, XS_ERROR);
        f->os_pos = long(r);
    }
    long n = os_read(h, s->buf_start, s->buf_size);
    if (n < 0) return fail(s, XS_ERROR);
    if (n == 0) return fail(s, XS_EOF);
    f->os_pos += n;
    // start_off must take the old end_off before n is added, as that is the offset of the first
    // byte just read.
    s->start_off = s->end_off;
    s->cur = s->buf_start;
    s->end = s->buf_start + n;
    s->end_off += n;
    return *s->cur++;
}

int xs_seek(xstream* s, long offset, int whence) {
    if (s->flags & (XS_ERROR | XS_UNSEEKABLE)) return HQ4_FAILED;
    long base;
    switch (whence) {
    case 0: base = 0; break;
    case 1: base = xs_pos(s); break;
    case 2: base = s->file->size; break;
    default: return HQ4_FAILED;
    }
    long off;
    if (__builtin_add_overflow(base, offset, &off) || off < 0) return HQ4_FAILED;
    // Seeking to the end or beyond succeeds; the flag makes the next read return -1 without
    // touching the file.
    if (off >= s->file->size)
        s->flags |= XS_EOF;
    else
        s->flags &= ~XS_EOF;
    long valid = long(s->end - s->buf_start);
    // Within the buffer no read is needed. With 100 bytes held from offset 8192, a seek to 8200
    // puts cur at buf_start + 8 and end_off at 8292. end_off is set again because an earlier seek
    // outside the buffer may have changed it.
    if (s->start_off <= off && off < s->start_off + valid) {
        s->cur = s->buf_start + (off - s->start_off);
        s->end_off = s->start_off + valid;
    } else {
        // Nothing is read yet: with cur equal to end, xs_pos gives off, and the next read fills
        // from there.
        s->end_off = off;
        s->cur = s->end;
    }
    return HQ4_OK;
}

long xs_tell(xstream* s) { return (s->flags & XS_ERROR) ? HQ4_FAILED : xs_pos(s); }

int xs_close(xstream* s) {
    int failed = (s->flags & XS_ERROR) != 0;
    // An image is left alone here, since it belongs to the file object and other streams may be
    // using it.
    if (s->flags & XS_OWNBUF) EFREE(s->buf_start);
    xfile* f = s->file;
    if (--f->refcount == 0) release_file(f);
    EFREE(s);
    return failed ? HQ4_FAILED : HQ4_OK;
}

// The blob hangs on the file object, so streams sharing that object see the same one. An existing
// blob is kept unless replace is set, and the result is the blob in force. With length 0 the
// pointer itself is stored, otherwise a copy. data must not point into a copied blob being
// replaced, as that is freed before the new copy is made.
void* xs_set_blob(xstream* s, void* data, size_t length, int replace) {
    xfile* f = s->file;
    if (f->blob && replace) {
        if (f->blob_length) EFREE(f->blob);
        f->blob = nullptr;
        f->blob_length = 0;
    }
    if (!f->blob) {
        if (length == 0) {
            f->blob = data;
        } else {
            f->blob = EMALLOC(length);
            std::memcpy(f->blob, data, length);
            f->blob_length = length;
        }
    }
    return f->blob;
}

void* xs_get_blob(xstream* s, size_t* length) {
    if (length) *length = s->file->blob_length;
    return s->file->blob;
}

int xs_os_handle(xstream* s) { return file_handle(s->file); }

int xs_get_byte(xstream* s) { return xs_getc(s); }

// The multi-byte readers do not stop at the end: callers test the flags.
uint32_t get_le(xstream* s, int n) {
    uint32_t v = 0;
    // The bytes 0x34 0x12 give 0x1234. At the end xs_getc returns -1, which the mask turns into
    // 0xFF.
    for (int i = 0; i < n; ++i) v |= uint32_t(xs_getc(s) & 0xFF) << (8 * i);
    return v;
}

uint32_t xs_get16(xstream* s) { return get_le(s, 2); }
uint32_t xs_get24(xstream* s) { return get_le(s, 3); }
uint32_t xs_get32(xstream* s) { return get_le(s, 4); }
uint32_t xs_get64low(xstream* s) {
    uint32_t v = get_le(s, 4);
    // The high half is read and dropped to move the stream past all 8 bytes.
    get_le(s, 4);
    return v;
}

void xs_lock(xstream*) {}
void xs_unlock(xstream*) {}

// The new stream shares the file but starts at offset 0, not at the position of s.
xstream* xs_dup(xstream* s) { return new_stream(s->file); }

void xs_status(xstream* s, os_stat_record* r) { *r = s->file->status; }

// Filled by position, so the order must match the fields of xstream_ops.
const xstream_ops g_ops = {
    xs_attach_buffer, xs_fill,    xs_seek,     xs_tell,  xs_close,  xs_set_blob,
    xs_get_blob,      xs_os_handle, xs_get_byte, xs_get16, xs_get24, xs_get32,
    xs_get64low,      xs_lock,    xs_unlock,   xs_dup,   xs_status,
};

}  // namespace

int xstdio_init() { return HQ4_OK; }

xstream* hq4_xfopen(const char* path, const char* mode) {
    if (!mode_ok(mode) || !path || !path[0]) return nullptr;
    // Names are compared as text: two spellings of one path get separate file objects.
    xfile* f = find_name(path);
    if (!f) {
        int h = os_open_read(path);
        if (h == OS_INVALID_HANDLE) return nullptr;
        f = new_file(h, path, true);
    }
    return new_stream(f);
}

xstream* xstdio_open_handle(int handle, const char* mode) {
    if (!mode_ok(mode) || handle == OS_INVALID_HANDLE) return nullptr;
    xfile* f = find_handle(handle);
    // A new object takes the handle over: closing its last stream closes the handle too.
    if (!f) f = new_file(handle, "", false);
    return new_stream(f);
}

void xstdio_check_not_open(const char* path) {
    HQ4_CHECK(!find_name(path), HQ4_ABORT_STILL_OPEN, path);
}

long xstdio_set_threshold(long n) {
    g_threshold = n < long(XS_DEFAULT_BUFFER) ? long(XS_DEFAULT_BUFFER) : n;
    return g_threshold;
}

long xstdio_threshold() { return g_threshold; }

}  // namespace hq4
