#pragma once
// A host may start the job the way careless programs start children: with its own
// files, sockets and folders still open across the exec. None of them is the
// job's, and a taken-over job would read, write, lock or map them as the host's
// own. So the first thing a job does, before it opens anything, is to close every
// descriptor above standard error.
//
// A standard descriptor the host left closed is opened on /dev/null instead, so
// that no file the job opens takes its number: the job writes its lines to
// descriptor 1 and reads its pictures from descriptor 0, and the sandbox
// (sandbox.h) refuses writes to 0 and 2 whatever they hold.

void closeInheritedDescriptors();
