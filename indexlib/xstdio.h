// Shared read streams. All streams of a process on one file share one file
// object (handle, size, status, whole-file image, user blob); a file up to
// the threshold is mapped whole once, larger ones are read through a
// private buffer per stream. A registry of open names lets writers refuse
// to overwrite a file this process is reading.
#pragma once

#include "indexlib/os.h"

#include <cstddef>
#include <cstdint>

namespace hq4 {

struct xstream;

enum {
    XS_EOF = 1,
    XS_ERROR = 2,
    XS_OWNBUF = 4,       // the stream owns an allocated buffer
    XS_UNSEEKABLE = 8,   // the file's size is unknown
    XS_STREAM = 16,      // set on every stream of this layer
};

inline constexpr size_t XS_DEFAULT_BUFFER = 8192;
// Files up to this size are mapped whole. With a 64-bit address space that
// is every file whose offsets fit the formats' 32 bits; a failed mapping
// still halves it.
inline constexpr long XS_INITIAL_THRESHOLD = sizeof(void*) >= 8 ? long(0xFFFFFFFFu) : 500000;

// The shared file object.
struct xfile {
    int handle;              // invalid once a mapped file gave it back
    long os_pos;             // the handle's position as last set here
    int refcount;
    int mapped;
    unsigned char* image;    // whole-file image, or null
    unsigned char* image_filled;
    size_t blob_length;      // 0 when the blob is the caller's pointer
    void* blob;
    xfile* next_by_name;
    xfile* next_by_handle;
    int size_unknown;        // entered in no registry
    long size;
    os_stat_record status;
    int in_names;            // entered in the name registry
    int in_handles;          // entered in the handle registry
    char* name;              // "" for an object made from a bare handle
};

// The operations of a stream, in slot order.
struct xstream_ops {
    void (*attach_buffer)(xstream*, unsigned char* buffer, int unused, size_t size);
    // The next byte, or -1 with XS_EOF or XS_ERROR set.
    int (*fill)(xstream*);
    // whence 0, 1 or 2 (the end): HQ4_OK, or HQ4_FAILED for a stream with
    // XS_ERROR or XS_UNSEEKABLE, another whence, or an offset below 0.
    int (*seek)(xstream*, long offset, int whence);
    // The position, or HQ4_FAILED with XS_ERROR set.
    long (*tell)(xstream*);
    // Frees the stream: HQ4_OK, or HQ4_FAILED when XS_ERROR was set.
    int (*close)(xstream*);
    void* (*set_blob)(xstream*, void* data, size_t length, int replace);
    void* (*get_blob)(xstream*, size_t* length);
    int (*os_handle)(xstream*);
    int (*get_byte)(xstream*);
    uint32_t (*get16)(xstream*);
    uint32_t (*get24)(xstream*);
    uint32_t (*get32)(xstream*);
    uint32_t (*get64low)(xstream*);
    void (*lock)(xstream*);
    void (*unlock)(xstream*);
    xstream* (*dup)(xstream*);
    void (*status)(xstream*, os_stat_record*);
};

struct xstream {
    unsigned char* buf_start;
    size_t buf_size;
    long start_off;          // file offset of buf_start (buffered mode)
    unsigned char* cur;
    unsigned char* end;
    long end_off;            // file offset of end
    int flags;
    xfile* file;
    const xstream_ops* ops;
};

// The next byte, or -1 with XS_EOF or XS_ERROR set.
inline int xs_getc(xstream* s) { return s->cur != s->end ? *s->cur++ : s->ops->fill(s); }
// The position, for a stream without XS_ERROR.
inline long xs_pos(const xstream* s) { return s->end_off - long(s->end - s->cur); }
// The seek operation to offset from the start; inline while the offset
// lies within the bytes in the buffer.
inline int xs_seek_to(xstream* s, long offset) {
    long valid = long(s->end - s->buf_start);
    if (!(s->flags & (XS_ERROR | XS_UNSEEKABLE)) && s->start_off <= offset && offset < s->start_off + valid &&
        offset < s->file->size) {
        s->flags &= ~XS_EOF;
        s->cur = s->buf_start + (offset - s->start_off);
        s->end_off = s->start_off + valid;
        return 0;  // HQ4_OK
    }
    return s->ops->seek(s, offset, 0);
}

// HQ4_OK.
int xstdio_init();
// mode must be "r" or "rb"; null when the path is empty or cannot be opened.
xstream* hq4_xfopen(const char* path, const char* mode);
xstream* xstdio_open_handle(int handle, const char* mode);
// HQ4_ABORT_STILL_OPEN naming path when it is open as a read stream.
void xstdio_check_not_open(const char* path);
long xstdio_set_threshold(long n);
long xstdio_threshold();

}  // namespace hq4
