// The command table. Rows whose handler is null and whose kind is 0 belong
// to services that are not part of this server yet; the dispatcher answers
// them "500 Unknown command" after their login rule.
#include "ftp/command_table.h"

#include <array>
#include <cstring>

#include "ftp/data_connection.h"
#include "ftp/directory_commands.h"
#include "ftp/inline_commands.h"
#include "ftp/listing.h"
#include "ftp/login_commands.h"
#include "ftp/session_slot.h"
#include "ftp/tls_commands.h"
#include "ftp/transfer.h"

namespace orvel::ftp {
namespace {

using L = LoginRule;
constexpr int k6 = kDelegateCommand;

constexpr CommandRow kRows[] = {
    {"USER", 0, L::kAny, CmdUser, 0},
    {"USIG", 1, L::kAny, CmdUsig, 0},
    {"PASS", 2, L::kAny, CmdPass, 0},
    {"PAS5", 3, L::kAny, CmdPas56, 0},
    {"PAS6", 4, L::kAny, CmdPas56, 0},
    {"PASA", 5, L::kAny, CmdPass, 0},
    {"MTPS", 6, L::kLoggedIn, CmdTempPassword, 0},
    {"SALT", 7, L::kAny, CmdSalt, 0},
    {"GTPD", 8, L::kLoggedIn, CmdTempPassword, 0},
    {"SHUT", 9, L::kAny, CmdShut, 0},
    {"SITE", 10, L::kAny, CmdSite, 0},
    {"AUTH", 11, L::kAny, CmdAuth, 0},
    {"PBSZ", 12, L::kAny, CmdPbsz, 0},
    {"CDC", 13, L::kAny, CmdCcc, 0},
    {"CCC", 14, L::kAny, CmdCcc, 0},
    {"CWD", 15, L::kLoggedIn, CmdCwd, 0},
    {"PROT", 16, L::kAny, CmdProt, 0},
    {"PORT", 17, L::kLoggedIn, CmdPort, 0},
    {"CKUP", 18, L::kLoggedIn, CmdCkup, 0},
    {"MODE", 19, L::kLoggedIn, CmdMode, 0},
    {"MKD", 20, L::kLoggedIn, nullptr, 0},
    {"PASV", 21, L::kLoggedIn, CmdPasv, 0},
    {"EPRT", 22, L::kLoggedIn, CmdEprt, 0},
    {"EPSV", 23, L::kLoggedIn, CmdEpsv, 0},
    {"RETR", 24, L::kLoggedIn, CmdRetr, 0},
    {"ABOR", 25, L::kLoggedIn, CmdAbor, 0},
    {"NOOP", 26, L::kLoggedIn, CmdNoop, 0},
    {"QUIT", 27, L::kAny, nullptr, k6},
    {"EXIT", 27, L::kAny, nullptr, k6},
    {"LIST", 28, L::kLoggedIn, CmdList, 0},
    {"NLST", 29, L::kLoggedIn, CmdList, 0},
    {"MLSD", 30, L::kLoggedIn, CmdMlsd, 0},
    {"CDUP", 31, L::kLoggedIn, nullptr, k6},
    {"TYPE", 32, L::kLoggedIn, CmdType, 0},
    {"REST", 33, L::kLoggedIn, CmdRest, 0},
    {"PWD", 34, L::kLoggedIn, CmdPwd, 0},
    {"MKEY", 35, L::kAny, CmdMkey, 0},
    {"MKY1", 35, L::kAny, CmdMkey, 0},
    {"AUTL", 36, L::kAny, CmdAutl, 0},
    {"APPE", 37, L::kAny, CmdStore, 0},
    {"STOR", 38, L::kAny, CmdStore, 0},
    {"STOU", 39, L::kAny, CmdStore, 0},
    {"SYST", 40, L::kAny, CmdSyst, 0},
    {"ACCS", 41, L::kLoggedIn, CmdAccs, 0},
    {"RNAM", 42, L::kLoggedIn, nullptr, 0},
    {"DELE", 43, L::kLoggedIn, nullptr, 0},
    {"RMD", 44, L::kLoggedIn, nullptr, 0},
    {"XRMD", 44, L::kLoggedIn, nullptr, 0},
    {"SLST", 45, L::kLoggedIn, CmdSlst, 0},
    {"STIM", 46, L::kLoggedIn, CmdStim, 0},
    {"OPTS", 47, L::kLoggedIn, CmdOpts, 0},
    {"SIZE", 48, L::kLoggedIn, nullptr, 0},
    {"SKEY", 49, L::kLoggedIn, nullptr, 0},
    {"SIZT", 50, L::kLoggedIn, nullptr, 0},
    {"SHAK", 51, L::kAny, CmdShak, 0},
    {"VERS", 52, L::kAny, CmdVers, 0},
    {"Q256", 53, L::kLoggedIn, nullptr, 0},
    {"F256", 54, L::kLoggedIn, nullptr, 0},
    {"GBBS", 55, L::kLoggedIn, nullptr, 0},
    {"ABBS", 56, L::kLoggedIn, nullptr, 0},
    {"DBBS", 57, L::kLoggedIn, nullptr, 0},
    {"LMPF", 58, L::kLoggedIn, nullptr, 0},
    {"LMPX", 59, L::kLoggedIn, nullptr, 0},
    {"GLMP", 60, L::kLoggedIn, nullptr, 0},
    {"GIP6", 61, L::kLoggedIn, nullptr, 0},
    {"UMAP", 62, L::kLoggedIn, nullptr, 0},
    {"RMAP", 63, L::kLoggedIn, nullptr, 0},
    {"NEWU", 64, L::kLoggedIn, nullptr, 0},
    {"NMAL", 65, L::kLoggedIn, nullptr, 0},
    {"CONN", 66, L::kLoggedIn, nullptr, 0},
    {"CONS", 67, L::kLoggedIn, nullptr, 0},
    {"RESP", 68, L::kLoggedIn, nullptr, 0},
    {"CCHK", 69, L::kLoggedIn, nullptr, 0},
    {"MODC", 70, L::kLoggedIn, nullptr, 0},
    {"DLOG", 71, L::kLoggedIn, nullptr, 0},
    {"PRED", 72, L::kLoggedIn, nullptr, 0},
    {"FSLS", 73, L::kAdmin, nullptr, 0},
    {"HSLS", 74, L::kAdmin, nullptr, 0},
    {"SNAP", 75, L::kLoggedIn, nullptr, 0},
    {"MAPF", 76, L::kLoggedIn, nullptr, 0},
    {"MAPX", 77, L::kLoggedIn, nullptr, 0},
    {"HTTP", 78, L::kLoggedIn, nullptr, 0},
    {"SETT", 79, L::kLoggedIn, nullptr, 0},
    {"FEAT", 80, L::kAny, CmdFeat, 0},
    {"INFO", 81, L::kLoggedIn, nullptr, 0},
    {"INFM", 82, L::kLoggedIn, nullptr, 0},
    {"HINF", 83, L::kLoggedIn, nullptr, 0},
    {"KILL", 84, L::kAdmin, CmdKill, 0},
    {"PLAY", 85, L::kAny, nullptr, 0},
    {"SUDO", 86, L::kAdmin, CmdSudo, 0},
    {"ROOT", 87, L::kLoggedIn, CmdRoot, 0},
    {"CIPW", 88, L::kAdmin, CmdCipw, 0},
    {"SNMF", 89, L::kLoggedIn, nullptr, 0},
    {"XLST", 90, L::kLoggedIn450, CmdXlst, 0},
    {"XGET", 91, L::kLoggedIn450, CmdXget, 0},
    {"XSET", 92, L::kLoggedIn450, CmdXset, 0},
    {"VFLS", 93, L::kAdmin, nullptr, 0},
    {"VHLS", 94, L::kAdmin, nullptr, 0},
    {"VFCL", 95, L::kAdmin, nullptr, 0},
    {"VFUL", 96, L::kAdmin, nullptr, 0},
    {"VBLS", 97, L::kAdmin, nullptr, 0},
    {"MAPS", 98, L::kLoggedIn, nullptr, 0},
    {"WNLS", 99, L::kAdmin, nullptr, 0},
    {"WLLS", 100, L::kAdmin, nullptr, 0},
    {"FDLS", 101, L::kAdmin, nullptr, 0},
    {"FULS", 102, L::kAdmin, nullptr, 0},
    {"URND", 103, L::kAny, CmdUrnd, 0},
    {"RSPC", 104, L::kLoggedIn, CmdRspc, 0},
    {"PUSH", 105, L::kLoggedIn, nullptr, 0},
    {"PCUT", 106, L::kLoggedIn, nullptr, 0},
    {"PRMF", 107, L::kLoggedIn, nullptr, 0},
    {"PRMA", 108, L::kLoggedIn, nullptr, 0},
    {"T256", 109, L::kLoggedIn, nullptr, 0},
    {"TECC", 110, L::kLoggedIn, nullptr, 0},
    {"POWR", 111, L::kLoggedIn, nullptr, 0},
    {"JKEY", 112, L::kLoggedIn, nullptr, 0},
    {"STOM", 113, L::kLoggedIn, nullptr, 0},
    {"RETM", 114, L::kLoggedIn, nullptr, 0},
    {"TEST", 115, L::kLoggedIn, nullptr, 0},
    {"BKUP", 117, L::kAny, CmdBkup, 0},
    {"RCPY", 118, L::kLoggedIn, nullptr, 0},
    {"ADIR", 119, L::kLoggedIn, nullptr, 0},
    {"EDIR", 120, L::kLoggedIn, nullptr, 0},
    {"LDIR", 121, L::kLoggedIn, nullptr, 0},
    {"LFIL", 122, L::kLoggedIn, nullptr, 0},
    {"SAVS", 123, L::kLoggedIn, nullptr, 0},
    {"XSEC", 124, L::kAny, CmdXsec, 0},
    {"GHOT", 125, L::kLoggedIn, nullptr, 0},
    {"AHOT", 126, L::kLoggedIn, nullptr, 0},
    {"GTOP", 127, L::kLoggedIn, nullptr, 0},
    {"ATOP", 128, L::kLoggedIn, nullptr, 0},
    {"CINT", 129, L::kLoggedIn, nullptr, 0},
    {"NEXP", 130, L::kLoggedIn, nullptr, 0},
};

constexpr CommandRow kUnknownRow = {"", kCodeUnknown, L::kAny, nullptr, 0};

}  // namespace

const CommandRow& LookupCommand(std::string_view word) {
  if (word.size() < 3 || word.size() > 4) return kUnknownRow;
  char upper[5] = {};
  for (size_t i = 0; i < word.size(); ++i) {
    char c = word[i];
    upper[i] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  for (const CommandRow& row : kRows) {
    if (std::strcmp(row.word, upper) == 0) return row;
  }
  return kUnknownRow;
}

const CommandRow& CommandByCode(int code) {
  for (const CommandRow& row : kRows) {
    if (row.code == code) return row;
  }
  return kUnknownRow;
}

}  // namespace orvel::ftp
