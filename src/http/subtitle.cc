// The subtitle search: six fixed names first, then (when asked) one pass
// over the video's folder.
#include "http/subtitle.h"

#include <string_view>
#include <vector>

#include "config/text_util.h"
#include "http/mime.h"
#include "platform/dir.h"

namespace orvel::http {
namespace {

// Looks for a subtitle in up to three steps. It checks the video path and splits its relative path
// into folder and stem. It then tries six fixed names through TryFixed: srt, ass and ssa beside
// the video, then in "Subs". Only when asked does it make one bounded pass over a listing of the
// folder. The first hit fills *out and ends the search. Each stat and listing keeps the video's
// root and link rule.
constexpr std::string_view kSubtitleExtensions[] = {"srt", "ass", "ssa"};

std::string Join(const std::string& folder, std::string_view name) {
  if (folder.empty()) return std::string(name);
  std::string joined = folder;
  joined += '/';
  joined += name;
  return joined;
}

bool IsSubtitleExtension(std::string_view extension) {
  for (std::string_view known : kSubtitleExtensions) {
    if (EqualsIgnoreCase(extension, known)) return true;
  }
  return false;
}

// The extension the folder search asks for: after the last ".", exactly
// three characters, no separator.
bool HasScanExtension(std::string_view name, std::string* extension) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  std::string_view tail = name.substr(dot + 1);
  // A name ending ".srtx" has a 4-character tail and is skipped. Extensions match in any case, and
  // the name's own spelling is stored.
  if (tail.size() != 3 || tail.find_first_of("/\\") != std::string_view::npos) return false;
  if (!IsSubtitleExtension(tail)) return false;
  extension->assign(tail);
  return true;
}

bool TryFixed(const platform::RootedPath& video, const std::string& relative,
              std::string_view extension, SubtitleFile* out) {
  platform::RootedPath candidate{video.root, relative, video.links};
  platform::FileStatus status;
  if (!platform::StatBeneath(candidate, &status)) return false;
  if (status.kind != platform::EntryKind::kFile) return false;
  // The window is 1025 to 67108863 bytes, one narrower at each end than the folder search's. A
  // 1024-byte or 67108864-byte file is therefore found only with multi_search.
  if (status.size < kFixedSubtitleMinBytes || status.size > kFixedSubtitleMaxBytes) return false;
  out->path = std::move(candidate);
  out->size = status.size;
  out->extension.assign(extension);
  return true;
}

}  // namespace

bool FindSubtitle(const platform::RootedPath& video, bool multi_search, SubtitleFile* out) {
  const std::string full = video.Full();
  if (full.empty() || full.size() > kMaxVideoPathBytes || !IsVideoPath(full)) return false;
  size_t full_separator = full.rfind('/');
  // The check is against the full path: the folder part must be longer than one character.
  if (full_separator == std::string::npos || full_separator <= 1) return false;

  size_t separator = video.relative.rfind('/');
  const std::string folder =
      separator == std::string::npos ? std::string() : video.relative.substr(0, separator);
  std::string_view name = video.relative;
  if (separator != std::string::npos) name.remove_prefix(separator + 1);
  size_t dot = name.rfind('.');
  // A dot at index 0 leaves an empty stem, so ".mkv" is refused. ".clip.mkv" splits at its last
  // dot, giving stem ".clip".
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string_view stem = name.substr(0, dot);

  // With an empty folder, Join gives plain "Subs".
  for (const std::string& where : {folder, Join(folder, "Subs")}) {
    for (std::string_view extension : kSubtitleExtensions) {
      std::string file_name(stem);
      file_name += '.';
      file_name += extension;
      if (TryFixed(video, Join(where, file_name), extension, out)) return true;
    }
  }
  if (!multi_search) return false;

  std::vector<platform::DirEntry> entries;
  if (!platform::ReadFolderBeneath(platform::RootedPath{video.root, folder, video.links},
                                   &entries)) {
    return false;
  }
  size_t seen = 0;
  for (const platform::DirEntry& entry : entries) {
    // Skipped entries count too, so at most the first kScanSubtitleEntries listing entries are
    // looked at.
    if (++seen > kScanSubtitleEntries) break;
    if (entry.hidden || entry.status.kind != platform::EntryKind::kFile) continue;
    // The comparison is byte-exact, and the name must be longer than the stem. "movie.en.srt" does
    // not match stem "Movie", and a bare stem never matches.
    if (entry.name.size() <= stem.size() || entry.name.compare(0, stem.size(), stem) != 0) {
      continue;
    }
    if (entry.status.size < kScanSubtitleMinBytes || entry.status.size > kScanSubtitleMaxBytes) {
      continue;
    }
    std::string extension;
    if (!HasScanExtension(entry.name, &extension)) continue;
    out->path = platform::RootedPath{video.root, Join(folder, entry.name), video.links};
    out->size = entry.status.size;
    out->extension = std::move(extension);
    return true;
  }
  return false;
}

bool SubtitleAttachable(const SubtitleFile& subtitle) {
  const size_t length = subtitle.path.Full().size();
  // For example, a 1024-byte file found by the folder search fails the "above" test.
  return subtitle.size > kAttachSubtitleAboveBytes && length >= kMinSubtitlePathBytes &&
         length <= kMaxSubtitlePathBytes;
}

}  // namespace orvel::http
