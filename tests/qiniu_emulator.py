#!/usr/bin/env python3
"""A local stand-in for the Qiniu object-storage endpoints the backup engine uses: the region
query, resumable upload v2 (start, parts, finish), bucket listing (prefix, pages), object stat,
batch delete and private downloads (GET /<key>?e=<deadline>&token=ak:sign, sign = HMAC-SHA1 of the
link before "&token="). Every request that carries
a credential is checked the way the service does (upload tokens and QBox signatures, HMAC-SHA1);
a wrong one is refused with the service's own error text, and so are parts outside the service's
limits (numbers 1-10000, at most 1 GiB each, at least 1 MiB each but the last). Completed objects
are written under --root/<bucket>/<key>; GET /stats reports how often each part was sent, and
POST /control/list-error {"status": N, "error": "..."} makes every later listing fail that way."""
import argparse
import base64
import hashlib
import hmac
import json
import os
import ssl
import sys
import threading
import time
import urllib.parse
import uuid

MAX_PARTS = 10000
MIN_PART_SIZE = 1 << 20
MAX_PART_SIZE = 1 << 30
ETAG_BLOCK = 4 << 20
LIST_PAGE = 1000
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


def b64decode(text):
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))


def etag(data):
    """The service's hash: SHA-1 of each 4 MiB block, marked 0x16 (one block) or 0x96 (more)."""
    blocks = [hashlib.sha1(data[i:i + ETAG_BLOCK]).digest() for i in range(0, len(data), ETAG_BLOCK)] or [
        hashlib.sha1(b"").digest()]
    if len(blocks) == 1:
        return base64.urlsafe_b64encode(b"\x16" + blocks[0]).decode()
    return base64.urlsafe_b64encode(b"\x96" + hashlib.sha1(b"".join(blocks)).digest()).decode()


def sign(secret, data):
    return base64.urlsafe_b64encode(hmac.new(secret.encode(), data, hashlib.sha1).digest()).decode()


