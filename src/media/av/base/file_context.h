#pragma once
// The movie's bytes go through the library's I/O contexts. These ones sit on a
// file the caller opened, instead of a name the library opens: the file written is
// the one created for the job, whatever comes to stand at its name meanwhile.
// Each context keeps its own position and reads and writes at it, so two of them
// (the muxer's, and the reading one that moving the movie box to the front asks
// for) share one descriptor without disturbing each other.
extern "C" {
#include <libavformat/avio.h>
}

namespace media::av {

// A context on fd at its start, writing when writable, else only reading; none
// when out of memory. fd stays the caller's and must outlive the context.
AVIOContext* openFileContext(int fd, bool writable);

// Flushes and frees a context made above; the first write error it met, or 0.
int closeFileContext(AVIOContext*& context);

}  // namespace media::av
