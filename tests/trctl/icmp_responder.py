#!/usr/bin/python3
# Answers every UDP datagram to ports BASE..BASE+15 with an ICMP destination unreachable of code
# (port - BASE), quoting the datagram's IP header and 8 bytes as a router does, and a next-hop
# MTU of 1000 in code 4. Runs in a test's destination namespace until killed; prints "ready".
import socket
import struct
import sys

BASE = int(sys.argv[1])
MTU = 1000


def checksum(data):
    if len(data) % 2:
        data += b"\0"
    total = sum(struct.unpack("!%dH" % (len(data) // 2), data))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return ~total & 0xFFFF


# Bound UDP sockets keep the kernel from answering port unreachable itself.
keep = []
for port in range(BASE, BASE + 16):
    u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    u.bind(("0.0.0.0", port))
    keep.append(u)
rx = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_UDP)
tx = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_ICMP)
print("ready", flush=True)
while True:
    pkt, (src, _) = rx.recvfrom(65535)
    ihl = (pkt[0] & 0x0F) * 4
    if len(pkt) < ihl + 8:
        continue
    dport = struct.unpack("!H", pkt[ihl + 2:ihl + 4])[0]
    if not BASE <= dport < BASE + 16:
        continue
    code = dport - BASE
    rest = struct.pack("!HH", 0, MTU if code == 4 else 0)
    quote = pkt[:ihl + 8]
    msg = struct.pack("!BBH", 3, code, 0) + rest + quote
    msg = msg[:2] + struct.pack("!H", checksum(msg)) + msg[4:]
    tx.sendto(msg, (src, 0))
