// The FTP commands of the share links: MAPF, MAPX, MAPS, LMPF, LMPX, GLMP,
// UMAP, RMAP and SNMF on the command worker (they look at files), HTTP
// inline, and the automatic removal of a session's last link on QUIT and
// listings. The table side and the reply texts live in http/map_commands.h;
// this file only gathers the session's facts and sends the answer.
#ifndef ORVEL_FTP_COMMANDS_LINK_COMMANDS_H_
#define ORVEL_FTP_COMMANDS_LINK_COMMANDS_H_

#include "ftp/commands/command_context.h"
#include "http/map_commands.h"

namespace orvel::ftp {

void CmdHttp(CommandContext& ctx);
void WorkerMapf(WorkerContext& ctx);
void WorkerMapx(WorkerContext& ctx);
void WorkerMaps(WorkerContext& ctx);
void WorkerLmpf(WorkerContext& ctx);
void WorkerLmpx(WorkerContext& ctx);
void WorkerGlmp(WorkerContext& ctx);
void WorkerUmap(WorkerContext& ctx);
void WorkerRmap(WorkerContext& ctx);
void WorkerSnmf(WorkerContext& ctx);

// The service the map commands use now (a stopped one when the server has
// none).
http::MapService MapServiceOf(FtpServices& services);

// QUIT and listings may remove the session's last link (Removemap_OnQuit,
// Removemap_OnList).
void RemoveLastLinkOn(WorkerContext& ctx, http::SessionEvent event);

}  // namespace orvel::ftp

#endif  // ORVEL_FTP_COMMANDS_LINK_COMMANDS_H_
