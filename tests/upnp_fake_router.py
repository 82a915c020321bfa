"""A home router that misbehaves, for the port mapping tests: it answers the
SSDP search on the local network like an Internet gateway and then serves,
by its mode,

  garbage    a device description that is not XML at all;
  refuse     a proper gateway that refuses every mapping (UPnP error 718);
  noaddress  a gateway that takes every mapping but names 0.0.0.0 as its
             external address;
  silent     a gateway whose control service takes requests and never
             answers them.

Every SOAP action it is asked is appended to the record file as one line:
the action and the external port. Run inside the router's network namespace:

  upnp_fake_router.py MODE LAN_ADDRESS RECORD_FILE

It prints "ready" once both sockets listen, and runs until it is killed.
"""
import http.server
import re
import socket
import struct
import sys
import threading
import time

SSDP_GROUP = "239.255.255.250"
SSDP_PORT = 1900
WAN_IP = "urn:schemas-upnp-org:service:WANIPConnection:1"

DESCRIPTION = """<?xml version="1.0"?>
<root xmlns="urn:schemas-upnp-org:device-1-0">
<specVersion><major>1</major><minor>0</minor></specVersion>
<device>
<deviceType>urn:schemas-upnp-org:device:InternetGatewayDevice:1</deviceType>
<friendlyName>misbehaving router</friendlyName>
<UDN>uuid:0f1e2d3c-0000-4000-8000-00000000a001</UDN>
<deviceList><device>
<deviceType>urn:schemas-upnp-org:device:WANDevice:1</deviceType>
<UDN>uuid:0f1e2d3c-0000-4000-8000-00000000a002</UDN>
<serviceList><service>
<serviceType>urn:schemas-upnp-org:service:WANCommonInterfaceConfig:1</serviceType>
<serviceId>urn:upnp-org:serviceId:WANCommonIFC1</serviceId>
<controlURL>/ctl/CmnIfCfg</controlURL><eventSubURL>/evt/CmnIfCfg</eventSubURL>
<SCPDURL>/WANCfg.xml</SCPDURL>
</service></serviceList>
<deviceList><device>
<deviceType>urn:schemas-upnp-org:device:WANConnectionDevice:1</deviceType>
<UDN>uuid:0f1e2d3c-0000-4000-8000-00000000a003</UDN>
<serviceList><service>
<serviceType>%s</serviceType>
<serviceId>urn:upnp-org:serviceId:WANIPConn1</serviceId>
<controlURL>/ctl/IPConn</controlURL><eventSubURL>/evt/IPConn</eventSubURL>
<SCPDURL>/WANIPCn.xml</SCPDURL>
</service></serviceList>
</device></deviceList>
</device></deviceList>
</device>
</root>
""" % WAN_IP

ENVELOPE = ('<?xml version="1.0"?>\r\n<s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" '
            's:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body>%s</s:Body>'
            '</s:Envelope>\r\n')


def response(action, values):
    body = "".join("<%s>%s</%s>" % (k, v, k) for k, v in values)
    return ENVELOPE % ('<u:%sResponse xmlns:u="%s">%s</u:%sResponse>' % (action, WAN_IP, body, action))


def fault(code, text):
    return ENVELOPE % ('<s:Fault><faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring>'
                       '<detail><UPnPError xmlns="urn:schemas-upnp-org:control-1-0"><errorCode>%d'
                       '</errorCode><errorDescription>%s</errorDescription></UPnPError></detail>'
                       '</s:Fault>' % (code, text))


def main():
    mode, lan, record = sys.argv[1], sys.argv[2], sys.argv[3]
    lock = threading.Lock()

    def note(line):
        with lock, open(record, "a") as f:
            f.write(line + "\n")

    class Handler(http.server.BaseHTTPRequestHandler):
        def log_message(self, *args):
            pass

        def send(self, status, body, kind="text/xml"):
            data = body.encode() if isinstance(body, str) else body
            self.send_response(status)
            self.send_header("Content-Type", kind)
            self.send_header("Content-Length", str(len(data)))
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(data)

        def do_GET(self):
            if mode == "garbage":
                self.send(200, bytes(range(256)) * 8 + b"<root><device>\x00\xff", "text/xml")
            else:
                self.send(200, DESCRIPTION)

        def do_POST(self):
            length = min(int(self.headers.get("Content-Length") or 0), 65536)
            body = self.rfile.read(length).decode(errors="replace")
            action = (self.headers.get("SOAPAction") or "").strip('"').rpartition("#")[2]
            port = re.search(r"<NewExternalPort>(\d+)</NewExternalPort>", body)
            note("%s %s" % (action, port.group(1) if port else "-"))
            if mode == "silent":
                time.sleep(120)
                return
            if action == "GetStatusInfo":
                self.send(200, response(action, [("NewConnectionStatus", "Connected"),
                                                 ("NewLastConnectionError", "ERROR_NONE"),
                                                 ("NewUptime", "100")]))
            elif action == "GetExternalIPAddress":
                address = "0.0.0.0" if mode == "noaddress" else "203.0.113.9"
                self.send(200, response(action, [("NewExternalIPAddress", address)]))
            elif action == "AddPortMapping" and mode == "refuse":
                self.send(500, fault(718, "ConflictInMappingEntry"))
            elif action in ("AddPortMapping", "DeletePortMapping"):
                self.send(200, response(action, []))
            else:
                self.send(500, fault(401, "Invalid Action"))

    httpd = http.server.ThreadingHTTPServer((lan, 0), Handler)
    httpd.daemon_threads = True
    location = "http://%s:%d/rootDesc.xml" % (lan, httpd.server_address[1])
    threading.Thread(target=httpd.serve_forever, daemon=True).start()

    ssdp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM, socket.IPPROTO_UDP)
    ssdp.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    ssdp.bind(("", SSDP_PORT))
    ssdp.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
                    struct.pack("4s4s", socket.inet_aton(SSDP_GROUP), socket.inet_aton(lan)))
    print("ready", flush=True)
    while True:
        data, peer = ssdp.recvfrom(4096)
        text = data.decode(errors="replace")
        if not text.startswith("M-SEARCH"):
            continue
        st = re.search(r"(?im)^ST:\s*(\S+)", text)
        answer = ("HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=120\r\nST: %s\r\n"
                  "USN: uuid:0f1e2d3c-0000-4000-8000-00000000a001::%s\r\nEXT:\r\n"
                  "SERVER: Linux UPnP/1.0 fake/1\r\nLOCATION: %s\r\n\r\n"
                  % (st.group(1) if st else "upnp:rootdevice", st.group(1) if st else "", location))
        ssdp.sendto(answer.encode(), peer)


if __name__ == "__main__":
    main()
