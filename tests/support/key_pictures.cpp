/*
 * Lists a movie's packets with ffprobe and sorts them by time, so that a packet's index is its
 * picture's place. The key places and the picture count both come from that one list.
 */
#include "support/key_pictures.h"

#include <algorithm>
#include <sstream>
#include <utility>

#include "support/run.h"

namespace {

// (pts, key) of every packet of the first video stream, in presentation order.
std::vector<std::pair<long long, bool>> packetsByTime(const std::string& movie) {
    const RunResult r = runShell("ffprobe -v error -select_streams v:0 -show_entries packet=pts,flags -of csv=p=0 '" +
                                 movie + "'");
    std::vector<std::pair<long long, bool>> packets;
    if (r.status != 0) return packets;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        const auto comma = line.find(',');
        if (comma == std::string::npos || comma == 0) continue;
        packets.emplace_back(std::stoll(line.substr(0, comma)), line.find('K', comma) != std::string::npos);
    }
    // Packets come in file order, which differs from presentation order once frames are reordered:
    // times 0, 3, 1, 2 must become 0, 1, 2, 3 before an index means a place.
    std::sort(packets.begin(), packets.end());
    return packets;
}

}  // namespace

std::vector<int> keyPictures(const std::string& movie) {
    const auto packets = packetsByTime(movie);
    std::vector<int> keys;
    for (size_t n = 0; n < packets.size(); ++n)
        if (packets[n].second) keys.push_back(static_cast<int>(n));
    return keys;
}

int picturesIn(const std::string& movie) { return static_cast<int>(packetsByTime(movie).size()); }

std::vector<int> cadence(int interval, int count) {
    std::vector<int> keys;
    // cadence(5, 12) gives 0, 5, 10. The interval must be above 0, or n would never reach count.
    for (int n = 0; n < count; n += interval) keys.push_back(n);
    return keys;
}
