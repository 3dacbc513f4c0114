#!/usr/bin/python3
"""A loopback SMTP server for tests, on aiosmtpd.

Modes: "plain" (no TLS), "starttls" (offers STARTTLS; AUTH only after it) and "tls" (TLS from
the first byte). Offers the AUTH mechanisms it is told (CRAM-MD5 among them) and accepts one
user name and password; with --auth-required it refuses mail from clients that did not log in. Prints "PORT <n>" once it listens and runs until its standard input
closes. It appends one JSON object per event to the events file: {"event": "auth", ...} for each
AUTH and {"event": "message", ...} for each message accepted, with its envelope, decoded headers
and body.
"""
import argparse
import asyncio
import email
import email.policy
import hashlib
import hmac
import json
import logging
import os
import ssl
import sys
import time
import warnings

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword, MISSING, auth_mechanism


class Recorder:
    def __init__(self, path):
        self.path = path

    def write(self, record):
        with open(self.path, "a", encoding="utf-8") as f:
            f.write(json.dumps(record, ensure_ascii=False) + "\n")


def is_tls(server):
    return server.transport is not None and server.transport.get_extra_info("ssl_object") is not None


class Handler:
    def __init__(self, args, recorder):
        self.args = args
        self.recorder = recorder

    def check(self, server, mechanism, login, ok):
        self.recorder.write({"event": "auth", "mechanism": mechanism, "login": login, "ok": ok,
                             "tls": is_tls(server)})
        return AuthResult(success=ok, handled=False)

    def authenticator(self, server, session, envelope, mechanism, auth_data):
        login = auth_data.login.decode()
        ok = login == self.args.user and auth_data.password.decode() == self.args.password
        return self.check(server, mechanism, login, ok)

    @auth_mechanism("CRAM-MD5")
    async def auth_CRAM_MD5(self, server, args):
        challenge = f"<{os.getpid()}.{time.time_ns()}@morvik.test>".encode()
        answer = await server.challenge_auth(challenge)
        if answer is MISSING:
            return AuthResult(success=False, handled=False)
        login, _, digest = answer.decode().rpartition(" ")
        expected = hmac.new(self.args.password.encode(), challenge, hashlib.md5).hexdigest()
        return self.check(server, "CRAM-MD5", login, login == self.args.user and digest == expected)

    async def handle_DATA(self, server, session, envelope):
        msg = email.message_from_bytes(envelope.original_content or envelope.content,
                                       policy=email.policy.default)
        body = msg.get_body()
        self.recorder.write({
            "event": "message",
            "tls": is_tls(server),
            "mail_from": envelope.mail_from,
            "rcpt_tos": envelope.rcpt_tos,
            "authenticated": bool(session.authenticated),
            "headers": {k: str(v) for k, v in msg.items()},
            "content_type": msg.get_content_type(),
            "charset": msg.get_content_charset(),
            "body": body.get_content() if body is not None else "",
        })
        return "250 OK"


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--mode", choices=["plain", "starttls", "tls"], default="plain")
    p.add_argument("--host", default="127.0.0.1")
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--cert")
    p.add_argument("--key")
    p.add_argument("--user", default="")
    p.add_argument("--password", default="")
    p.add_argument("--mechanisms", default="CRAM-MD5,LOGIN,PLAIN")
    p.add_argument("--auth-required", action="store_true")
    p.add_argument("--events", required=True)
    args = p.parse_args()
    # aiosmtpd's own deprecation notices are not test output.
    warnings.simplefilter("ignore")
    logging.getLogger("mail.log").setLevel(logging.ERROR)

    recorder = Recorder(args.events)
    handler = Handler(args, recorder)
    offered = set(m for m in args.mechanisms.split(",") if m)
    excluded = [m for m in ("CRAM-MD5", "LOGIN", "PLAIN") if m not in offered]
    context = None
    if args.mode != "plain":
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(args.cert, args.key)

    def factory():
        return SMTP(handler,
                    hostname="smtp.morvik.test",
                    tls_context=context if args.mode == "starttls" else None,
                    # Without mechanisms AUTH is not advertised at all (in clear, that is).
                    auth_require_tls=args.mode == "starttls" or not offered,
                    auth_required=args.auth_required,
                    authenticator=handler.authenticator,
                    auth_exclude_mechanism=excluded)

    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)
    server = loop.run_until_complete(loop.create_server(
        factory, host=args.host, port=args.port, ssl=context if args.mode == "tls" else None))
    port = server.sockets[0].getsockname()[1]
    print(f"PORT {port}", flush=True)

    # The test holds our standard input open; when it ends, so do we, even if it crashed.
    def on_stdin():
        if not os.read(sys.stdin.fileno(), 4096):
            loop.stop()
    loop.add_reader(sys.stdin.fileno(), on_stdin)
    loop.run_forever()


if __name__ == "__main__":
    sys.exit(main())
