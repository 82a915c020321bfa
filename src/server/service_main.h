// The service main routine and control handler of Home_file_service: report
// the states, run the server's start, wait for the stop control, run the
// stop.
#ifndef ORVEL_SERVER_SERVICE_MAIN_H_
#define ORVEL_SERVER_SERVICE_MAIN_H_

namespace orvel {

inline constexpr char kOrveldServiceName[] = "Home_file_service";

// Runs on the dispatcher's thread; returns when the service has stopped.
void OrveldServiceMain();

}  // namespace orvel

#endif  // ORVEL_SERVER_SERVICE_MAIN_H_
