#!/usr/bin/env python3
"""Writes the seed corpora in fuzz/corpus/: real frames of each protocol as
the peers send them, in the record layout each target reads (see Records.h
and TunnelPeers.h). Run it again after changing a seed; the files are kept
in the repository so that a fuzz run needs no Python."""

import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def record(data):
    return struct.pack(">H", len(data)) + data


def records(*items):
    return b"".join(record(i) for i in items)


# ---- telnet: what clients send on connecting and while typing -------------

IAC, DONT, DO, WONT, WILL, SB, SE = 255, 254, 253, 252, 251, 250, 240


def iac(*codes):
    return bytes([IAC, *codes])


def telnet_seeds():
    write("telnet_filter", "typing", b"hello\r\nlogin: guest\r\n")
    # A typical client's answers to the eight offers, then a line.
    write("telnet_filter", "negotiation",
          iac(DO, 1) + iac(DO, 3) + iac(WILL, 24) + iac(WILL, 31) + iac(DONT, 34)
          + iac(WONT, 39) + iac(SB, 24, 0) + b"VT100" + iac(SE) + b"dir\r\n")
    write("telnet_filter", "doubled_iac", b"a" + iac(IAC) + b"b" + iac(IAC) + iac(IAC))
    write("telnet_filter", "commands", iac(241) + iac(244) + iac(246) + b"x\r\0y" + iac(243))
    write("telnet_filter", "split_command", b"abc" + iac(DO))


# ---- CIRX: datagrams of the host ------------------------------------------

def cirx(seq, ptype, circuit, payload, word=0):
    return struct.pack(">HHBBH", len(payload), seq, ptype, circuit, word) + payload


ACCEPT, ACK, NACK, CONTROL, DATA = 1, 2, 3, 4, 5


def cirx_seeds():
    write("cirx_datagram", "accept_line3", cirx(1, ACCEPT, 0, bytes([3, 0, 1])))
    write("cirx_datagram", "busy", cirx(1, ACCEPT, 0, bytes([0, 0, 1])))
    write("cirx_datagram", "connected_control", cirx(1, CONTROL, 3, bytes([0xE0, 0x00])))
    write("cirx_datagram", "ack_clear", cirx(7, ACK, 3, bytes([0, 1, 0x80, 0])))
    write("cirx_datagram", "nack", cirx(5, NACK, 3, bytes([0, 0x10, 0, 1])))
    write("cirx_datagram", "data_banner",
          cirx(1, DATA, 3, b"\r\nWelcome to ZELB\r\n\xff\x1b[2J"))
    write("cirx_datagram", "disconnect", cirx(9, CONTROL, 3, bytes([0x00, 0x00])))
    # Several packets in one datagram, the last cut short.
    write("cirx_datagram", "batch",
          cirx(7, ACK, 3, bytes([0, 1, 0x80, 0])) + cirx(9, DATA, 3, b"hi", 0x1234)
          + cirx(10, DATA, 3, b"abcde")[:11])
    write("cirx_datagram", "request", cirx(1, 0, 0, b"ZELB\0"))

    # A whole call as the host sends it, one datagram per record.
    accept = cirx(1, ACCEPT, 0, bytes([3, 0, 1]))
    connected = cirx(1, CONTROL, 3, bytes([0xA0, 0x01]))
    write("cirx_circuit", "call",
          records(accept, connected, cirx(1, DATA, 3, b"Welcome\r\n\xff"),
                  cirx(2, ACK, 3, bytes([0, 1, 0x80, 0])),
                  cirx(3, DATA, 3, b"Bye"), cirx(4, CONTROL, 3, bytes([0, 0]))))
    write("cirx_circuit", "busy", records(cirx(1, ACCEPT, 0, bytes([0, 0, 1]))))
    write("cirx_circuit", "flow",
          records(accept, cirx(2, ACK, 3, bytes([0, 1, 0, 0])),
                  cirx(3, NACK, 3, bytes([0, 1, 0, 1])), connected,
                  cirx(4, ACK, 3, bytes([0, 1, 0x80, 0])) + cirx(2, DATA, 3, b"x" * 512)))
    write("cirx_circuit", "wrong_circuit",
          records(accept, cirx(1, DATA, 4, b"not ours"), cirx(9, 9, 3, b"??"), cirx(1, 0, 3, b"")))


# ---- IPX headers (tunnel frames, SAP datagrams) ----------------------------

def ipx(dst_net, dst_node, dst_sock, src_net, src_node, src_sock, payload=b"", ptype=4,
        length=None):
    size = 30 + len(payload) if length is None else length
    return (struct.pack(">HHBB", 0xFFFF, size, 0, ptype)
            + dst_net + dst_node + struct.pack(">H", dst_sock)
            + src_net + src_node + struct.pack(">H", src_sock) + payload)


