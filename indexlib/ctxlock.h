// Per-context locks. The engine is single-threaded, so the lock is always
// null and every operation does nothing.
#pragma once

namespace hq4 {

using hq4_ctx_lock = void*;

hq4_ctx_lock lock_create();
void lock_destroy(hq4_ctx_lock lock);
void lock_read(hq4_ctx_lock lock);
void lock_unread(hq4_ctx_lock lock);
void lock_write(hq4_ctx_lock lock);
// What the tries answer when the lock was taken (always, here).
inline constexpr int LOCK_TAKEN = 0;
int lock_try_write(hq4_ctx_lock lock);
int lock_try_read(hq4_ctx_lock lock);
void lock_unwrite(hq4_ctx_lock lock);

}  // namespace hq4
