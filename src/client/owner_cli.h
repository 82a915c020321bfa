// The owner's commands of orvelftp: ls, get, put, sync and link, with the
// password from ORVELFTP_PASSWORD, --password-stdin or a terminal prompt,
// progress on a terminal and a one-line summary.
#ifndef ORVEL_CLIENT_OWNER_CLI_H_
#define ORVEL_CLIENT_OWNER_CLI_H_

namespace orvel {

// Exit codes: 0 everything arrived; 1..100 the number of files that did not
// (100 for 100 or more); 101 bad usage; 102 no connection or no login.
inline constexpr int kExitUsageError = 101;
inline constexpr int kExitNoSession = 102;

// argv[1] is the command word. The usage text goes to standard output for
// --help and `help`.
int OwnerMain(int argc, char** argv);

}  // namespace orvel

#endif  // ORVEL_CLIENT_OWNER_CLI_H_
