"""SSH callers for the end-to-end tests, against a running vant.

    ssh_client.py call PORT [SOURCE]  a whole call with paramiko (from SOURCE)
    ssh_client.py openssh PORT    the same call with OpenSSH's ssh -tt over pipes
    ssh_client.py refusals PORT   everything but a shell refused, then a call
    ssh_client.py flood PORT N [SOURCE]  N refused requests on one connection, then a call
    ssh_client.py notice PORT     a shell; prints what comes until the close
    ssh_client.py hold PORT       a shell through to a line, held until killed
    ssh_client.py algorithms PORT what the server offers, against OpenSSH's defaults
    ssh_client.py hangup PORT     through to a line without a pty, then the channel closed alone
    ssh_client.py logins PORT USER SECRET  each login method, each let in

Exit status 0 when every check held; what failed goes to standard error.
"""

import os
import socket
import subprocess
import sys
import time
import zlib

import paramiko

DOWNLOAD = 20000
# Many times the gateway's 4 KiB input queue, so the caller is held back
# and let go again on the way.
UPLOAD = 100000


class Stream:
    """Reads a byte stream up to markers, whatever the source."""

    def __init__(self, read):
        self.read = read
        self.buf = b""

    def until(self, marker, limit=30):
        end = time.monotonic() + limit
        while marker not in self.buf:
            if time.monotonic() > end:
                raise AssertionError("no %r in time; last bytes %r" % (marker, self.buf[-200:]))
            data = self.read()
            if not data:
                raise AssertionError("closed before %r; last bytes %r" % (marker, self.buf[-200:]))
            self.buf += data
        at = self.buf.index(marker) + len(marker)
        out, self.buf = self.buf[:at], self.buf[at:]
        return out

    def rest(self, limit=30):
        end = time.monotonic() + limit
        while time.monotonic() < end:
            data = self.read()
            if not data:
                out, self.buf = self.buf, b""
                return out
            self.buf += data
        raise AssertionError("not closed in time; last bytes %r" % self.buf[-200:])


def check(condition, what):
    if not condition:
        raise AssertionError(what)


def whole_call(stream, send, upload_size=UPLOAD):
    """Greeting, a line, the host's pattern byte for byte (0xFF once each),
    a sink of 0xFF-rich bytes by its CRC, then bye: the host hangs up."""
    head = stream.until(b"echoed.\r\n")
    check(head.startswith(b"VANT v0.2.8a Connected.\r\nConnected to ZELB line "),
          "greeting and line: %r" % head)
    check(b"\xff\xfb" not in head and b"\xff\xfd" not in head, "telnet offers over SSH: %r" % head)
    send(b"send %d\r" % DOWNLOAD)
    stream.until(b"[send %d]\r\n" % DOWNLOAD)
    got = stream.until(b"\r\n[done]\r\n")[: -len(b"\r\n[done]\r\n")]
    pattern = bytes(i & 0xFF for i in range(DOWNLOAD))
    check(got == pattern, "send %d: %d bytes, %d of them 0xFF (want %d, %d)" % (
        DOWNLOAD, len(got), got.count(b"\xff"), len(pattern), pattern.count(b"\xff")))
    upload = bytearray(b"\xff" * upload_size)
    for i in range(0, upload_size, 3):
        upload[i] = i & 0xFF
    send(b"sink %d\r\n" % upload_size)
    stream.until(b"]\r\n")
    send(bytes(upload))
    answer = stream.until(b"]\r\n")
    want = b"\r\n[sink %d bytes crc32 %08X]\r\n" % (upload_size, zlib.crc32(bytes(upload)))
    check(answer == want, "sink: %r, want %r" % (answer, want))
    send(b"bye\r")
    check(b"Goodbye from line" in stream.rest(), "no goodbye before the close")


def connect(port, source=None):
    if source:
        sock = socket.socket()
        sock.bind((source, 0))
        sock.connect(("127.0.0.1", port))
        transport = paramiko.Transport(sock)
    else:
        transport = paramiko.Transport(("127.0.0.1", port))
    transport.start_client(timeout=10)
    transport.auth_none("guest")
    check(transport.is_authenticated(), "the none login was not taken")
    return transport


def channel_stream(channel):
    channel.settimeout(30)
    return Stream(lambda: channel.recv(65536))


