/*
 * Turns the monotonic clock into whole microseconds; differences between two readings carry the
 * meaning.
 */
#include "platform/clicks.h"

#include <time.h>

unsigned long znt_clicks() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<unsigned long>(ts.tv_sec) * 1000000UL +
           static_cast<unsigned long>(ts.tv_nsec / 1000);
}
