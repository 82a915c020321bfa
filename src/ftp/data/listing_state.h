// Listing state of a session kept between commands: the special-listing key
// (a search word or "*http*") that LIST, NLST or SKEY stored for the next
// listing, with the time it was stored.
#ifndef ORVEL_FTP_DATA_LISTING_STATE_H_
#define ORVEL_FTP_DATA_LISTING_STATE_H_

#include <cstdint>
#include <string>

namespace orvel::ftp {

inline constexpr size_t kMaxListingKeyBytes = 64;
inline constexpr int64_t kListingKeyLifeSeconds = 72;

// Written by the daemon thread (LIST, NLST, SKEY) while no command is
// delegated and by the worker during a delegated command (the listing uses
// and clears it; RETR, the uploads and RCPY clear it).
struct ListingState {
  std::string key;
  int64_t key_time = 0;  // seconds since 1970

  void ClearKey() {
    key.clear();
    key_time = 0;
  }
};

}  // namespace orvel::ftp

#endif  // ORVEL_FTP_DATA_LISTING_STATE_H_
