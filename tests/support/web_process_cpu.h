#pragma once
// The processor time of WebKit's web processes, read from /proc: what a page
// costs, apart from the program that shows it.
#include <sys/types.h>

namespace testsupport {

// utime + stime so far, in seconds, of every WebKitWebProcess descending from
// `root` and of the processes it started.
double web_process_cpu_seconds(pid_t root);

}  // namespace testsupport
