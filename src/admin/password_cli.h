// orvelcfg password encode [--base DIR]: reads one password from standard
// input and prints its encoded form for SPass_Word or Mail_spassword, with the
// cipher texts the installation's settings name.
#ifndef ORVEL_ADMIN_PASSWORD_CLI_H_
#define ORVEL_ADMIN_PASSWORD_CLI_H_

#include <string>
#include <vector>

namespace orvel::admin {

int RunPasswordCommand(const std::vector<std::string>& args, const std::string& tool_dir);

}  // namespace orvel::admin

#endif  // ORVEL_ADMIN_PASSWORD_CLI_H_
