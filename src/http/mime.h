// File name extensions as the share links see them, the extension-to-type
// table with its levels (what Content-Type a link answers with), and the
// video test that decides whether a subtitle is looked for.
#ifndef ORVEL_HTTP_MIME_H_
#define ORVEL_HTTP_MIME_H_

#include <string>
#include <string_view>

namespace orvel::http {

// Longest extension a link carries; ten characters or more count as none.
inline constexpr size_t kMaxExtensionChars = 9;
// Highest meaningful Http_Mimetype; levels above 5 add nothing.
inline constexpr int kMaxMimeLevel = 10;
inline constexpr int kDefaultMimeLevel = 5;

// The extension of `path`: the text after the last "." that follows the
// last "/" (or "\"). Empty when there is none, when it is longer than
// kMaxExtensionChars, or when it holds anything but ASCII letters, digits
// and "_" (so an extension can never smuggle a "/" or "%" into a link).
std::string FileExtension(std::string_view path);

// Http_Mimetype as the service uses it: negative gives 0, above 10 gives 10.
int ClampMimeLevel(int configured);

// The type for `extension` (any case) at MIME level `level`, or empty when
// no row of the table applies. Level 0 gives no types at all.
std::string_view MimeTypeFor(std::string_view extension, int level);

// The path names a video by its extension (the text after the last ".",
// 2 to 6 characters without a separator, any case).
bool IsVideoPath(std::string_view path);

}  // namespace orvel::http

#endif  // ORVEL_HTTP_MIME_H_
