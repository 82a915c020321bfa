/*
 * Message board commands. CmdBoard runs on the interpreter and hands work to a worker only when
 * BBS_Enable is set and the shared board exists and is enabled. The workers then list, add to or
 * clear the board through the shared board pointer.
 */
#include "ftp/admin/board_commands.h"

#include <vector>

#include "services/message_board.h"

namespace orvel::ftp {
namespace {

constexpr size_t kListBlock = 4816;

}  // namespace

void CmdBoard(CommandContext& ctx) {
  services::WL_BBSBoard* board = ctx.shared.board;
  if (!ctx.settings().bbs_enable || board == nullptr || !board->enabled()) {
    ctx.Reply("500 Unknown command\r\n");
    return;
  }
  Delegate(ctx, DelegateKind::kCommand);
}

void WorkerGbbs(WorkerContext& ctx) {
  std::vector<char> block(kListBlock);
  const int n = ctx.shared.board->List(block.data(), kListBlock - 1);
  // A listing of five bytes or fewer is answered as an empty board.
  if (n <= 5) {
    ctx.Reply("200 .\r\n");
    return;
  }
  ctx.Reply(std::string_view(block.data(), static_cast<size_t>(n)));
}

void WorkerAbbs(WorkerContext& ctx) {
  ctx.shared.board->Add(ctx.slot.admin.load() != 0, ctx.slot.argument);
  ctx.Reply("200 Command done\r\n");
}

void WorkerDbbs(WorkerContext& ctx) {
  ctx.shared.board->Clear();
  ctx.Reply("200 BBS cleared\r\n");
}

}  // namespace orvel::ftp
