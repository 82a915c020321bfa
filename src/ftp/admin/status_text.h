// The status texts the administrator's commands answer with and the
// snapshot file collects: the INFM line, the FTP and HTTP session lists and
// the INFO and HINF reports, built from the live server.
#ifndef ORVEL_FTP_ADMIN_STATUS_TEXT_H_
#define ORVEL_FTP_ADMIN_STATUS_TEXT_H_

#include <cstdint>
#include <string>

#include "ftp/ftp_shared.h"

namespace orvel::ftp {

inline constexpr int kProgramMajor = 3;
inline constexpr int kProgramMinor = 80;
inline constexpr int kProgramBuild = 1;
inline constexpr unsigned kStatusBuild = 1025;
inline constexpr size_t kMaxStatusLine = 1197;

// Session lists: at most this many lines and bytes.
inline constexpr int kMaxListLines = 16;
inline constexpr size_t kMaxListBytes = 3700;

// The INFM line ("200 ..." with its CR LF); empty when it came out empty
// or longer than kMaxStatusLine.
std::string StatusLine(FtpShared& shared);

// The FTP session lines from `start_slot` (a slot beyond the last starts
// from 0), "200-" on each unless `plain`; empty when none.
std::string FtpSessionLines(FtpShared& shared, int start_slot, bool plain);
// The HTTP session lines of the running service from `start_slot`.
std::string HttpSessionLines(FtpShared& shared, int start_slot, bool plain);

// The INFO report, every line but the last "200-".
std::string ServerInformation(FtpShared& shared);
// The HINF report of the running service.
std::string WebServiceInformation(FtpShared& shared);

// The snapshot file's name under the base folder: "config/Snap_" and the
// local time text with its separators made "_", then "_<tick>_<thread>.txt".
std::string SnapshotFileName(const std::string& time_text, unsigned tick_mod, unsigned thread_id);

}  // namespace orvel::ftp

#endif  // ORVEL_FTP_ADMIN_STATUS_TEXT_H_
