#!/usr/bin/env python3
"""A whole call through the web door with a scripted WebSocket client
(websocket-client): the gateway's greeting, a host line and its banner,
`send 20000` byte for byte with its 0xFF bytes whole (no telnet doubling),
and a `sink` whose CRC-32 matches bytes that contain 0xFF, then `bye`.

Usage: web_call_check.py WS_URL [--header "NAME: VALUE"]... [--insecure] [--brief]
  --insecure  wss:// with a certificate nobody signed (the test's own)
  --brief     the greeting and a line, then bye: no send, no sink
Exit status 0 when it passed, 77 when websocket-client is missing (the
reason on standard output), anything else when it failed.
"""
import argparse
import ssl
import sys
import zlib

SKIP = 77

try:
    import websocket
except ImportError:
    print("SKIP: websocket-client for Python is not installed (Debian package python3-websocket)")
    sys.exit(SKIP)


def fail(text):
    print("FAIL: " + text)
    sys.exit(1)


class Call:
    def __init__(self, url, headers, insecure):
        options = {"cert_reqs": ssl.CERT_NONE, "check_hostname": False} if insecure else None
        self.ws = websocket.create_connection(url, timeout=20, header=headers, sslopt=options)
        self.seen = b""

    def until(self, marker):
        """Everything up to and including marker."""
        while marker not in self.seen:
            opcode, data = self.ws.recv_data()
            if opcode == websocket.ABNF.OPCODE_CLOSE:
                fail("the call ended before %r; so far %r" % (marker, self.seen[-200:]))
            if opcode != websocket.ABNF.OPCODE_BINARY:
                fail("a message of opcode %d, not binary" % opcode)
            self.seen += data
        at = self.seen.index(marker) + len(marker)
        head, self.seen = self.seen[:at], self.seen[at:]
        return head

    def type(self, data):
        self.ws.send_binary(data)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("url")
    parser.add_argument("--header", action="append", default=[])
    parser.add_argument("--insecure", action="store_true")
    parser.add_argument("--brief", action="store_true")
    args = parser.parse_args()
    call = Call(args.url, args.header, args.insecure)
    greeting = call.until(b"Connected.\r\n")
    if not greeting.startswith(b"VANT v"):
        fail("greeting %r" % greeting)
    line = call.until(b"\r\n")
    if not line.startswith(b"Connected to ZELB line "):
        fail("no line: %r" % line)
    call.until(b"echoed.\r\n")
    if not args.brief:
        transfers(call)
    hang_up(call)
    print("PASS: %s" % line.decode().strip())


def transfers(call):
    # The host's pattern: byte i is i mod 256, 0xFF whole every 256th.
    call.type(b"send 20000\r")
    call.until(b"[send 20000]\r\n")
    body = call.until(b"\r\n[done]\r\n")[:-len(b"\r\n[done]\r\n")]
    pattern = bytes(i & 0xFF for i in range(20000))
    if body != pattern:
        first = next((i for i in range(min(len(body), len(pattern))) if body[i] != pattern[i]), None)
        fail("send 20000: %d bytes back, first difference at %r" % (len(body), first))

    # Bytes the caller sends, 0xFF among them, reach the host unchanged.
    data = bytes((i * 7 + 0xF9) & 0xFF for i in range(3000)) + b"\xff\xff\xff"
    call.type(b"sink %d\r" % len(data))
    call.until(b"[sink %d]\r\n" % len(data))
    for at in range(0, len(data), 1000):
        call.type(data[at:at + 1000])
    want = b"[sink %d bytes crc32 %08X]" % (len(data), zlib.crc32(data))
    got = call.until(b"]\r\n").strip()
    if got != want:
        fail("sink: %r, expected %r" % (got, want))


def hang_up(call):
    call.type(b"bye\r")
    call.until(b"Goodbye from line ")
    try:
        while True:
            opcode, _ = call.ws.recv_data()
            if opcode == websocket.ABNF.OPCODE_CLOSE:
                break
    except websocket.WebSocketConnectionClosedException:
        pass


if __name__ == "__main__":
    main()
