"""A test mail server: Debian's aiosmtpd accepting AUTH LOGIN for one user
and storing every mail in a Maildir. Run with /usr/bin/python3:

    smtp_peer.py MAILDIR PORT USER PASSWORD [CERT KEY]

With CERT and KEY it speaks implicit TLS. It prints "ready" once it listens
and runs until its standard input closes."""
import sys

from aiosmtpd.controller import Controller
from aiosmtpd.handlers import Mailbox
from aiosmtpd.smtp import AuthResult, LoginPassword


def main():
    maildir, port, user, password = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
    ssl_context = None
    if len(sys.argv) > 6:
        import ssl
        ssl_context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        ssl_context.load_cert_chain(sys.argv[5], sys.argv[6])

    def authenticator(server, session, envelope, mechanism, auth_data):
        ok = (isinstance(auth_data, LoginPassword)
              and auth_data.login == user.encode() and auth_data.password == password.encode())
        # A refused login must be answered, not left to the next handler.
        return AuthResult(success=ok, handled=False)

    controller = Controller(Mailbox(maildir), hostname="127.0.0.1", port=port,
                            ssl_context=ssl_context, authenticator=authenticator,
                            auth_required=True, auth_require_tls=False)
    controller.start()
    print("ready", flush=True)
    try:
        sys.stdin.read()
    finally:
        controller.stop()


if __name__ == "__main__":
    main()