ZERO_NET = bytes(4)
ZERO_NODE = bytes(6)
ALL = b"\xff" * 6
HOST_NODE = bytes.fromhex("7f0000019c40")   # 127.0.0.1:40000
OTHER_NODE = bytes.fromhex("7f0000019c41")  # 127.0.0.1:40001
SERVER_NODE = bytes.fromhex("c0a8050900d5")  # 192.168.5.9:213
PING_NODE = bytes.fromhex("02ffffff0000")


def sap_entry(stype, name, net, node, sock, hops):
    return (struct.pack(">H", stype) + name.ljust(48, b"\0") + net + node
            + struct.pack(">HH", sock, hops))


def sap_response(op, *entries):
    return struct.pack(">H", op) + b"".join(entries)


ZELB = sap_entry(0x9191, b"ZELB", ZERO_NET, HOST_NODE, 0x4001, 1)
VANT = sap_entry(0x9191, b"VANT", ZERO_NET, OTHER_NODE, 0x4000, 1)


def sap_from(node, body, length=None):
    return ipx(ZERO_NET, ALL, 0x452, ZERO_NET, node, 0x452, body, length=length)


def sap_seeds():
    write("sap_reader", "zelb_announces", record(sap_from(HOST_NODE, sap_response(2, ZELB))))
    write("sap_reader", "general_query", record(sap_from(HOST_NODE, struct.pack(">HH", 1, 0x9191))))
    write("sap_reader", "nearest_query_then_answer",
          records(sap_from(HOST_NODE, struct.pack(">HH", 3, 0x9191)),
                  sap_from(OTHER_NODE, sap_response(4, VANT))))
    down = sap_entry(0x9191, b"ZELB", ZERO_NET, HOST_NODE, 0x4001, 16)
    write("sap_reader", "two_entries_then_down",
          records(sap_from(HOST_NODE, sap_response(2, ZELB, VANT)),
                  sap_from(HOST_NODE, sap_response(2, down))))
    # Link padding after the packet, and a length field that claims too much.
    write("sap_reader", "padding_and_liar",
          records(sap_from(HOST_NODE, sap_response(2, ZELB)) + bytes(14),
                  sap_from(HOST_NODE, sap_response(2, ZELB), length=200)))
    odd = sap_entry(0x9191, b"Z\x1b[2J\\\n" + b"\xff" * 41, ZERO_NET, HOST_NODE, 0x4001, 2)
    write("sap_reader", "hostile_name", record(sap_from(HOST_NODE, sap_response(2, odd))))


# ---- tunnel frames: one control byte (sender, clock step), then the frame --

def frame(control, data):
    return record(bytes([control]) + data)


REGISTER = ipx(ZERO_NET, ZERO_NODE, 2, ZERO_NET, ZERO_NODE, 2, ptype=0)


def hub_seeds():
    query = struct.pack(">HH", 1, 0x9191)
    write("tunnel_hub", "register_and_broadcast",
          frame(0, REGISTER) + frame(1, REGISTER)
          + frame(0, ipx(ZERO_NET, ALL, 0x452, ZERO_NET, HOST_NODE, 0x452, query)))
    write("tunnel_hub", "unicast_between_clients",
          frame(0, REGISTER) + frame(1, REGISTER)
          + frame(1, ipx(ZERO_NET, HOST_NODE, 0x4001, ZERO_NET, OTHER_NODE, 0x4000,
                         cirx(1, 0, 0, b"ZELB\0"))))
    # The hub's own node is 127.0.0.1 port 0.
    write("tunnel_hub", "to_the_hub_itself",
          frame(0, REGISTER)
          + frame(0, ipx(ZERO_NET, bytes.fromhex("7f0000010000"), 0x452, ZERO_NET, HOST_NODE,
                         0x452, query)))
    write("tunnel_hub", "ping_answer_and_forgetting",
          frame(0, REGISTER)
          + frame(0, ipx(ZERO_NET, PING_NODE, 2, ZERO_NET, HOST_NODE, 0))
          + frame(0xFC, REGISTER) + frame(0xFD, REGISTER))
    write("tunnel_hub", "spoofed_source",
          frame(0, REGISTER) + frame(1, REGISTER)
          + frame(1, ipx(ZERO_NET, ALL, 0x452, ZERO_NET, HOST_NODE, 0x452, query)))


