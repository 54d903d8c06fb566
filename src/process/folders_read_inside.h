#pragma once
// The system folders whose files a job's libraries still read once the job is
// sandboxed: the only ones its empty root holds (empty_root.h), and the only ones
// Landlock lets it read (landlock_rules.h).
#include <string>
#include <vector>

std::vector<std::string> foldersReadInside();
