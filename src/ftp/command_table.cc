// The command table. Rows whose handler is null and whose kind is 0 belong
// to services that are not part of this server yet; the dispatcher answers
// them "500 Unknown command" after their login rule.
#include "ftp/command_table.h"

#include <array>
#include <cstring>

#include "ftp/command_codes.h"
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
// k6 is a short name for kDelegateCommand in the rows below. The worker runs that kind by looking
// the slot's current code up in its own table.
constexpr int k6 = kDelegateCommand;

// Both lookups return the first matching row. A code shared by two words (QUIT/EXIT on kCodeQuit,
// MKEY/MKY1 on kCodeMkey, RMD/XRMD on kCodeRmd) therefore gives the earlier word's row from
// CommandByCode. Each pair has the same rule, handler and kind, so only the word differs. A row
// with a null handler and kind 0 is unavailable, and QUIT, EXIT and CDUP are the only rows with a
// null handler and a non-zero kind.
constexpr CommandRow kRows[] = {
    {"USER", kCodeUser, L::kAny, CmdUser, 0},
    {"USIG", kCodeUsig, L::kAny, CmdUsig, 0},
    {"PASS", kCodePass, L::kAny, CmdPass, 0},
    {"PAS5", kCodePas5, L::kAny, CmdPas56, 0},
    {"PAS6", kCodePas6, L::kAny, CmdPas56, 0},
    {"PASA", kCodePasa, L::kAny, CmdPass, 0},
    {"MTPS", kCodeMtps, L::kLoggedIn, CmdTempPassword, 0},
    {"SALT", kCodeSalt, L::kAny, CmdSalt, 0},
    {"GTPD", kCodeGtpd, L::kLoggedIn, CmdTempPassword, 0},
    {"SHUT", kCodeShut, L::kAny, CmdShut, 0},
    {"SITE", kCodeSite, L::kAny, CmdSite, 0},
    {"AUTH", kCodeAuth, L::kAny, CmdAuth, 0},
    {"PBSZ", kCodePbsz, L::kAny, CmdPbsz, 0},
    {"CDC", kCodeCdc, L::kAny, CmdCcc, 0},
    {"CCC", kCodeCcc, L::kAny, CmdCcc, 0},
    {"CWD", kCodeCwd, L::kLoggedIn, CmdCwd, 0},
    {"PROT", kCodeProt, L::kAny, CmdProt, 0},
    {"PORT", kCodePort, L::kLoggedIn, CmdPort, 0},
    {"CKUP", kCodeCkup, L::kLoggedIn, CmdCkup, 0},
    {"MODE", kCodeMode, L::kLoggedIn, CmdMode, 0},
    {"MKD", kCodeMkd, L::kLoggedIn, nullptr, 0},
    {"PASV", kCodePasv, L::kLoggedIn, CmdPasv, 0},
    {"EPRT", kCodeEprt, L::kLoggedIn, CmdEprt, 0},
    {"EPSV", kCodeEpsv, L::kLoggedIn, CmdEpsv, 0},
    {"RETR", kCodeRetr, L::kLoggedIn, CmdRetr, 0},
    {"ABOR", kCodeAbor, L::kLoggedIn, CmdAbor, 0},
    {"NOOP", kCodeNoop, L::kLoggedIn, CmdNoop, 0},
    {"QUIT", kCodeQuit, L::kAny, nullptr, k6},
    {"EXIT", kCodeQuit, L::kAny, nullptr, k6},
    {"LIST", kCodeList, L::kLoggedIn, CmdList, 0},
    {"NLST", kCodeNlst, L::kLoggedIn, CmdList, 0},
    {"MLSD", kCodeMlsd, L::kLoggedIn, CmdMlsd, 0},
    {"CDUP", kCodeCdup, L::kLoggedIn, nullptr, k6},
    {"TYPE", kCodeType, L::kLoggedIn, CmdType, 0},
    {"REST", kCodeRest, L::kLoggedIn, CmdRest, 0},
    {"PWD", kCodePwd, L::kLoggedIn, CmdPwd, 0},
    {"MKEY", kCodeMkey, L::kAny, CmdMkey, 0},
    {"MKY1", kCodeMkey, L::kAny, CmdMkey, 0},
    {"AUTL", kCodeAutl, L::kAny, CmdAutl, 0},
    {"APPE", kCodeAppe, L::kAny, CmdStore, 0},
    {"STOR", kCodeStor, L::kAny, CmdStore, 0},
    {"STOU", kCodeStou, L::kAny, CmdStore, 0},
    {"SYST", kCodeSyst, L::kAny, CmdSyst, 0},
    {"ACCS", kCodeAccs, L::kLoggedIn, CmdAccs, 0},
    {"RNAM", kCodeRnam, L::kLoggedIn, nullptr, 0},
    {"DELE", kCodeDele, L::kLoggedIn, nullptr, 0},
    {"RMD", kCodeRmd, L::kLoggedIn, nullptr, 0},
    {"XRMD", kCodeRmd, L::kLoggedIn, nullptr, 0},
    {"SLST", kCodeSlst, L::kLoggedIn, CmdSlst, 0},
    {"STIM", kCodeStim, L::kLoggedIn, CmdStim, 0},
    {"OPTS", kCodeOpts, L::kLoggedIn, CmdOpts, 0},
    {"SIZE", kCodeSize, L::kLoggedIn, nullptr, 0},
    {"SKEY", kCodeSkey, L::kLoggedIn, nullptr, 0},
    {"SIZT", kCodeSizt, L::kLoggedIn, nullptr, 0},
    {"SHAK", kCodeShak, L::kAny, CmdShak, 0},
    {"VERS", kCodeVers, L::kAny, CmdVers, 0},
    {"Q256", kCodeQ256, L::kLoggedIn, nullptr, 0},
    {"F256", kCodeF256, L::kLoggedIn, nullptr, 0},
    {"GBBS", kCodeGbbs, L::kLoggedIn, nullptr, 0},
    {"ABBS", kCodeAbbs, L::kLoggedIn, nullptr, 0},
    {"DBBS", kCodeDbbs, L::kLoggedIn, nullptr, 0},
    {"LMPF", kCodeLmpf, L::kLoggedIn, nullptr, 0},
    {"LMPX", kCodeLmpx, L::kLoggedIn, nullptr, 0},
    {"GLMP", kCodeGlmp, L::kLoggedIn, nullptr, 0},
    {"GIP6", kCodeGip6, L::kLoggedIn, nullptr, 0},
    {"UMAP", kCodeUmap, L::kLoggedIn, nullptr, 0},
    {"RMAP", kCodeRmap, L::kLoggedIn, nullptr, 0},
    {"NEWU", kCodeNewu, L::kLoggedIn, nullptr, 0},
    {"NMAL", kCodeNmal, L::kLoggedIn, nullptr, 0},
    {"CONN", kCodeConn, L::kLoggedIn, nullptr, 0},
    {"CONS", kCodeCons, L::kLoggedIn, nullptr, 0},
    {"RESP", kCodeResp, L::kLoggedIn, nullptr, 0},
    {"CCHK", kCodeCchk, L::kLoggedIn, nullptr, 0},
    {"MODC", kCodeModc, L::kLoggedIn, nullptr, 0},
    {"DLOG", kCodeDlog, L::kLoggedIn, nullptr, 0},
    {"PRED", kCodePred, L::kLoggedIn, nullptr, 0},
    {"FSLS", kCodeFsls, L::kAdmin, nullptr, 0},
    {"HSLS", kCodeHsls, L::kAdmin, nullptr, 0},
    {"SNAP", kCodeSnap, L::kLoggedIn, nullptr, 0},
    {"MAPF", kCodeMapf, L::kLoggedIn, nullptr, 0},
    {"MAPX", kCodeMapx, L::kLoggedIn, nullptr, 0},
    {"HTTP", kCodeHttp, L::kLoggedIn, nullptr, 0},
    {"SETT", kCodeSett, L::kLoggedIn, nullptr, 0},
    {"FEAT", kCodeFeat, L::kAny, CmdFeat, 0},
    {"INFO", kCodeInfo, L::kLoggedIn, nullptr, 0},
    {"INFM", kCodeInfm, L::kLoggedIn, nullptr, 0},
    {"HINF", kCodeHinf, L::kLoggedIn, nullptr, 0},
    {"KILL", kCodeKill, L::kAdmin, CmdKill, 0},
    {"PLAY", kCodePlay, L::kAny, nullptr, 0},
    {"SUDO", kCodeSudo, L::kAdmin, CmdSudo, 0},
    {"ROOT", kCodeRoot, L::kLoggedIn, CmdRoot, 0},
    {"CIPW", kCodeCipw, L::kAdmin, CmdCipw, 0},
    {"SNMF", kCodeSnmf, L::kLoggedIn, nullptr, 0},
    {"XLST", kCodeXlst, L::kLoggedIn450, CmdXlst, 0},
    {"XGET", kCodeXget, L::kLoggedIn450, CmdXget, 0},
    {"XSET", kCodeXset, L::kLoggedIn450, CmdXset, 0},
    {"VFLS", kCodeVfls, L::kAdmin, nullptr, 0},
    {"VHLS", kCodeVhls, L::kAdmin, nullptr, 0},
    {"VFCL", kCodeVfcl, L::kAdmin, nullptr, 0},
    {"VFUL", kCodeVful, L::kAdmin, nullptr, 0},
    {"VBLS", kCodeVbls, L::kAdmin, nullptr, 0},
    {"MAPS", kCodeMaps, L::kLoggedIn, nullptr, 0},
    {"WNLS", kCodeWnls, L::kAdmin, nullptr, 0},
    {"WLLS", kCodeWlls, L::kAdmin, nullptr, 0},
    {"FDLS", kCodeFdls, L::kAdmin, nullptr, 0},
    {"FULS", kCodeFuls, L::kAdmin, nullptr, 0},
    {"URND", kCodeUrnd, L::kAny, CmdUrnd, 0},
    {"RSPC", kCodeRspc, L::kLoggedIn, CmdRspc, 0},
    {"PUSH", kCodePush, L::kLoggedIn, nullptr, 0},
    {"PCUT", kCodePcut, L::kLoggedIn, nullptr, 0},
    {"PRMF", kCodePrmf, L::kLoggedIn, nullptr, 0},
    {"PRMA", kCodePrma, L::kLoggedIn, nullptr, 0},
    {"T256", kCodeT256, L::kLoggedIn, nullptr, 0},
    {"TECC", kCodeTecc, L::kLoggedIn, nullptr, 0},
    {"POWR", kCodePowr, L::kLoggedIn, nullptr, 0},
    {"JKEY", kCodeJkey, L::kLoggedIn, nullptr, 0},
    {"STOM", kCodeStom, L::kLoggedIn, nullptr, 0},
    {"RETM", kCodeRetm, L::kLoggedIn, nullptr, 0},
    {"TEST", kCodeTest, L::kLoggedIn, nullptr, 0},
    {"BKUP", kCodeBkup, L::kAny, CmdBkup, 0},
    {"RCPY", kCodeRcpy, L::kLoggedIn, nullptr, 0},
    {"ADIR", kCodeAdir, L::kLoggedIn, nullptr, 0},
    {"EDIR", kCodeEdir, L::kLoggedIn, nullptr, 0},
    {"LDIR", kCodeLdir, L::kLoggedIn, nullptr, 0},
    {"LFIL", kCodeLfil, L::kLoggedIn, nullptr, 0},
    {"SAVS", kCodeSavs, L::kLoggedIn, nullptr, 0},
    {"XSEC", kCodeXsec, L::kAny, CmdXsec, 0},
    {"GHOT", kCodeGhot, L::kLoggedIn, nullptr, 0},
    {"AHOT", kCodeAhot, L::kLoggedIn, nullptr, 0},
    {"GTOP", kCodeGtop, L::kLoggedIn, nullptr, 0},
    {"ATOP", kCodeAtop, L::kLoggedIn, nullptr, 0},
    {"CINT", kCodeCint, L::kLoggedIn, nullptr, 0},
    {"NEXP", kCodeNexp, L::kLoggedIn, nullptr, 0},
};

