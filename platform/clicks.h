// Click counter: a monotonic clock in microseconds, used for start-up
// timings, command profiling and procedure fault-in timings.
#pragma once

unsigned long znt_clicks();
