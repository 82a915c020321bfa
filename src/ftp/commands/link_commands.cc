// The share-link commands on the FTP side: the session's facts in, the
// reply out.
#include "ftp/commands/link_commands.h"

#include "config/c_scan.h"
#include "ftp/commands/command_codes.h"
#include "ftp/data/fixed_port_commands.h"
#include "ftp/session/session_io.h"
#include "ftp/session/session_view.h"
#include "platform/clock.h"
#include "protect/address_class.h"

namespace orvel::ftp {
namespace {

// The family's HTTP listener runs TLS.
bool HttpsOf(const Settings& s, const SessionSlot& slot) {
  // The family field picks the listener: 6 reads the IPv6 TLS setting, and any other value reads
  // the IPv4 one.
  return slot.family == 6 ? s.http_ipv6ssl : s.http_ipv4ssl;
}

// Gathers what the map commands need to know about the caller. last_link points into the slot, so
// the map code can record or clear the session's last link in place. public_address is true for
// any client outside the local network.
http::MapCaller CallerOf(WorkerContext& ctx) {
  SessionSlot& slot = ctx.slot;
  http::MapCaller caller;
  caller.address = slot.client.address();
  caller.public_address = !slot.local_network;
  caller.admin = slot.admin.load() != 0;
  caller.https = HttpsOf(ctx.settings(), slot);
  caller.user_number = slot.session_number.load();
  caller.protect = slot.http_protect;
  caller.login_key = slot.web_token;
  caller.view = ViewOfSession(ctx.shared, slot);
  caller.current_dir = slot.current_dir;
  caller.last_link = &slot.last_link;
  return caller;
}

// Link creation commands differ only in the MapCommand passed. The time of the request is taken
// here with platform::Now().
void Create(WorkerContext& ctx, http::MapCommand command) {
  const http::MapService service = MapServiceOf(ctx.services());
  ctx.Reply(http::CreateLinkCommand(command, ctx.slot.argument, service,
                                    http::MapCommandSettingsFrom(ctx.settings()),
                                    CallerOf(ctx), platform::Now()));
}

}  // namespace

// Without a map_service callback, a default-constructed MapService is returned, so callers can
// always read its running flag.
http::MapService MapServiceOf(FtpServices& services) {
  return services.map_service ? services.map_service() : http::MapService{};
}

void CmdHttp(CommandContext& ctx) {
  SessionSlot& slot = ctx.slot;
  const Settings& s = ctx.settings();
  // A positive number turns protection on, but only after login has produced a web token. A
  // negative number turns it off. Zero, or text that does not parse, leaves it unchanged.
  if (!ctx.argument.empty()) {
    int32_t n = 0;
    if (ScanInt32(ctx.argument, &n)) {
      // Protection needs the login key the protect codes are made from.
      if (n > 0 && !slot.web_token.empty()) slot.http_protect = true;
      if (n < 0) slot.http_protect = false;
    }
  }
  const bool v6 = slot.family == 6;
  const unsigned fixed_port = FixedDataPort(ctx.shared, slot.family);
  // The backup session hash mode or the FTP one, plus 100 when adminonly_hash is set. For example,
  // ftphash_mode 3 with adminonly_hash gives 103.
  const unsigned hash_mode = static_cast<unsigned>(
      (slot.backup_mode ? s.backuphash_mode : s.ftphash_mode) + (s.adminonly_hash ? 100 : 0));
  const int joint = s.joint_transfer ? 501 : 0;
  // Every reply has the same tail: 0, the fixed data port, the hash mode and the joint value.
  // Internet clients get 255 when internet HTTP is disabled. 400 is sent when the map service is
  // not running.
  if (s.internethttp_disable && !slot.local_network) {
    ctx.ReplyF("255 0 0 %d %u %u %d\r\n", 0, static_cast<unsigned>(fixed_port), hash_mode, joint);
    return;
  }
  if (!MapServiceOf(ctx.services()).running) {
    ctx.ReplyF("400 0 0 %d %u %u %d\r\n", 0, static_cast<unsigned>(fixed_port), hash_mode, joint);
    return;
  }
  const unsigned port = v6 ? s.http_serviceportipv6 : s.http_serviceport;
  // 211 carries the port and 1 when the family's HTTP listener uses TLS. 200 carries the port and
  // 0 when it does not.
  ctx.ReplyF(HttpsOf(s, slot) ? "211 %u 1 %d %u %u %d\r\n" : "200 %u 0 %d %u %u %d\r\n", port, 0,
             static_cast<unsigned>(fixed_port), hash_mode, joint);
}

void WorkerMapf(WorkerContext& ctx) { Create(ctx, http::MapCommand::kMapf); }
void WorkerMapx(WorkerContext& ctx) { Create(ctx, http::MapCommand::kMapx); }
void WorkerMaps(WorkerContext& ctx) { Create(ctx, http::MapCommand::kMaps); }
void WorkerLmpf(WorkerContext& ctx) { Create(ctx, http::MapCommand::kLmpf); }
void WorkerLmpx(WorkerContext& ctx) { Create(ctx, http::MapCommand::kLmpx); }

void WorkerGlmp(WorkerContext& ctx) {
  ctx.Reply(http::GlmpCommand(ctx.slot.argument, MapServiceOf(ctx.services()),
                              http::MapCommandSettingsFrom(ctx.settings()), CallerOf(ctx)));
}

void WorkerUmap(WorkerContext& ctx) {
  ctx.Reply(http::UmapCommand(ctx.slot.argument, MapServiceOf(ctx.services()),
                              http::MapCommandSettingsFrom(ctx.settings()), CallerOf(ctx)));
}

void WorkerRmap(WorkerContext& ctx) {
  ctx.Reply(http::RmapCommand(ctx.slot.argument, MapServiceOf(ctx.services()),
                              http::MapCommandSettingsFrom(ctx.settings()), CallerOf(ctx)));
}

void WorkerSnmf(WorkerContext& ctx) {
  ctx.Reply(http::SnmfCommand(MapServiceOf(ctx.services()), CallerOf(ctx), platform::Now()));
}

void RemoveLastLinkOn(WorkerContext& ctx, http::SessionEvent event) {
  // With no last link there is nothing to remove, so the service is not looked up.
  if (ctx.slot.last_link.empty()) return;
  http::RemoveLastLinkOn(event, MapServiceOf(ctx.services()),
                         http::MapCommandSettingsFrom(ctx.settings()), &ctx.slot.last_link);
}

}  // namespace orvel::ftp