// This row is returned for every miss. Its null handler and kind 0 mean it is answered as unknown.
// Its empty word can never be matched, because LookupCommand rejects words shorter than 3 before
// comparing.
constexpr CommandRow kUnknownRow = {"", kCodeUnknown, L::kAny, nullptr, 0};

}  // namespace

const CommandRow& LookupCommand(std::string_view word) {
  // The length check comes before the copy, so at most 4 characters enter the 5-byte buffer and a
  // terminating zero always remains. Inputs such as "ls" or "ABCDE" go straight to the unknown
  // row.
  if (word.size() < 3 || word.size() > 4) return kUnknownRow;
  // The buffer is zero-filled, so a 3-letter word like "CWD" is terminated at index 3 and strcmp
  // stops there.
  char upper[5] = {};
  for (size_t i = 0; i < word.size(); ++i) {
    char c = word[i];
    // Only ASCII a–z are folded, so "cwd" becomes "CWD". Digits, as in "pas5", pass through
    // unchanged. Any other byte is kept as it is, so a word holding a byte that no row uses cannot
    // match.
    upper[i] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  // The scan is linear in table order. Each word appears once in kRows, so the first row with an
  // equal word is the only one.
  for (const CommandRow& row : kRows) {
    if (std::strcmp(row.word, upper) == 0) return row;
  }
  return kUnknownRow;
}

// The session kind plays no part here. For example, kCodeQuit yields the QUIT row, never EXIT, and
// kCodeRmd yields RMD, never XRMD.
const CommandRow& CommandByCode(int code) {
  for (const CommandRow& row : kRows) {
    if (row.code == code) return row;
  }
  // A code that no row carries falls back to the unknown row.
  return kUnknownRow;
}

}  // namespace orvel::ftp
