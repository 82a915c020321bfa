// orvelftp: the owner's client (ls, get, put, sync, link; owner_cli.h) and,
// under `orvelftp raw`, the low-level client that logs in with any password
// or proof form, prints every reply line it receives, and runs a few
// command lines after the login.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "client/ftp_connection.h"
#include "client/ftp_download.h"
#include "client/owner_cli.h"
#include "platform/endpoint.h"

namespace {

using orvel::FtpConnection;
using orvel::FtpReply;
using orvel::LoginProofForm;

// Exit status of `orvelftp raw`; --help also ends with kExitUsage, since ParseArguments returns
// false for it.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

constexpr char kUsage[] =
    "usage: orvelftp raw --host H --port P --user U (--password-stdin | --password PW)\n"
    "                [--form plain|a|b|short|short2|sha|pasa|pas5|pas5one|pas6|autl]\n"
    "                [--code-server N] [--salt TEXT] [--random HEX] [--source ADDR]\n"
    "                [--timeout-ms MS] [--no-protect]\n"
    "                [--cmd \"LINE\" | --get REMOTE LOCAL]...\n"
    "Logs in with the chosen form (default plain), prints every reply line, runs\n"
    "the --cmd lines and --get downloads (passive, into the file LOCAL) in their\n"
    "order, and exits 0 when the login was answered with 2xx and every download\n"
    "arrived whole, else 1.\n"
    "--password-stdin reads the password from the first line of standard input,\n"
    "which keeps it out of the process list.\n"
    "When the server protects commands, every protected --cmd line goes out\n"
    "after its CINT/NEXP proof; --no-protect sends them bare.\n";

// The password forms by their command-line names; "autl" is the enhanced
// login, which is no password line of its own.
struct FormName {
  std::string_view name;
  LoginProofForm form;
};
// Looked up by name after parsing; "autl" is not here and is handled by RawMain as the enhanced
// login.
constexpr FormName kForms[] = {
    {"plain", LoginProofForm::kPlain},
    {"a", LoginProofForm::kMd5ProofA},
    {"b", LoginProofForm::kMd5ProofB},
    {"short", LoginProofForm::kShortMd5},
    {"short2", LoginProofForm::kShortMd5TwoStep},
    {"sha", LoginProofForm::kShaProof},
    {"pasa", LoginProofForm::kPasa},
    {"pas5", LoginProofForm::kPas5},
    {"pas5one", LoginProofForm::kPas5OneStep},
    {"pas6", LoginProofForm::kPas6},
};

// Filled by ParseArguments; a later repeat of a value flag overwrites the earlier one, while --cmd
// and --get append steps.
struct Options {
  std::string host;
  uint16_t port = 0;
  std::string user;
  std::string password;
  bool password_given = false;
  bool password_stdin = false;
  std::string form = "plain";
  uint64_t code_server = 0;
  std::string salt = std::string(orvel::kDefaultCipherKey2);
  // 0 unless --random is given; passed to the login as the client random.
  uint64_t client_random = 0;
  std::string source;
  int timeout_ms = FtpConnection::kDefaultTimeoutMs;
  bool protect = true;
  // Command lines and downloads in their order; a download has a local file.
  struct Step {
    std::string line;  // the command line, or the remote name of a download
    std::string local;
    bool download = false;
  };
  std::vector<Step> steps;
};

// The most each --get download may take into memory.
constexpr size_t kMaxDownloadBytes = 256u * 1024 * 1024;

// A whole decimal number, or hexadecimal after "0x", within [0, max].
bool ParseNumber(std::string_view text, uint64_t max, uint64_t* out) {
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    base = 16;
  }
  uint64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, base);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || v > max) {
    return false;
  }
  *out = v;
  return true;
}

// At most 16 hex digits after an optional "0x", so every accepted value fits 64 bits; leading
// zeros count toward the 16.
bool ParseHex(std::string_view text, uint64_t* out) {
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
  }
  if (text.empty() || text.size() > 16) return false;
  uint64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, 16);
  if (ec != std::errc() || end != text.data() + text.size()) return false;
  *out = v;
  return true;
}

// Prints the problem and the usage and returns false, so parsers can `return Usage(...)`.
bool Usage(const std::string& problem) {
  std::cerr << "orvelftp: " << problem << "\n" << kUsage;
  return false;
}

