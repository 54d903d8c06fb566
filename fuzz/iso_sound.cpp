// Feeds isoSound: the bytes as a movie file, asked whether its first sound track
// carries an edit list.
#include <cstddef>
#include <cstdint>

#include "input_file.h"
#include "isobmff/sound_edit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static InputFile file;
    (void)isoSound(file.write(data, size));
    return 0;
}
