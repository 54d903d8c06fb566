#pragma once
// The removal of a failed job's output, done by a small process of its own.
//
// A job that fails removes the output it created, so that the path holds what
// stood there before. But once the job is sandboxed (sandbox.h) it may remove
// nothing by name, and granting it removal in the output's folder would let a
// hostile movie delete the user's other files there. So before the sandbox, the
// job starts a child that keeps the rights the job gives up and can do exactly
// one thing with them: remove that one file, when the job asks.
//
// The child holds one end of a socket pair and nothing else (no standard output:
// the host sees the end of the job's lines when the job ends). It waits for a
// byte. "s": it looks at the path (following a link, as a reader of the movie
// would) and answers what stands there, then waits again; a sandboxed job may see
// no path at all (empty_root.h). "r": it removes the file, if the path still
// names the file the job made (same device and inode), answers, and ends. The end
// of the socket (the job ended, however) without a word: it leaves the file and
// ends. It ignores the stop
// signals a terminal sends the whole process group, so it outlives the job it
// serves by the moment it takes to notice the end.
#include <optional>
#include <string>
#include <sys/types.h>

// Starts the child for the file at path with that device and inode. False when it
// could not be started; the job then removes the file itself.
bool startOutsideRemover(const std::string& path, dev_t device, ino_t inode);

// What the child finds at the path now: 0 when it is the job's file, -1 when
// another file stands there, or the error its look met. None when there is no
// child to ask. Safe from any thread.
std::optional<int> lookFromOutside();

// Asks the child to remove the file and waits until it has. False when there is no
// child to ask. Safe from any thread, once.
bool removeFromOutside();