def shell(transport):
    channel = transport.open_session(timeout=10)
    channel.get_pty(term="ansi", width=80, height=25)
    channel.invoke_shell()
    return channel


def call(port, source=None):
    transport = connect(port, source)
    channel = shell(transport)
    whole_call(channel_stream(channel), channel.sendall)
    check(channel.recv_exit_status() == 0, "exit status")
    transport.close()


def openssh(port):
    ssh = subprocess.Popen(
        ["ssh", "-tt", "-e", "none", "-p", str(port), "-o", "BatchMode=yes",
         "-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null",
         "-o", "LogLevel=ERROR", "guest@127.0.0.1"],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, bufsize=0)

    # A raw pipe's write may take only part of a large buffer: the rest is
    # written until all of it went.
    def send(data):
        view = memoryview(data)
        while view:
            view = view[os.write(ssh.stdin.fileno(), view):]

    whole_call(Stream(lambda: os.read(ssh.stdout.fileno(), 65536)), send)
    check(ssh.wait(timeout=10) == 0, "ssh exit status %s" % ssh.returncode)


def refused(what, attempt):
    try:
        attempt()
    except (paramiko.SSHException, paramiko.ChannelException, EOFError):
        return
    raise AssertionError(what + " was not refused")


def agent_request(channel):
    """paramiko asks for agent forwarding without wanting an answer; this
    asks with one, as OpenSSH's ssh -A does."""
    message = paramiko.Message()
    message.add_byte(paramiko.common.cMSG_CHANNEL_REQUEST)
    message.add_int(channel.remote_chanid)
    message.add_string("auth-agent-req@openssh.com")
    message.add_boolean(True)
    channel._event_pending()
    channel.transport._send_user_message(message)
    channel._wait_for_event()


# Each refused on a connection of its own: paramiko closes a channel whose
# request failed, and the door allows one session channel per connection.
CHANNEL_REFUSALS = [
    ("exec", lambda channel: channel.exec_command("cat /etc/passwd")),
    ("the sftp subsystem", lambda channel: channel.invoke_subsystem("sftp")),
    ("X11 forwarding", lambda channel: channel.request_x11(single_connection=True)),
    ("agent forwarding", agent_request),
]


def refusals(port):
    for what, attempt in CHANNEL_REFUSALS:
        transport = connect(port)
        channel = transport.open_session(timeout=10)
        refused(what, lambda: attempt(channel))
        transport.close()
    transport = connect(port)
    channel = transport.open_session(timeout=10)
    refused("a second session channel", lambda: transport.open_session(timeout=10))
    refused("a forward to another host", lambda: transport.open_channel(
        "direct-tcpip", ("127.0.0.1", 22), ("127.0.0.1", 40000), timeout=10))
    refused("a forward from the server", lambda: transport.request_port_forward("127.0.0.1", 0))
    # A window change before and during the call is taken and changes nothing.
    channel.get_pty(term="ansi", width=80, height=25)
    channel.resize_pty(width=132, height=50)
    channel.invoke_shell()
    channel.resize_pty(width=40, height=10)
    whole_call(channel_stream(channel), channel.sendall)
    transport.close()
    transport = connect(port)
    channel = shell(transport)
    channel_stream(channel).until(b"VANT v0.2.8a Connected.\r\n")
    refused("a second shell", lambda: channel.invoke_shell())
    transport.close()


