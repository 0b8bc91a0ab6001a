/*
 * Every lock operation is a no-op: creation answers null, and both tries report LOCK_TAKEN, so
 * callers never wait.
 */
#include "indexlib/ctxlock.h"

namespace hq4 {

hq4_ctx_lock lock_create() { return nullptr; }
void lock_destroy(hq4_ctx_lock) {}
void lock_read(hq4_ctx_lock) {}
void lock_unread(hq4_ctx_lock) {}
void lock_write(hq4_ctx_lock) {}
int lock_try_write(hq4_ctx_lock) { return LOCK_TAKEN; }
int lock_try_read(hq4_ctx_lock) { return LOCK_TAKEN; }
void lock_unwrite(hq4_ctx_lock) {}

}  // namespace hq4
