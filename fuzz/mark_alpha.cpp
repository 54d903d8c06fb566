// Feeds markAlpha: the bytes as a private copy of a finished movie, patched in
// place; the file must keep its length whatever is marked.
#include <cstddef>
#include <cstdint>
#include <sys/stat.h>

#include "input_file.h"
#include "isobmff/alpha_mark.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static InputFile file;
    const std::string& path = file.write(data, size);
    (void)markAlpha(path);
    struct stat after {};
    if (::stat(path.c_str(), &after) != 0 || static_cast<size_t>(after.st_size) != size) __builtin_trap();
    return 0;
}