def flood(port, count, source=None):
    """Refused requests as fast as they go: window changes (taken and
    ignored), environment variables and exec requests without an answer
    wanted, then channel opens of a kind the door refuses."""
    transport = connect(port, source)
    channel = transport.open_session(timeout=10)
    for i in range(count):
        channel.resize_pty(width=80 + i % 50, height=25)
        message = paramiko.Message()
        message.add_byte(paramiko.common.cMSG_CHANNEL_REQUEST)
        message.add_int(channel.remote_chanid)
        message.add_string("exec")
        message.add_boolean(False)
        message.add_string("true")
        transport._send_user_message(message)
    for i in range(count // 20):
        refused("a forward", lambda: transport.open_channel(
            "direct-tcpip", ("127.0.0.1", 22), ("127.0.0.1", 40000), timeout=10))
    channel.get_pty()
    channel.invoke_shell()
    head = channel_stream(channel).until(b"echoed.\r\n")
    check(b"Connected to ZELB line" in head, "no line after the flood: %r" % head)
    transport.close()


def notice(port):
    transport = connect(port)
    channel = shell(transport)
    sys.stdout.buffer.write(channel_stream(channel).rest())
    transport.close()


def hold(port):
    transport = connect(port)
    channel = shell(transport)
    channel_stream(channel).until(b"echoed.\r\n")
    print("held", flush=True)
    time.sleep(120)


# The server's proposal as OpenSSH's client logs it, and the client's
# compiled-in defaults (-F none: no configuration file narrows them).
PROPOSAL = {"KEX algorithms": "kexalgorithms", "host key algorithms": "hostkeyalgorithms",
            "ciphers ctos": "ciphers", "ciphers stoc": "ciphers", "MACs ctos": "macs",
            "MACs stoc": "macs"}
# Markers in the key exchange list, not algorithms: strict key exchange
# and extension negotiation.
PSEUDO = ("kex-strict-", "ext-info-")


def algorithms(port):
    base = ["ssh", "-F", "none", "-p", str(port), "-o", "BatchMode=yes",
            "-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null"]
    defaults = {}
    for line in subprocess.run(base + ["-G", "127.0.0.1"], capture_output=True, text=True,
                               timeout=30).stdout.splitlines():
        key, _, value = line.partition(" ")
        defaults[key] = set(value.split(","))
    log = subprocess.run(base + ["-vv", "guest@127.0.0.1", "true"], capture_output=True,
                         text=True, timeout=30).stderr
    proposal = log[log.index("peer server KEXINIT proposal"):]
    seen = set()
    for line in proposal.splitlines():
        name, _, offered = line.removeprefix("debug2: ").partition(": ")
        if name not in PROPOSAL:
            continue
        seen.add(PROPOSAL[name])
        for algorithm in offered.split(","):
            if algorithm.startswith(PSEUDO):
                continue
            check(algorithm in defaults[PROPOSAL[name]],
                  "%s offered, not among OpenSSH's default %s" % (algorithm, PROPOSAL[name]))
    check(seen == set(PROPOSAL.values()), "proposal not read: %r" % proposal[:400])


def hangup(port):
    """A shell without a pty; then only the channel ends, and the
    connection stays until the door drops it."""
    transport = connect(port)
    channel = transport.open_session(timeout=10)
    channel.invoke_shell()
    channel_stream(channel).until(b"echoed.\r\n")
    channel.close()
    end = time.monotonic() + 10
    while transport.is_active() and time.monotonic() < end:
        time.sleep(0.01)
    check(not transport.is_active(), "the connection stayed after the channel closed")


def logins(port, user, secret):
    """Password, keyboard-interactive and public-key logins, each with
    whatever is typed, each let in and given the greeting."""
    key = paramiko.ECDSAKey.generate()
    methods = [
        ("password", lambda t: t.auth_password(user, secret)),
        ("keyboard-interactive",
         lambda t: t.auth_interactive(user, lambda title, text, prompts: [secret] * len(prompts))),
        ("publickey", lambda t: t.auth_publickey(user, key)),
    ]
    for name, login in methods:
        transport = paramiko.Transport(("127.0.0.1", port))
        transport.start_client(timeout=10)
        login(transport)
        check(transport.is_authenticated(), name + " login not taken")
        channel = shell(transport)
        head = channel_stream(channel).until(b"Connected.\r\n")
        check(head == b"VANT v0.2.8a Connected.\r\n", "%s: %r" % (name, head))
        transport.close()


def main():
    command, port = sys.argv[1], int(sys.argv[2])
    try:
        if command == "call":
            call(port, sys.argv[3] if len(sys.argv) > 3 else None)
        elif command == "openssh":
            openssh(port)
        elif command == "refusals":
            refusals(port)
        elif command == "flood":
            flood(port, int(sys.argv[3]), sys.argv[4] if len(sys.argv) > 4 else None)
        elif command == "notice":
            notice(port)
        elif command == "hold":
            hold(port)
        elif command == "algorithms":
            algorithms(port)
        elif command == "hangup":
            hangup(port)
        elif command == "logins":
            logins(port, sys.argv[3], sys.argv[4])
        else:
            print("unknown command " + command, file=sys.stderr)
            return 2
    except (AssertionError, paramiko.SSHException, socket.error, EOFError) as failure:
        print("%s: %s" % (command, failure), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
