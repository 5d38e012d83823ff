"""A local SMTP server for the test message, for the tests and the demo:
aiosmtpd on 127.0.0.1 only, on a free port (or --port) that it prints as its
first line. It ends when its standard input closes (unless --no-stdin) or
after --lifetime seconds, whichever comes first.

The behaviour comes as JSON in --config:
  starttls      offer STARTTLS with --cert/--key (default false)
  require_tls   refuse commands before STARTTLS (default false)
  user, password  offer AUTH (after STARTTLS when it is offered) and check them
  auth_reply    the reply to every sign-in, instead of checking
  mechanisms    the AUTH mechanisms offered, of LOGIN and PLAIN (default both)
  any_login     offer AUTH and take any user name and password (the demo's
                account gets a new password on every run)
  mail_reply, rcpt_reply, data_reply   replies instead of accepting
  silent        accept the connection and never say anything
Each received message is appended to --record as one JSON line. With --wire
the server listens behind a relay that appends every byte the client sends,
as it crossed the network (encrypted after STARTTLS), to that file.
"""
import argparse
import asyncio
import json
import ssl
import sys

from aiosmtpd.smtp import SMTP, AuthResult


class Handler:
    def __init__(self, config, record):
        self.config = config
        self.record = record

    async def handle_MAIL(self, server, session, envelope, address, mail_options):
        reply = self.config.get("mail_reply")
        if reply:
            return reply
        envelope.mail_from = address
        return "250 2.1.0 Sender OK"

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        reply = self.config.get("rcpt_reply")
        if reply:
            return reply
        envelope.rcpt_tos.append(address)
        return "250 2.1.5 Recipient OK"

    async def handle_DATA(self, server, session, envelope):
        reply = self.config.get("data_reply")
        if reply:
            return reply
        if self.record:
            with open(self.record, "a", encoding="utf-8") as f:
                f.write(json.dumps({
                    "from": envelope.mail_from,
                    "to": envelope.rcpt_tos,
                    "tls": session.ssl is not None,
                    "auth": session.authenticated,
                    "data": envelope.content.decode("utf-8", "replace"),
                }) + "\n")
        return "250 2.0.0 Ok: queued as 4F2A19C07"


def authenticator(config):
    def check(server, session, envelope, mechanism, auth_data):
        reply = config.get("auth_reply")
        if reply:
            return AuthResult(success=False, handled=False, message=reply)
        if config.get("any_login"):
            return AuthResult(success=True, handled=False)
        ok = (auth_data.login.decode() == config.get("user")
              and auth_data.password.decode() == config.get("password"))
        return AuthResult(success=ok, handled=False)
    return check


async def silent(reader, writer):
    try:
        await reader.read()
    finally:
        writer.close()


async def pump(reader, writer, wire):
    try:
        while True:
            data = await reader.read(65536)
            if not data:
                break
            if wire:
                with open(wire, "ab") as f:
                    f.write(data)
            writer.write(data)
            await writer.drain()
    except (ConnectionError, OSError):
        pass
    finally:
        writer.close()


def wire_relay(inner_port, wire):
    async def handle(client_reader, client_writer):
        try:
            server_reader, server_writer = await asyncio.open_connection("127.0.0.1", inner_port)
        except OSError:
            client_writer.close()
            return
        await asyncio.gather(pump(client_reader, server_writer, wire),
                             pump(server_reader, client_writer, None))
    return handle


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--config", default="{}")
    p.add_argument("--cert")
    p.add_argument("--key")
    p.add_argument("--record")
    p.add_argument("--wire")
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--lifetime", type=float, default=120)
    p.add_argument("--no-stdin", action="store_true")
    a = p.parse_args()
    config = json.loads(a.config)

    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)
    port = 0 if a.wire else a.port
    if config.get("silent"):
        server = loop.run_until_complete(asyncio.start_server(silent, "127.0.0.1", port))
    else:
        kw = {"hostname": "tavolen-test.local", "ident": "Tavolen test server"}
        if config.get("starttls"):
            ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
            ctx.minimum_version = ssl.TLSVersion.TLSv1_2
            ctx.load_cert_chain(a.cert, a.key)
            kw["tls_context"] = ctx
            kw["require_starttls"] = bool(config.get("require_tls"))
        if config.get("user") or config.get("auth_reply") or config.get("any_login"):
            kw["authenticator"] = authenticator(config)
            kw["auth_require_tls"] = bool(config.get("starttls"))
            # The demo's any_login also lets a client that does not sign in send.
            kw["auth_required"] = not config.get("any_login")
            if config.get("mechanisms"):
                offered = set(config["mechanisms"])
                kw["auth_exclude_mechanism"] = [m for m in ("LOGIN", "PLAIN") if m not in offered]
        handler = Handler(config, a.record)
        server = loop.run_until_complete(
            loop.create_server(lambda: SMTP(handler, **kw), "127.0.0.1", port))
    front = server
    if a.wire:
        front = loop.run_until_complete(asyncio.start_server(
            wire_relay(server.sockets[0].getsockname()[1], a.wire), "127.0.0.1", a.port))
    print(front.sockets[0].getsockname()[1], flush=True)

    def stdin_closed():
        if not sys.stdin.buffer.read1(4096):
            loop.stop()
    if not a.no_stdin:
        loop.add_reader(sys.stdin.fileno(), stdin_closed)
    loop.call_later(a.lifetime, loop.stop)
    loop.run_forever()
    front.close()
    server.close()


if __name__ == "__main__":
    main()
