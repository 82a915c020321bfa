// The command table. Rows without handlers belong to services that are not
// part of this server yet; the dispatcher answers them "500 Unknown command"
// after their login rule.
#include "ftp/commands/command_table.h"
#include "ftp/data/search_listing.h"

#include <array>
#include <cstring>

#include "ftp/admin/board_commands.h"
#include "ftp/admin/memory_account.h"
#include "ftp/admin/power_commands.h"
#include "ftp/admin/self_tests.h"
#include "ftp/admin/service_commands.h"
#include "ftp/admin/status_commands.h"
#include "ftp/commands/command_codes.h"
#include "ftp/commands/directory_commands.h"
#include "ftp/commands/file_commands.h"
#include "ftp/commands/inline_commands.h"
#include "ftp/commands/link_commands.h"
#include "ftp/commands/login_commands.h"
#include "ftp/commands/protect_commands.h"
#include "ftp/commands/push_commands.h"
#include "ftp/commands/std_commands.h"
#include "ftp/commands/std_file_commands.h"
#include "ftp/commands/tls_commands.h"
#include "ftp/data/data_connection.h"
#include "ftp/data/fixed_port_commands.h"
#include "ftp/data/joint_transfer.h"
#include "ftp/data/listing.h"
#include "ftp/data/transfer.h"
#include "ftp/session/session_slot.h"

