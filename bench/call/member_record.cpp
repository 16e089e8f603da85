/*
 * Parses a member's log line by line into a MemberRecord. A line holds a word, a time and the
 * numbers that the word takes, and the word picks the field that gets them. Lines with another
 * word, or with too few numbers, add nothing.
 */
#include "member_record.h"

#include <fstream>
#include <sstream>
#include <string>

namespace plax_bench {

MemberRecord MemberRecord::Read(const std::filesystem::path& path) {
  MemberRecord record;
  std::ifstream file(path);
  for (std::string line; std::getline(file, line);) {
    std::istringstream in(line);
    std::string what;
    int64_t time = 0;
    in >> what >> time;
    if (!in) continue;
    int64_t a = 0, b = 0, c = 0, d = 0, e = 0;
    if (what == "join") {
      record.join_us = time;
    } else if (what == "login") {
      record.login_us = time;
    } else if (what == "end") {
      record.end_us = time;
    } else if (what == "joined" && in >> a) {
      // Keeps the first announcement of a uid, while the push maps below keep the last time of a
      // number.
      record.joined_us.try_emplace(a, time);
    } else if (what == "push_video" && in >> a) {
      record.pushed_video_us[a] = time;
    } else if (what == "push_audio" && in >> a) {
      record.pushed_audio_us[a] = time;
    } else if (what == "video" && in >> a >> b >> c >> d >> e) {
      // "video 5000 1 42 1 640 360" becomes picture 42 from sender 1, intact, 640x360, arrived at
      // 5000 us.
      record.pictures[a].push_back({time, b, c != 0, int(d), int(e)});
    } else if (what == "mark" && in >> a) {
      record.marks.emplace_back(time, int(a));
    } else if (what == "cost" && in >> a >> b >> c) {
      record.costs.push_back({time, a, b, c});
    } else if (what == "sent_kbps" && in >> a >> b) {
      record.sent.push_back({time, a, b});
    }
  }
  return record;
}

}  // namespace plax_bench
