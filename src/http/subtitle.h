// The subtitle search of MAPS: for a video file, a .srt, .ass or .ssa file
// of the same name beside it or in its "Subs" folder, or, when asked, any
// subtitle in the folder whose name begins with the video's name. Every look
// goes through the rooted-path calls, so a subtitle is only ever found
// beneath the share (or backup) root the video itself lies under.
#ifndef ORVEL_HTTP_SUBTITLE_H_
#define ORVEL_HTTP_SUBTITLE_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/beneath.h"

namespace orvel::http {

// Size window of the six fixed names (bytes, inclusive).
inline constexpr int64_t kFixedSubtitleMinBytes = 1025;
inline constexpr int64_t kFixedSubtitleMaxBytes = 67108863;
// Size window of the folder search (bytes, inclusive).
inline constexpr int64_t kScanSubtitleMinBytes = 1024;
inline constexpr int64_t kScanSubtitleMaxBytes = 67108864;
// Entries of the folder that the folder search looks at, in listing order.
inline constexpr size_t kScanSubtitleEntries = 10240;
// Longest video path the search accepts.
inline constexpr size_t kMaxVideoPathBytes = 1999;
// A found subtitle is attached to a link only above this size and with a
// path of kMinSubtitlePathBytes to kMaxSubtitlePathBytes.
inline constexpr int64_t kAttachSubtitleAboveBytes = 1024;
inline constexpr size_t kMinSubtitlePathBytes = 2;
inline constexpr size_t kMaxSubtitlePathBytes = 1019;

struct SubtitleFile {
  platform::RootedPath path;  // same root and link rule as the video
  int64_t size = 0;
  std::string extension;  // as the name has it ("srt", "ASS", ...)
};

// Looks for the subtitle of `video`. Only a video path (IsVideoPath) of at
// most kMaxVideoPathBytes whose folder is longer than one character and
// whose name has a non-empty stem is searched. The fixed names come first:
// stem + ".srt", ".ass", ".ssa" in the folder, then the same in its "Subs"
// folder, each a regular file within the fixed size window. With
// `multi_search` the folder's regular, non-hidden files whose names are
// longer than the stem and begin with it (byte-exact) follow, the first
// with a 3-letter srt/ass/ssa extension within the folder-search window.
// False when nothing fits. Thread-safe.
bool FindSubtitle(const platform::RootedPath& video, bool multi_search, SubtitleFile* out);

// A found subtitle is big enough and its path short enough to be served
// through a link.
bool SubtitleAttachable(const SubtitleFile& subtitle);

}  // namespace orvel::http

#endif  // ORVEL_HTTP_SUBTITLE_H_