bool ParseArguments(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view flag = argv[i];
    if (flag == "--help" || flag == "-h") {
      std::cout << kUsage;
      return false;
    }
    if (flag == "--password-stdin") {
      o->password_stdin = true;
      continue;
    }
    if (flag == "--no-protect") {
      o->protect = false;
      continue;
    }
    if (flag == "--get") {
      // Fewer than two arguments left after --get.
      if (i + 2 >= argc) return Usage("--get needs a remote name and a local file");
      o->steps.push_back({argv[i + 1], argv[i + 2], true});
      i += 2;
      continue;
    }
    // Every other flag takes exactly one value, so an unknown flag also consumes the next argument
    // before it is reported.
    if (i + 1 >= argc) return Usage("missing value after " + std::string(flag));
    const std::string_view value = argv[++i];
    uint64_t n = 0;
    if (flag == "--host") {
      o->host = value;
    } else if (flag == "--port") {
      // Ports 1..65535.
      if (!ParseNumber(value, 65535, &n) || n == 0) return Usage("bad port");
      o->port = static_cast<uint16_t>(n);
    } else if (flag == "--user") {
      o->user = value;
    } else if (flag == "--password") {
      o->password = value;
      o->password_given = true;
    } else if (flag == "--form") {
      o->form = value;
    } else if (flag == "--code-server") {
      if (!ParseNumber(value, UINT64_MAX, &o->code_server)) return Usage("bad --code-server");
    } else if (flag == "--salt") {
      o->salt = value;
    } else if (flag == "--random") {
      if (!ParseHex(value, &o->client_random)) return Usage("bad --random (hex, 1..16 digits)");
    } else if (flag == "--source") {
      o->source = value;
    } else if (flag == "--timeout-ms") {
      // From 1 ms up to one hour.
      if (!ParseNumber(value, 3600 * 1000, &n) || n == 0) return Usage("bad --timeout-ms");
      o->timeout_ms = static_cast<int>(n);
    } else if (flag == "--cmd") {
      o->steps.push_back({std::string(value), std::string(), false});
    } else {
      return Usage("unknown option " + std::string(flag));
    }
  }
  if (o->host.empty() || o->port == 0 || o->user.empty()) {
    return Usage("--host, --port and --user are required");
  }
  // Exactly one password source: both or neither is a usage error.
  if (o->password_stdin == o->password_given) {
    return Usage("give the password with exactly one of --password-stdin and --password");
  }
  return true;
}

// Order: parse, read the password, resolve the form, connect, log in, wipe the password, then run
// the steps whatever the login answered.
int RawMain(int argc, char** argv) {
  Options o;
  if (!ParseArguments(argc, argv, &o)) return kExitUsage;
  if (o.password_stdin) {
    std::getline(std::cin, o.password);
    // Drops the CR of a CRLF-ended input line.
    if (!o.password.empty() && o.password.back() == '\r') o.password.pop_back();
  }
  const FormName* form = nullptr;
  for (const FormName& f : kForms) {
    if (f.name == o.form) form = &f;
  }
  // A null form with "autl" means LoginEnhanced with --code-server below.
  if (form == nullptr && o.form != "autl") {
    Usage("unknown form " + o.form);
    return kExitUsage;
  }
  orvel::platform::Endpoint source;
  if (!o.source.empty() && !orvel::platform::ParseIp(o.source, &source)) {
    Usage("--source needs an IP address");
    return kExitUsage;
  }

  FtpConnection ftp;
  ftp.set_timeout_ms(o.timeout_ms);
  // Prints every reply line as it arrives, flushed at once.
  ftp.set_line_observer([](std::string_view line) {
    std::cout << line << '\n';
    std::cout.flush();
  });
  if (!ftp.Connect(o.host, o.port, o.source.empty() ? nullptr : &source)) {
    std::cerr << "orvelftp: " << ftp.error() << '\n';
    return kExitFailed;
  }
  // A greeting that is not positive ends with 1 before any login.
  if (!ftp.greeting().positive()) return kExitFailed;

  orvel::LoginOptions login;
  login.salt = o.salt;
  login.client_random = o.client_random;
  login.command_protection = o.protect;
  FtpReply answer = form != nullptr ? ftp.Login(o.user, o.password, form->form, login)
                                    : ftp.LoginEnhanced(o.user, o.password, o.code_server, login);
  // Only the login needs the password; it is zeroed right after.
  std::fill(o.password.begin(), o.password.end(), '\0');
  // The error is printed only when no reply came; a refusal leaves logged_in false, but the steps
  // still run.
  if (!answer.received()) std::cerr << "orvelftp: " << ftp.error() << '\n';
  const bool logged_in = answer.positive();

  bool downloads_ok = true;
  for (const Options::Step& step : o.steps) {
    if (!ftp.connected()) {
      // After the connection is gone, remaining commands are skipped quietly, but each remaining
      // download marks the run as failed.
      downloads_ok = downloads_ok && !step.download;
      continue;
    }
    if (!step.download) {
      // A command that gets no reply stops all further steps; a negative reply does not.
      if (!ftp.Command(step.line).received()) {
        std::cerr << "orvelftp: " << ftp.error() << '\n';
        break;
      }
      continue;
    }
    std::string data;
    const FtpReply reply = orvel::DownloadFile(ftp, step.line, &data, kMaxDownloadBytes);
    if (!reply.received()) std::cerr << "orvelftp: " << ftp.error() << '\n';
    // Only 226 counts as a whole download; otherwise nothing is written.
    if (reply.code != 226) {
      downloads_ok = false;
      continue;
    }
    // Truncates LOCAL; the check after the write also catches a file that could not be opened.
    std::ofstream out(step.local, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    if (!out) {
      std::cerr << "orvelftp: cannot write " << step.local << '\n';
      downloads_ok = false;
    }
  }
  // QUIT only over a live connection; Close in every case.
  if (ftp.connected()) ftp.Quit();
  ftp.Close();
  return logged_in && downloads_ok ? kExitOk : kExitFailed;
}

}  // namespace

int main(int argc, char** argv) {
  // Shifts argv by one so RawMain sees "raw" as its program name and its options from index 1.
  if (argc >= 2 && std::string_view(argv[1]) == "raw") return RawMain(argc - 1, argv + 1);
  return orvel::OwnerMain(argc, argv);
}
