/*
 * Runs the tool's edit and the ffmpeg programs through the shared run helpers, then checks or
 * parses the output they captured. Paths go into the shell lines quoted, but selectors, fields and
 * ffmpeg arguments are pasted in as they are, so callers quote whatever the shell would interpret.
 */
#include "edit_runs.h"

#include <gtest/gtest.h>

#include <sstream>

namespace edit_runs {

std::string shellQuoted(const std::string& path) { return "'" + path + "'"; }

RunResult runEdit(const std::vector<std::string>& args) {
    std::vector<std::string> full{"edit"};
    full.insert(full.end(), args.begin(), args.end());
    return runTool(full);
}

void expectError(const RunResult& r, const std::string& message) {
    EXPECT_EQ(r.out, "error " + message + "\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
}

void expectDone(const RunResult& r) {
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.err, "");
    // The newline before "done" makes it a line of its own, after at least one other.
    EXPECT_TRUE(r.out.ends_with("\ndone\n")) << r.out;
}

bool makeMovie(const std::string& arguments) { return runShell("ffmpeg -v error -y " + arguments).status == 0; }

std::vector<PacketTime> packetTimes(const std::string& path, const std::string& selector) {
    const RunResult r = runShell("ffprobe -v error -select_streams " + selector +
                                 " -show_entries packet=pts,duration -of csv=p=0 " + shellQuoted(path));
    std::vector<PacketTime> packets;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        PacketTime packet;
        // A packet counts only when number, character, number all read: "1024,512" gives pts 1024
        // and duration 512, while "N/A" in either place skips the line.
        char comma = 0;
        // Lines of side data come between the packets' own.
        if (std::istringstream(line) >> packet.pts >> comma >> packet.duration) packets.push_back(packet);
    }
    return packets;
}

std::string streamField(const std::string& path, const std::string& selector, const std::string& field) {
    const RunResult r = runShell("ffprobe -v error -select_streams " + selector + " -show_entries stream=" + field +
                                 " -of default=nw=1:nk=1 " + shellQuoted(path));
    // Without a newline, find gives npos and substr keeps the whole output.
    std::string value = r.out.substr(0, r.out.find('\n'));
    return r.status == 0 ? value : std::string();
}

}  // namespace edit_runs
