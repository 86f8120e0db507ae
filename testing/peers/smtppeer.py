#!/usr/bin/env python3
"""The SMTP peer of the tests: Debian's aiosmtpd behind TLS from the first byte (as on port 465) on 127.0.0.1.

It binds port 0 and prints the port on its first line. With --tls starttls it speaks plain SMTP and offers
aiosmtpd's own STARTTLS instead; with --tls none it has no TLS at all. AUTH is required before MAIL; it offers the mechanisms
named by --mechanisms, of: LOGIN, PLAIN (aiosmtpd's own), CRAM-MD5 and DIGEST-MD5 (RFC 2195 and RFC 2831, the
handlers below), and XOAUTH2 (offered, never accepted: a method a client does not know). The user "refuse530"
is refused with 530. Each "QUIT" adds a line to quits.log in the capture folder. Each mail accepted is
written to the capture folder as <n>.json: the envelope, the mechanism and user it authenticated with, the raw
message in Base64, whether every line ends in CR LF, and the message as Python's email package parses it.
"""
import argparse
import asyncio
import base64
import email
import email.policy
import hashlib
import hmac
import json
import os
import re
import secrets
import ssl
import sys

from aiosmtpd.smtp import MISSING, SMTP, AuthResult

KNOWN = ["LOGIN", "PLAIN", "CRAM-MD5", "DIGEST-MD5", "XOAUTH2"]


def md5(data):
    return hashlib.md5(data)


