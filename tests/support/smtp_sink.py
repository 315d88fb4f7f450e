#!/usr/bin/python3
"""An SMTP server for the mail tests.

Listens on 127.0.0.1 on a free port, prints "PORT <n>" on its first line and serves until it
is terminated or its standard input closes. Every accepted mail becomes one plain-text record
"mail-NNNN.txt" in the output folder (written under a temporary name and renamed, so a reader
never sees half a record):

    TLS: none | starttls | implicit
    LOGIN: <user name or ->
    MAIL FROM: <address>
    RCPT TO: <address>            (one line per recipient)
    HEADER <name>: <decoded value> (one line per header)
    RAW:
    <the message as received>
"""

import argparse
import asyncio
import email
import email.header
import email.policy
import os
import ssl
import sys
import warnings

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword

REPLIES = {
    550: "550 5.1.1 Mailbox unavailable",
    451: "451 4.3.0 Try again later",
}


def parse_args():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", required=True, help="folder for the mail records")
    parser.add_argument("--auth", metavar="USER:PASSWORD", help="require this login")
    parser.add_argument("--starttls", nargs=2, metavar=("CERT", "KEY"), help="offer STARTTLS")
    parser.add_argument("--tls", nargs=2, metavar=("CERT", "KEY"), help="implicit TLS")
    parser.add_argument("--fail", action="append", default=[], metavar="STAGE:CODE:COUNT",
                        help="answer the first COUNT commands of STAGE (mail, rcpt, data) "
                             "with CODE (550 or 451)")
    parser.add_argument("--misbehave", choices=["close", "silent"],
                        help="close the first connections at once, or never answer them")
    parser.add_argument("--misbehave-count", type=int, default=1)
    return parser.parse_args()


class Failures:
    """The scripted replies: per stage a code and how many commands still get it."""

    def __init__(self, rules):
        self.left = {}
        for rule in rules:
            stage, code, count = rule.split(":")
            self.left[stage] = [int(code), int(count)]

    def reply(self, stage):
        entry = self.left.get(stage)
        if not entry or entry[1] <= 0:
            return None
        entry[1] -= 1
        return REPLIES[entry[0]]


def decoded_header(value):
    return str(email.header.make_header(email.header.decode_header(value)))


class RecordingHandler:
    def __init__(self, args):
        self.out = args.out
        self.implicit_tls = args.tls is not None
        self.failures = Failures(args.fail)
        self.count = 0

    async def handle_MAIL(self, server, session, envelope, address, mail_options):
        reply = self.failures.reply("mail")
        if reply:
            return reply
        envelope.mail_from = address
        envelope.mail_options.extend(mail_options)
        return "250 OK"

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        reply = self.failures.reply("rcpt")
        if reply:
            return reply
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        reply = self.failures.reply("data")
        if reply:
            return reply
        self.count += 1
        self.write_record(session, envelope)
        return "250 Message accepted for delivery"

    def tls_used(self, session):
        if self.implicit_tls:
            return "implicit"
        return "starttls" if session.ssl is not None else "none"

    def write_record(self, session, envelope):
        raw = envelope.original_content or envelope.content
        message = email.message_from_bytes(raw, policy=email.policy.compat32)
        auth = session.auth_data
        login = auth.login.decode() if isinstance(auth, LoginPassword) else "-"
        lines = [f"TLS: {self.tls_used(session)}", f"LOGIN: {login}",
                 f"MAIL FROM: {envelope.mail_from}"]
        lines += [f"RCPT TO: {address}" for address in envelope.rcpt_tos]
        lines += [f"HEADER {name}: {decoded_header(value)}" for name, value in message.items()]
        lines.append("RAW:")
        text = "\n".join(lines) + "\n" + raw.decode("utf-8", errors="replace")
        name = os.path.join(self.out, f"mail-{self.count:04d}.txt")
        with open(name + ".tmp", "w", encoding="utf-8", newline="") as record:
            record.write(text)
        os.rename(name + ".tmp", name)


def make_authenticator(login_password):
    user, password = login_password.split(":", 1)

    def authenticate(server, session, envelope, mechanism, auth_data):
        if (isinstance(auth_data, LoginPassword) and auth_data.login.decode() == user
                and auth_data.password.decode() == password):
            return AuthResult(success=True, auth_data=auth_data)
        # handled=False makes the server answer 535; otherwise the client would wait for ever.
        return AuthResult(success=False, handled=False)

    return authenticate


def tls_context(cert_and_key):
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(*cert_and_key)
    return context


class Misbehaviour:
    """Closes or ignores the first connections, then hands the rest to the SMTP server."""

    def __init__(self, kind, count):
        self.kind = kind
        self.left = count if kind else 0
        self.silent = []

    def take(self, transport):
        if self.left <= 0:
            return False
        self.left -= 1
        if self.kind == "close":
            transport.close()
        else:
            self.silent.append(transport)
        return True


class SilentProtocol(asyncio.Protocol):
    def data_received(self, data):
        pass


def make_factory(args, handler, misbehaviour):
    authenticator = make_authenticator(args.auth) if args.auth else None

    def new_smtp():
        return SMTP(handler, hostname="zyn-sink.test",
                    tls_context=tls_context(args.starttls) if args.starttls else None,
                    authenticator=authenticator, auth_required=bool(args.auth),
                    auth_require_tls=False, timeout=30)

    class Gate(asyncio.Protocol):
        """Decides per connection whether it is served or misbehaved with."""

        def connection_made(self, transport):
            if misbehaviour.take(transport):
                self.inner = SilentProtocol()
                return
            self.inner = new_smtp()
            self.inner.connection_made(transport)
            transport.set_protocol(self.inner)

        def data_received(self, data):
            self.inner.data_received(data)

        def eof_received(self):
            return self.inner.eof_received()

        def connection_lost(self, error):
            self.inner.connection_lost(error)

    return Gate


async def serve(args):
    handler = RecordingHandler(args)
    misbehaviour = Misbehaviour(args.misbehave, args.misbehave_count)
    loop = asyncio.get_running_loop()
    server = await loop.create_server(make_factory(args, handler, misbehaviour), "127.0.0.1", 0,
                                      ssl=tls_context(args.tls) if args.tls else None)
    print(f"PORT {server.sockets[0].getsockname()[1]}", flush=True)
    # The test ends the sink by closing its standard input (or by a signal).
    await loop.run_in_executor(None, sys.stdin.buffer.read)
    server.close()


def main():
    # The sink asks for a login without TLS on purpose; the library's warnings about that
    # would only clutter the test output.
    warnings.simplefilter("ignore")
    args = parse_args()
    os.makedirs(args.out, exist_ok=True)
    asyncio.run(serve(args))


if __name__ == "__main__":
    main()