namespace orvel::ftp {
namespace {

using L = LoginRule;

// A row of standard clients (CommandRow::standard).
constexpr CommandRow Standard(CommandRow row) {
  // A marked row is seen only by standard sessions: LookupCommand prefers it for them and skips it
  // for every other session. Being constexpr, it keeps kRows a compile-time table.
  row.standard = true;
  return row;
}

// The fields are: word, code, login rule, inline handler, worker handler, and then a flag given by
// position on the PASS, PAS5, PAS6, PASA and AUTL rows. Words sharing a code (CWD/XCWD, CDUP/XCUP,
// PWD/XPWD, RMD/XRMD, QUIT/EXIT, MKEY/MKY1) resolve by code to the earlier row. PRED and PLAY have
// neither handler, so they count as unavailable. The standard MKD, DELE, RMD and XRMD rows carry
// their own codes, so their codes never resolve to the dialect rows.
constexpr CommandRow kRows[] = {
    {"USER", kCodeUser, L::kAny, CmdUser},
    {"USIG", kCodeUsig, L::kAny, CmdUsig},
    {"PASS", kCodePass, L::kAny, CmdPass, WorkerPass, true},
    {"PAS5", kCodePas5, L::kAny, CmdPas56, WorkerPas5, true},
    {"PAS6", kCodePas6, L::kAny, CmdPas56, WorkerPas6, true},
    {"PASA", kCodePasa, L::kAny, CmdPass, WorkerPass, true},
    {"MTPS", kCodeMtps, L::kLoggedIn, CmdTempPassword},
    {"SALT", kCodeSalt, L::kAny, CmdSalt},
    {"GTPD", kCodeGtpd, L::kLoggedIn, CmdTempPassword},
    {"SHUT", kCodeShut, L::kAny, CmdShut},
    {"SITE", kCodeSite, L::kAny, CmdSite},
    {"AUTH", kCodeAuth, L::kAny, CmdAuth},
    {"PBSZ", kCodePbsz, L::kAny, CmdPbsz},
    {"CDC", kCodeCdc, L::kAny, CmdCcc},
    {"CCC", kCodeCcc, L::kAny, CmdCcc},
    {"CWD", kCodeCwd, L::kLoggedIn, CmdCwd, WorkerCwd},
    Standard({"XCWD", kCodeCwd, L::kLoggedIn, CmdCwd, WorkerCwd}),
    {"PROT", kCodeProt, L::kAny, CmdProt},
    {"PORT", kCodePort, L::kLoggedIn, CmdPort},
    {"CKUP", kCodeCkup, L::kLoggedIn, CmdCkup},
    {"MODE", kCodeMode, L::kLoggedIn, CmdMode},
    {"MKD", kCodeMkd, L::kLoggedIn, CmdMkd, WorkerMkd},
    {"PASV", kCodePasv, L::kLoggedIn, CmdPasv, WorkerPassive},
    {"EPRT", kCodeEprt, L::kLoggedIn, CmdEprt},
    {"EPSV", kCodeEpsv, L::kLoggedIn, CmdEpsv, WorkerPassive},
    {"RETR", kCodeRetr, L::kLoggedIn, CmdRetr, WorkerRetr},
    {"ABOR", kCodeAbor, L::kLoggedIn, CmdAbor},
    {"NOOP", kCodeNoop, L::kLoggedIn, CmdNoop},
    {"QUIT", kCodeQuit, L::kAny, nullptr, WorkerQuit},
    {"EXIT", kCodeQuit, L::kAny, nullptr, WorkerQuit},
    {"LIST", kCodeList, L::kLoggedIn, CmdList},
    {"NLST", kCodeNlst, L::kLoggedIn, CmdList},
    {"MLSD", kCodeMlsd, L::kLoggedIn, CmdMlsd},
    {"CDUP", kCodeCdup, L::kLoggedIn, nullptr, WorkerCdup},
    Standard({"XCUP", kCodeCdup, L::kLoggedIn, nullptr, WorkerCdup}),
    {"TYPE", kCodeType, L::kLoggedIn, CmdType},
    {"REST", kCodeRest, L::kLoggedIn, CmdRest},
    {"PWD", kCodePwd, L::kLoggedIn, CmdPwd},
    Standard({"XPWD", kCodePwd, L::kLoggedIn, CmdPwd}),
    {"MKEY", kCodeMkey, L::kAny, CmdMkey},
    {"MKY1", kCodeMkey, L::kAny, CmdMkey},
    {"AUTL", kCodeAutl, L::kAny, CmdAutl, nullptr, true},
    {"APPE", kCodeAppe, L::kAny, CmdStore, WorkerStore},
    {"STOR", kCodeStor, L::kAny, CmdStore, WorkerStore},
    {"STOU", kCodeStou, L::kAny, CmdStore, WorkerStore},
    {"SYST", kCodeSyst, L::kAny, CmdSyst},
    {"ACCS", kCodeAccs, L::kLoggedIn, CmdAccs},
    {"RNAM", kCodeRnam, L::kLoggedIn, CmdRnam, WorkerRnam},
    {"DELE", kCodeDele, L::kLoggedIn, CmdDele, WorkerDele},
    {"RMD", kCodeRmd, L::kLoggedIn, CmdRmd, WorkerRmd},
    {"XRMD", kCodeRmd, L::kLoggedIn, CmdRmd, WorkerRmd},
    {"SLST", kCodeSlst, L::kLoggedIn, CmdSlst},
    {"STIM", kCodeStim, L::kLoggedIn, CmdStim},
    {"OPTS", kCodeOpts, L::kAny, CmdOpts},  // the login rule is the handler's
    {"SIZE", kCodeSize, L::kLoggedIn, CmdSize, WorkerSize},
    {"SKEY", kCodeSkey, L::kLoggedIn, CmdSkey},
    {"SIZT", kCodeSizt, L::kLoggedIn, CmdSize, WorkerSize},
    {"SHAK", kCodeShak, L::kAny, CmdShak},
    {"VERS", kCodeVers, L::kAny, CmdVers},
    {"Q256", kCodeQ256, L::kLoggedIn, CmdHash},
    {"F256", kCodeF256, L::kLoggedIn, CmdHash},
    {"GBBS", kCodeGbbs, L::kLoggedIn, CmdBoard, WorkerGbbs},
    {"ABBS", kCodeAbbs, L::kLoggedIn, CmdBoard, WorkerAbbs},
    {"DBBS", kCodeDbbs, L::kLoggedIn, CmdBoard, WorkerDbbs},
    {"LMPF", kCodeLmpf, L::kLoggedIn, nullptr, WorkerLmpf},
    {"LMPX", kCodeLmpx, L::kLoggedIn, nullptr, WorkerLmpx},
    {"GLMP", kCodeGlmp, L::kLoggedIn, nullptr, WorkerGlmp},
    {"GIP6", kCodeGip6, L::kLoggedIn, CmdGip6},
    {"UMAP", kCodeUmap, L::kLoggedIn, nullptr, WorkerUmap},
    {"RMAP", kCodeRmap, L::kLoggedIn, nullptr, WorkerRmap},
    {"NEWU", kCodeNewu, L::kAny, CmdNewu, WorkerNewu},
    {"NMAL", kCodeNmal, L::kLoggedIn, CmdAdminStatus, WorkerNmal},
    // CONN and CONS tell the port without a login; the handler checks it
    // for a registration.
    {"CONN", kCodeConn, L::kAny, CmdConn, WorkerConn},
    {"CONS", kCodeCons, L::kAny, CmdConn, WorkerConn},
    {"RESP", kCodeResp, L::kLoggedIn, CmdResp},
    {"CCHK", kCodeCchk, L::kLoggedIn, CmdCchk},
    {"MODC", kCodeModc, L::kLoggedIn, CmdModc},
    {"DLOG", kCodeDlog, L::kLoggedIn, CmdDlog, WorkerDlog},
    {"PRED", kCodePred, L::kLoggedIn},
    {"FSLS", kCodeFsls, L::kLoggedIn, CmdAdminStatus, WorkerFsls},
    {"HSLS", kCodeHsls, L::kLoggedIn, CmdAdminStatus, WorkerHsls},
    {"SNAP", kCodeSnap, L::kLoggedIn, CmdAdminStatus, WorkerSnap},
    {"MAPF", kCodeMapf, L::kLoggedIn, nullptr, WorkerMapf},
    {"MAPX", kCodeMapx, L::kLoggedIn, nullptr, WorkerMapx},
    {"HTTP", kCodeHttp, L::kLoggedIn, CmdHttp},
    {"SETT", kCodeSett, L::kAny, CmdSett, WorkerSett},
    {"FEAT", kCodeFeat, L::kAny, CmdFeat},
    {"INFO", kCodeInfo, L::kLoggedIn, CmdAdminStatus, WorkerInfo},
    {"INFM", kCodeInfm, L::kLoggedIn, CmdAdminStatus, WorkerInfm},
    {"HINF", kCodeHinf, L::kLoggedIn, CmdAdminStatus, WorkerHinf},
    {"KILL", kCodeKill, L::kAdmin, CmdKill},
    {"PLAY", kCodePlay, L::kAny},
    {"SUDO", kCodeSudo, L::kAdmin, CmdSudo},
    {"ROOT", kCodeRoot, L::kLoggedIn, CmdRoot},
    {"CIPW", kCodeCipw, L::kAdmin, CmdCipw},
    {"SNMF", kCodeSnmf, L::kLoggedIn, nullptr, WorkerSnmf},
    {"XLST", kCodeXlst, L::kLoggedIn450, CmdXlst},
    {"XGET", kCodeXget, L::kLoggedIn450, CmdXget},
    {"XSET", kCodeXset, L::kLoggedIn450, CmdXset},
    {"VFLS", kCodeVfls, L::kLoggedIn, CmdAdminStatus, WorkerVisitorList},
    {"VHLS", kCodeVhls, L::kLoggedIn, CmdAdminStatus, WorkerVisitorList},
    {"VFCL", kCodeVfcl, L::kLoggedIn, CmdAdminStatus, WorkerVisitorList},
    {"VFUL", kCodeVful, L::kLoggedIn, CmdAdminStatus, WorkerVful},
    {"VBLS", kCodeVbls, L::kLoggedIn, CmdAdminStatus, WorkerVisitorList},
    {"MAPS", kCodeMaps, L::kLoggedIn, nullptr, WorkerMaps},
    {"WNLS", kCodeWnls, L::kLoggedIn, CmdAdminStatus, WorkerVisitorList},
    {"WLLS", kCodeWlls, L::kLoggedIn, CmdAdminStatus, WorkerVisitorList},
    {"FDLS", kCodeFdls, L::kLoggedIn, CmdAdminStatus, WorkerVisitorList},
    {"FULS", kCodeFuls, L::kLoggedIn, CmdAdminStatus, WorkerVisitorList},
    {"URND", kCodeUrnd, L::kAny, CmdUrnd},
    {"RSPC", kCodeRspc, L::kLoggedIn, CmdRspc},
    {"PUSH", kCodePush, L::kLoggedIn, CmdPushName, WorkerPush},
    {"PCUT", kCodePcut, L::kLoggedIn, CmdPushName, WorkerPush},
    {"PRMF", kCodePrmf, L::kLoggedIn, CmdPushName, WorkerPrmf},
    {"PRMA", kCodePrma, L::kLoggedIn, CmdPrma, WorkerPrma},
    {"T256", kCodeT256, L::kAny, CmdSelfTestGate, WorkerT256},
    {"TECC", kCodeTecc, L::kAny, CmdSelfTestGate, WorkerTecc},
    {"POWR", kCodePowr, L::kLoggedIn, CmdPowr, WorkerPowr},
    {"JKEY", kCodeJkey, L::kLoggedIn, CmdJkey},
    {"STOM", kCodeStom, L::kLoggedIn, CmdStom, WorkerJoint},
    {"RETM", kCodeRetm, L::kLoggedIn, CmdRetm, WorkerJoint},
    {"TEST", kCodeTest, L::kAny, CmdSelfTestGate, WorkerTest},
    {"BKUP", kCodeBkup, L::kAny, CmdBkup},
    {"RCPY", kCodeRcpy, L::kLoggedIn, CmdRcpy, WorkerRcpy},
    {"ADIR", kCodeAdir, L::kLoggedIn, CmdMkd, WorkerAdir},
    {"EDIR", kCodeEdir, L::kLoggedIn, CmdEdir, WorkerEdir},
    {"LDIR", kCodeLdir, L::kLoggedIn, CmdPlaceGate, WorkerLdir},
    {"LFIL", kCodeLfil, L::kLoggedIn, CmdPlaceGate, WorkerLfil},
    {"SAVS", kCodeSavs, L::kLoggedIn, CmdPlaceGate, WorkerSavs},
    {"XSEC", kCodeXsec, L::kAny, CmdXsec},
    {"GHOT", kCodeGhot, L::kLoggedIn, CmdPlaceGate, WorkerGhot},
    {"AHOT", kCodeAhot, L::kLoggedIn, CmdPlaceGate, WorkerAhot},
    {"GTOP", kCodeGtop, L::kLoggedIn, CmdPlaceGate, WorkerGtop},
    {"ATOP", kCodeAtop, L::kLoggedIn, CmdPlaceGate, WorkerAtop},
    {"CINT", kCodeCint, L::kLoggedIn, CmdCintNexp, WorkerCint},
    {"NEXP", kCodeNexp, L::kLoggedIn, CmdCintNexp, WorkerNexp},
    Standard({"MDTM", kCodeMdtm, L::kLoggedIn, CmdMdtm, WorkerMdtm}),
    Standard({"MFMT", kCodeMfmt, L::kLoggedIn, CmdMfmt, WorkerMfmt}),
    Standard({"MLST", kCodeMlst, L::kLoggedIn, CmdMlst, WorkerMlst}),
    Standard({"HELP", kCodeHelp, L::kAny, CmdHelp}),
    Standard({"STAT", kCodeStat, L::kAny, CmdStat}),
    // The standard forms of file management words: for standard sessions
    // they take the place of the rows above of the same word.
    Standard({"MKD", kCodeStdMkd, L::kLoggedIn, CmdStdFileCommand, WorkerStdMkd}),
    Standard({"XMKD", kCodeStdMkd, L::kLoggedIn, CmdStdFileCommand, WorkerStdMkd}),
    Standard({"DELE", kCodeStdDele, L::kLoggedIn, CmdStdFileCommand, WorkerStdDele}),
    Standard({"RMD", kCodeStdRmd, L::kLoggedIn, CmdStdFileCommand, WorkerStdRmd}),
    Standard({"XRMD", kCodeStdRmd, L::kLoggedIn, CmdStdFileCommand, WorkerStdRmd}),
    Standard({"RNFR", kCodeRnfr, L::kLoggedIn, CmdStdFileCommand, WorkerRnfr}),
    Standard({"RNTO", kCodeRnto, L::kLoggedIn, CmdStdFileCommand, WorkerRnto}),
};

// The unknown row has neither handler, so CommandAvailable reports it as unavailable. Its empty
// word is never compared, because words shorter than 3 are rejected first.
constexpr CommandRow kUnknownRow = {"", kCodeUnknown, L::kAny};

}  // namespace

const CommandRow& LookupCommand(std::string_view word, bool standard_session) {
  // As above, the length check keeps at most 4 characters, so the zero-filled 5-byte buffer always
  // stays terminated.
  if (word.size() < 3 || word.size() > 4) return kUnknownRow;
  char upper[5] = {};
  for (size_t i = 0; i < word.size(); ++i) {
    char c = word[i];
    upper[i] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  // A standard session takes a standard row before the dialect's row of
  // the same word; other sessions never see standard rows.
  const CommandRow* found = &kUnknownRow;
  // The whole table is scanned because a standard row may sit after the dialect row of the same
  // word. For example, "mkd" in a standard session first records the dialect MKD row and then
  // returns the later standard MKD row. In any other session, the dialect row is kept and the
  // standard row is skipped. "XCWD" outside a standard session meets only a standard row, so it
  // ends as the unknown row.
  for (const CommandRow& row : kRows) {
    if (std::strcmp(row.word, upper) != 0) continue;
    if (row.standard) {
      if (standard_session) return row;
    } else if (found == &kUnknownRow) {
      // Only the first non-standard match is kept, so a second dialect row for the same word would
      // never be returned.
      found = &row;
    }
  }
  return *found;
}

bool CommandAvailable(std::string_view word, bool standard_session) {
  const CommandRow& row = LookupCommand(word, standard_session);
  // A command counts as available when either handler is present. For example, QUIT has only a
  // worker handler and counts, while PRED has neither and does not.
  return row.handler != nullptr || row.worker != nullptr;
}

std::vector<std::string_view> AvailableWords(bool standard_session) {
  std::vector<std::string_view> words;
  for (const CommandRow& row : kRows) {
    // Non-standard sessions never see standard rows; this matches LookupCommand, which skips them
    // too.
    if (row.standard && !standard_session) continue;
    // A word with a standard form is listed once, at the row in use.
    if (&LookupCommand(row.word, standard_session) != &row) continue;
    // The identity test works because LookupCommand returns references into kRows. In a standard
    // session, the dialect MKD row fails it, since the lookup gives the standard MKD row. Each row
    // costs one full lookup scan. The words keep table order.
    if (row.handler != nullptr || row.worker != nullptr) words.emplace_back(row.word);
  }
  return words;
}

// This lookup ignores the session kind. For example, kCodeCwd yields the CWD row and never XCWD,
// while kCodeStdMkd yields the standard MKD row, because only standard rows carry that code.
const CommandRow& CommandByCode(int code) {
  for (const CommandRow& row : kRows) {
    if (row.code == code) return row;
  }
  // A code that no row carries gives the unknown row, which has no handlers.
  return kUnknownRow;
}

}  // namespace orvel::ftp