def client_seeds():
    # Seen from a running tunnel server (the packet-type byte is noise).
    answer = ipx(ZERO_NET, bytes.fromhex("7f000001e011"), 2, bytes.fromhex("00000001"),
                 bytes.fromhex("000000005334"), 2, ptype=0x55)
    me = bytes.fromhex("7f000001e011")
    zelb = sap_from(HOST_NODE, sap_response(2, ZELB))
    write("tunnel_client", "register_then_sap", frame(2, answer) + frame(2, zelb))
    write("tunnel_client", "ping",
          frame(2, answer) + frame(2, ipx(ZERO_NET, ALL, 2, ZERO_NET, PING_NODE, 0)))
    write("tunnel_client", "circuit_data",
          frame(2, answer)
          + frame(2, ipx(ZERO_NET, me, 0x4000, ZERO_NET, HOST_NODE, 0x4001,
                         cirx(1, 1, 0, bytes([3, 0, 1])))))
    write("tunnel_client", "stranger_and_silence",
          frame(2, answer) + frame(0, zelb) + frame(0xF6, answer) + frame(0xFE, zelb))


# ---- configuration files ---------------------------------------------------

def config_seeds():
    with open(os.path.join(HERE, "..", "run", "vant.conf.xml"), "rb") as f:
        write("config_loader", "sample", f.read())
    write("config_loader", "servers",
          b"<V><Server Type='Ssh' Port='22'/><Server Type='Telnet'/>"
          b"<Server Type='Telnet' IP='10.0.0.1' Port='2323'/>"
          b"<Log Level='5abc'/><Log File='second.log'/></V>")
    write("config_loader", "client",
          b"<?xml version='1.0' encoding='ISO-8859-1'?>\n<V>\n <Ipx Mode='Client' "
          b"Host='hub.example' Port='-1'/>\n <Log File='&lt;&#x41;\xe9.log' Level=' +9"
          b"99999999999'/>\n</V>\n")
    write("config_loader", "doctype",
          b"<!DOCTYPE V [<!ENTITY f 'vant.log'>]><V><Log File='&f;'/><!-- c --><?pi x?>"
          b"<![CDATA[<Log/>]]></V>")
    write("config_loader", "broken", b"<V>\n<Log>\n</V>\n")


# ---- Ethernet frames: each record one frame as AF_PACKET delivers it -------

LAN_HOST = bytes.fromhex("021600000002")
LAN_OWN = bytes.fromhex("021600000001")


def ethernet(framing, dst, src, packet):
    """The four framings of an IPX packet, padded to the Ethernet minimum."""
    if framing == "ethernet_ii":
        body = b"\x81\x37" + packet
    elif framing == "raw":
        body = struct.pack(">H", len(packet)) + packet
    elif framing == "llc":
        body = struct.pack(">H", len(packet) + 3) + b"\xe0\xe0\x03" + packet
    else:
        body = struct.pack(">H", len(packet) + 8) + b"\xaa\xaa\x03\x00\x00\x00\x81\x37" + packet
    out = dst + src + body
    return out + bytes(max(0, 60 - len(out)))


def ethernet_seeds():
    announce = ipx(bytes.fromhex("0000beef"), ALL, 0x452, bytes.fromhex("0000beef"), LAN_HOST,
                   0x452, sap_response(2, ZELB))
    accept = ipx(ZERO_NET, LAN_OWN, 0x4000, ZERO_NET, LAN_HOST, 0x4001, cirx(1, 1, 0, b"\x03\x00\x01"))
    echo = ipx(ZERO_NET, ALL, 2, ZERO_NET, LAN_HOST, 2)
    for framing in ("ethernet_ii", "raw", "llc", "snap"):
        write("ethernet_reader", framing,
              records(ethernet(framing, ALL, LAN_HOST, announce),
                      ethernet(framing, LAN_OWN, LAN_HOST, accept),
                      ethernet(framing, ALL, LAN_HOST, echo)))
    good = ethernet("llc", LAN_OWN, LAN_HOST, accept)
    lying = bytearray(good)
    lying[12:14] = struct.pack(">H", 1000)
    wrong_llc = bytearray(good)
    wrong_llc[15] = 0xF0
    write("ethernet_reader", "broken",
          records(good[:10], good[:40], bytes(lying), bytes(wrong_llc),
                  ethernet("ethernet_ii", ALL, LAN_HOST, ipx(ZERO_NET, ALL, 0x452, ZERO_NET,
                                                              LAN_HOST, 0x452, length=900))))


if __name__ == "__main__":
    telnet_seeds()
    cirx_seeds()
    sap_seeds()
    hub_seeds()
    client_seeds()
    ethernet_seeds()
    config_seeds()