class State:
    def __init__(self, args):
        self.keys = {args.ak: args.sk}
        self.buckets = set(args.bucket)
        self.root = args.root
        self.port = args.port
        self.fail_part = args.fail_part
        self.uploads = {}
        self.part_sends = {}
        self.list_error = None
        self.lock = threading.Lock()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        sys.stderr.write("%s %s\n" % (self.command, fmt % args))

    @property
    def state(self):
        return self.server.state

    # close: the request's body was not read, so the connection cannot carry another request.
    def reply(self, status, body, close=False):
        data = json.dumps(body).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        if close:
            self.close_connection = True
            self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(data)

    def body(self):
        length = int(self.headers.get("Content-Length", "0"))
        return self.rfile.read(length) if length else b""

    # Upload tokens: "UpToken ak:sign:policy", sign = HMAC-SHA1(sk, policy).
    def check_uptoken(self, bucket):
        auth = self.headers.get("Authorization", "")
        if not auth.startswith("UpToken "):
            return self.reply(401, {"error": "bad token"})
        parts = auth[len("UpToken "):].split(":")
        if len(parts) != 3:
            return self.reply(401, {"error": "bad token"})
        ak, signature, policy = parts
        if ak not in self.state.keys:
            return self.reply(401, {"error": "app/accesskey is not found"})
        if not hmac.compare_digest(sign(self.state.keys[ak], policy.encode()), signature):
            return self.reply(401, {"error": "bad token"})
        put = json.loads(b64decode(policy))
        if put.get("deadline", 0) < time.time():
            return self.reply(401, {"error": "token out of date"})
        if put.get("scope", "").split(":")[0] != bucket:
            return self.reply(403, {"error": "scope not match"})
        if bucket not in self.state.buckets:
            return self.reply(631, {"error": "no such bucket"})
        return True

    # QBox: "QBox ak:sign", sign = HMAC-SHA1(sk, path[?query] + "\n" [+ form body]).
    def check_qbox(self, form=b""):
        auth = self.headers.get("Authorization", "")
        if not auth.startswith("QBox ") or ":" not in auth:
            return self.reply(401, {"error": "bad token"})
        ak, signature = auth[len("QBox "):].split(":", 1)
        if ak not in self.state.keys:
            return self.reply(401, {"error": "app/accesskey is not found"})
        if not hmac.compare_digest(sign(self.state.keys[ak], (self.path + "\n").encode() + form), signature):
            return self.reply(401, {"error": "bad token"})
        return True

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(url.query)
        if url.path == "/stats":
            with self.state.lock:
                return self.reply(200, {"part_sends": {str(k): v for k, v in self.state.part_sends.items()}})
        if url.path == "/v4/query":
            ak, bucket = query.get("ak", [""])[0], query.get("bucket", [""])[0]
            if ak not in self.state.keys:
                return self.reply(612, {"error": "app/accesskey is not found"})
            if bucket not in self.state.buckets:
                return self.reply(631, {"error": "no such bucket"})
            here = {"domains": ["127.0.0.1:%d" % self.state.port]}
            return self.reply(200, {"hosts": [{"region": "z0", "ttl": 86400, "up": here, "rsf": here,
                                               "rs": here, "io": {"domains": ["127.0.0.1:1"]},
                                               "io_src": here, "api": here}]})
        if url.path == "/list":
            if self.check_qbox() is not True:
                return
            bucket = query.get("bucket", [""])[0]
            if bucket not in self.state.buckets:
                return self.reply(631, {"error": "no such bucket"})
            with self.state.lock:
                injected = self.state.list_error
            if injected is not None:
                return self.reply(injected["status"], {"error": injected["error"]})
            limit = min(int(query.get("limit", ["1000"])[0]), LIST_PAGE)
            prefix = query.get("prefix", [""])[0]
            marker = query.get("marker", [""])[0]
            folder = os.path.join(self.state.root, bucket)
            keys = []
            for base, _, files in os.walk(folder):
                for f in files:
                    key = os.path.relpath(os.path.join(base, f), folder)
                    if key.startswith(prefix) and key > marker:
                        keys.append(key)
            keys.sort()
            page = keys[:limit]
            items = []
            for key in page:
                with open(os.path.join(folder, key), "rb") as f:
                    data = f.read()
                items.append({"key": key, "fsize": len(data), "hash": etag(data)})
            answer = {"items": items}
            if len(keys) > limit:
                answer["marker"] = page[-1]
            return self.reply(200, answer)
        if url.path.startswith("/stat/"):
            if self.check_qbox() is not True:
                return
            bucket, key = b64decode(url.path[len("/stat/"):]).decode().split(":", 1)
            target = os.path.join(self.state.root, bucket, key)
            if not os.path.isfile(target):
                return self.reply(612, {"error": "no such file or directory"})
            with open(target, "rb") as f:
                data = f.read()
            return self.reply(200, {"fsize": len(data), "hash": etag(data)})
        if "token" in query:
            return self.download(url, query)
        return self.reply(404, {"error": "no such entry"})

    def download(self, url, query):
        link, _, token = self.path.rpartition("&token=")
        ak, _, signature = token.partition(":")
        if ak not in self.state.keys:
            return self.reply(401, {"error": "app/accesskey is not found"})
        signed = "https://%s%s" % (self.headers.get("Host", ""), link)
        if not hmac.compare_digest(sign(self.state.keys[ak], signed.encode()), signature):
            return self.reply(401, {"error": "bad token"})
        if int(query.get("e", ["0"])[0]) < time.time():
            return self.reply(401, {"error": "token out of date"})
        key = urllib.parse.unquote(url.path[1:])
        bucket = next(iter(self.state.buckets))
        target = os.path.join(self.state.root, bucket, key)
        if not os.path.isfile(target):
            return self.reply(404, {"error": "Document not found"})
        with open(target, "rb") as f:
            data = f.read()
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def upload_path(self):
        # /buckets/<bucket>/objects/<encoded key>/uploads[/<id>[/<part>]]
        pieces = urllib.parse.urlsplit(self.path).path.split("/")
        if len(pieces) < 6 or pieces[1] != "buckets" or pieces[3] != "objects" or pieces[5] != "uploads":
            return None
        bucket = urllib.parse.unquote(pieces[2])
        key = "" if pieces[4] == "~" else b64decode(pieces[4]).decode()
        return bucket, key, pieces[6:]

    def do_POST(self):
        if self.path == "/control/list-error":
            with self.state.lock:
                self.state.list_error = json.loads(self.body())
            return self.reply(200, {})
        if self.path == "/batch":
            form = self.body()
            if self.check_qbox(form) is not True:
                return
            results = []
            for op in urllib.parse.parse_qs(form.decode()).get("op", []):
                if not op.startswith("/delete/"):
                    results.append({"code": 400, "data": {"error": "unsupported operation"}})
                    continue
                bucket, key = b64decode(op[len("/delete/"):]).decode().split(":", 1)
                target = os.path.join(self.state.root, bucket, key)
                if not os.path.isfile(target):
                    results.append({"code": 612, "data": {"error": "no such file or directory"}})
                    continue
                os.remove(target)
                results.append({"code": 200})
            return self.reply(200 if all(r["code"] == 200 for r in results) else 298, results)
        parsed = self.upload_path()
        if parsed is None:
            return self.reply(404, {"error": "no such entry"})
        bucket, key, rest = parsed
        body = self.body()
        if self.check_uptoken(bucket) is not True:
            return
        if not rest:
            upload_id = uuid.uuid4().hex
            with self.state.lock:
                self.state.uploads[upload_id] = {"bucket": bucket, "key": key, "parts": {}}
            return self.reply(200, {"uploadId": upload_id, "expireAt": int(time.time()) + 7 * 86400})
        with self.state.lock:
            upload = self.state.uploads.get(rest[0])
        if upload is None or upload["key"] != key:
            return self.reply(612, {"error": "no such uploadId"})
        request = json.loads(body)
        numbers = [part["partNumber"] for part in request["parts"]]
        if not numbers or numbers != sorted(set(numbers)):
            return self.reply(400, {"error": "parts must be listed once each in ascending order"})
        chunks = []
        for i, part in enumerate(request["parts"]):
            stored = upload["parts"].get(part["partNumber"])
            if stored is None or stored["etag"] != part["etag"]:
                return self.reply(400, {"error": "invalid part %d" % part["partNumber"]})
            if i + 1 < len(numbers) and len(stored["data"]) < MIN_PART_SIZE:
                return self.reply(400, {"error": "part %d is smaller than 1 MiB and not the last" % part["partNumber"]})
            chunks.append(stored["data"])
        data = b"".join(chunks)
        target = os.path.join(self.state.root, bucket, key)
        if os.path.exists(target):
            return self.reply(614, {"error": "file exists"})
        os.makedirs(os.path.dirname(target), exist_ok=True)
        with open(target, "wb") as out:
            out.write(data)
        with self.state.lock:
            del self.state.uploads[rest[0]]
        return self.reply(200, {"key": key, "hash": etag(data)})

    def do_PUT(self):
        parsed = self.upload_path()
        if parsed is None or len(parsed[2]) != 2:
            return self.reply(404, {"error": "no such entry"})
        bucket, key, (upload_id, number) = parsed
        number = int(number)
        if not 1 <= number <= MAX_PARTS:
            return self.reply(400, {"error": "part number %d is outside 1-%d" % (number, MAX_PARTS)}, close=True)
        if int(self.headers.get("Content-Length", "0")) > MAX_PART_SIZE:
            return self.reply(400, {"error": "part %d is larger than 1 GiB" % number}, close=True)
        data = self.body()
        if self.check_uptoken(bucket) is not True:
            return
        with self.state.lock:
            self.state.part_sends[number] = self.state.part_sends.get(number, 0) + 1
            first_send = self.state.part_sends[number] == 1
            upload = self.state.uploads.get(upload_id)
        if upload is None or upload["key"] != key:
            return self.reply(612, {"error": "no such uploadId"})
        if number == self.state.fail_part and first_send:
            return self.reply(500, {"error": "injected failure of part %d" % number})
        md5 = hashlib.md5(data).hexdigest()
        claimed = self.headers.get("Content-MD5")
        if claimed and claimed != md5:
            return self.reply(400, {"error": "content md5 mismatch"})
        etag = uuid.uuid4().hex
        with self.state.lock:
            upload["parts"][number] = {"etag": etag, "data": data}
        return self.reply(200, {"etag": etag, "md5": md5})


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--root", required=True)
    parser.add_argument("--ak", required=True)
    parser.add_argument("--sk", required=True)
    parser.add_argument("--bucket", action="append", required=True)
    parser.add_argument("--fail-part", type=int, default=0)
    args = parser.parse_args()
    server = ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    server.state = State(args)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    sys.stderr.write("qiniu emulator on 127.0.0.1:%d\n" % args.port)
    sys.stderr.flush()
    server.serve_forever()


if __name__ == "__main__":
    main()