class Handler:
    def __init__(self, args):
        self.user = args.user.encode()
        self.password = args.password.encode()
        self.realm = args.realm
        self.capture_dir = args.capture_dir
        self.count = 0

    def authenticator(self, server, session, envelope, mechanism, auth_data):
        if auth_data.login == b"refuse530":
            return AuthResult(success=False, handled=False, message="530 5.7.0 Authentication refused")
        ok = auth_data.login == self.user and hmac.compare_digest(auth_data.password, self.password)
        return AuthResult(success=ok, handled=False,
                          auth_data={"mechanism": mechanism, "login": auth_data.login.decode("utf-8", "replace")})

    async def auth_CRAM__MD5(self, server, args):
        challenge = ("<%s.%d@vocora.test>" % (secrets.token_hex(8), os.getpid())).encode()
        answer = await server.challenge_auth(challenge)
        if answer is MISSING:
            return AuthResult(success=False)
        user, _, digest = answer.partition(b" ")
        want = hmac.new(self.password, challenge, "md5").hexdigest().encode()
        ok = user == self.user and hmac.compare_digest(digest, want)
        return AuthResult(success=ok, handled=False, auth_data={"mechanism": "CRAM-MD5", "login": user.decode()})

    async def auth_DIGEST__MD5(self, server, args):
        nonce = secrets.token_hex(12)
        challenge = 'realm="%s",nonce="%s",qop="auth",charset=utf-8,algorithm=md5-sess' % (self.realm, nonce)
        answer = await server.challenge_auth(challenge)
        if answer is MISSING:
            return AuthResult(success=False)
        fields = dict((k, v1 if v1 else v2) for k, v1, v2 in
                      re.findall(r'([a-z-]+)=(?:"([^"]*)"|([^,]*))', answer.decode("utf-8", "replace")))
        uri = "smtp/%s" % server.session.peer[0]
        # The client names the server by the address it connected to (RFC 2831 allows the address).
        if (fields.get("username", "").encode() != self.user or fields.get("realm", "") != self.realm
                or fields.get("nonce") != nonce or fields.get("qop") != "auth" or fields.get("nc") != "00000001"
                or fields.get("digest-uri") != uri or "cnonce" not in fields):
            return AuthResult(success=False, handled=False)
        cnonce = fields["cnonce"]
        a1 = md5(b"%s:%s:%s" % (self.user, self.realm.encode(), self.password)).digest() + \
            (":%s:%s" % (nonce, cnonce)).encode()
        ha1 = md5(a1).hexdigest()
        tail = "%s:%s:%s:%s" % (nonce, fields["nc"], cnonce, "auth")
        want = md5(("%s:%s:%s" % (ha1, tail, md5(("AUTHENTICATE:" + uri).encode()).hexdigest())).encode())
        if not hmac.compare_digest(fields.get("response", ""), want.hexdigest()):
            return AuthResult(success=False, handled=False)
        rspauth = md5(("%s:%s:%s" % (ha1, tail, md5((":" + uri).encode()).hexdigest())).encode()).hexdigest()
        final = await server.challenge_auth("rspauth=" + rspauth)
        if final is MISSING:
            return AuthResult(success=False)
        return AuthResult(success=True, auth_data={"mechanism": "DIGEST-MD5", "login": self.user.decode()})

    async def auth_XOAUTH2(self, server, args):
        return AuthResult(success=False, handled=False)

    async def handle_QUIT(self, server, session, envelope):
        with open(os.path.join(self.capture_dir, "quits.log"), "a") as out:
            out.write("QUIT\n")
        return "221 Bye"

    async def handle_DATA(self, server, session, envelope):
        raw = envelope.original_content
        crlf_only = re.search(rb"\r(?!\n)|(?<!\r)\n", raw) is None
        message = email.message_from_bytes(raw, policy=email.policy.compat32)
        parts = []
        for part in (message.walk() if message.is_multipart() else [message]):
            if part.is_multipart():
                continue
            body = part.get_payload(decode=False)
            parts.append({
                "content_type": part.get("Content-Type", ""),
                "encoding": part.get("Content-Transfer-Encoding", ""),
                "filename": part.get_filename() or "",
                "payload_lines": body.split("\r\n") if isinstance(body, str) else [],
                "data": base64.b64encode(part.get_payload(decode=True) or b"").decode(),
            })
        auth = session.auth_data or {}
        record = {
            "mail_from": envelope.mail_from,
            "rcpt_tos": envelope.rcpt_tos,
            "mechanism": auth.get("mechanism", ""),
            "login": auth.get("login", ""),
            "raw": base64.b64encode(raw).decode(),
            "crlf_only": crlf_only,
            "headers": [[k, v] for k, v in message.items()],
            "parts": parts,
        }
        self.count += 1
        path = os.path.join(self.capture_dir, "%04d.json" % self.count)
        with open(path + ".tmp", "w") as out:
            json.dump(record, out)
        os.rename(path + ".tmp", path)
        return "250 OK"


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--capture-dir", required=True)
    parser.add_argument("--user", required=True)
    parser.add_argument("--password", required=True)
    parser.add_argument("--realm", default="vocora.test")
    parser.add_argument("--mechanisms", default="LOGIN,PLAIN,CRAM-MD5,DIGEST-MD5")
    parser.add_argument("--tls", choices=["implicit", "starttls", "none"], default="implicit")
    args = parser.parse_args()
    os.makedirs(args.capture_dir, exist_ok=True)
    offered = [m for m in args.mechanisms.split(",") if m]
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(args.cert, args.key)
    handler = Handler(args)
    loop = asyncio.get_running_loop()

    def factory():
        # implicit: the connection is TLS before the greeting, which aiosmtpd does not see, so AUTH is allowed
        # without STARTTLS. starttls: aiosmtpd's own STARTTLS, AUTH only after it. none: no TLS at all (a server
        # that does not offer STARTTLS).
        return SMTP(handler, hostname="peer.vocora.test", auth_required=True,
                    auth_require_tls=args.tls == "starttls",
                    tls_context=context if args.tls == "starttls" else None,
                    authenticator=handler.authenticator, loop=loop,
                    auth_exclude_mechanism=[m for m in KNOWN if m not in offered])

    server = await loop.create_server(factory, host="127.0.0.1", port=0,
                                      ssl=context if args.tls == "implicit" else None)
    print(server.sockets[0].getsockname()[1], flush=True)
    async with server:
        await server.serve_forever()


if __name__ == "__main__":
    import warnings
    warnings.simplefilter("ignore")
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        sys.exit(0)
