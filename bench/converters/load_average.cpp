/*
 * Reads the file's first line, at most 127 characters, and strips the newline so that callers can
 * print it inside their own line.
 */
#include "load_average.h"

#include <cstdio>

namespace bench {

std::string loadAverage() {
    std::FILE* file = std::fopen("/proc/loadavg", "r");
    if (!file) return "unknown";
    char text[128] = {};
    const bool read = std::fgets(text, sizeof text, file) != nullptr;
    std::fclose(file);
    std::string load = read ? text : "unknown";
    while (!load.empty() && load.back() == '\n') load.pop_back();
    return load;
}

}  // namespace bench
