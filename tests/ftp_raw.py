"""A raw FTP control connection for tests that need exact bytes."""
import socket
import time


class RawFtp:
    def __init__(self, host, port, family=socket.AF_INET, source=None, timeout=10,
                 recv_buffer=None):
        self.sock = socket.socket(family, socket.SOCK_STREAM)
        self.sock.settimeout(timeout)
        if recv_buffer:
            # Before the connect, so that the window is small from the start.
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, recv_buffer)
        if source:
            self.sock.bind((source, 0))
        self.sock.connect((host, port))
        self.buf = b""

    def send(self, data):
        if isinstance(data, str):
            data = data.encode()
        self.sock.sendall(data)

    def line(self):
        """The next reply line, with its CR LF; b"" when the server closed."""
        while b"\r\n" not in self.buf:
            chunk = self.sock.recv(4096)
            if not chunk:
                rest, self.buf = self.buf, b""
                return rest.decode("latin-1")
            self.buf += chunk
        line, self.buf = self.buf.split(b"\r\n", 1)
        return (line + b"\r\n").decode("latin-1")

    def reply(self):
        """A whole reply: multi-line replies up to their last line."""
        first = self.line()
        if len(first) >= 4 and first[3] == "-":
            code = first[:3]
            text = first
            while True:
                nxt = self.line()
                text += nxt
                if not nxt or (nxt.startswith(code) and nxt[3:4] == " "):
                    return text
        return first

    def cmd(self, text):
        self.send(text + "\r\n")
        return self.reply()

    def closed(self, timeout=5):
        """True when the server closes the connection within `timeout`."""
        self.sock.settimeout(timeout)
        try:
            deadline = time.time() + timeout
            while time.time() < deadline:
                data = self.sock.recv(4096)
                if not data:
                    return True
                self.buf += data
        except (ConnectionResetError, BrokenPipeError):
            return True
        except socket.timeout:
            return False
        return False

    def close(self):
        self.sock.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
