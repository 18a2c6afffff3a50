"""A browser test's own network: the test runs again in a network namespace that holds only
loopback, where every address is routed to loopback and each packet on it is watched, so a
contact with any host beyond 127.0.0.1 and ::1 is seen (and goes nowhere) in place of leaving
the machine.

    watch = own_network.enter()   # first thing in main(); runs the script again inside
    ...
    watch.check()                 # after the browser has ended: fails on any outside contact
"""
import fcntl
import ipaddress
import os
import socket
import struct
import subprocess
import sys
import threading

MARK = "QUARRIX_OWN_NETWORK"


def fail(message):
    print("FAIL: " + message, file=sys.stderr)
    sys.exit(1)


def enter():
    """Returns a Watch inside a namespace of the test's own, or None where unshare is refused
    (a container without the rights, say), after saying so: the test then runs where it is."""
    state = os.environ.get(MARK)
    if state == "inside":
        bring_loopback_up()
        route_everything_to_loopback()
        if [name for _, name in socket.if_nameindex()] != ["lo"]:
            fail("the namespace holds more than loopback: " + repr(socket.if_nameindex()))
        return Watch()
    if state == "refused":
        return None
    # As root a plain network namespace; otherwise, or where that is refused, a user
    # namespace owning one (unshare -rn), which needs no privilege where the kernel allows it.
    tries = [["--net"], ["--net", "--map-root-user"]] if os.geteuid() == 0 else \
        [["--net", "--map-root-user"]]
    refusals = []
    for flags in tries:
        probe = subprocess.run(["unshare", *flags, "true"], capture_output=True, text=True)
        if probe.returncode == 0:
            os.environ[MARK] = "inside"
            sys.stdout.flush()
            os.execvp("unshare", ["unshare", *flags, "--", sys.executable, *sys.argv])
        refusals.append(f"unshare {' '.join(flags)}: {probe.stderr.strip()}")
    print("note: no network namespace of its own (" + "; ".join(refusals) +
          "): the test runs in this machine's network", file=sys.stderr)
    os.environ[MARK] = "refused"
    return None


def bring_loopback_up():
    siocgifflags, siocsifflags, iff_up = 0x8913, 0x8914, 0x1
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        request = struct.pack("16sH22x", b"lo", 0)
        flags = struct.unpack("16sH22x", fcntl.ioctl(s, siocgifflags, request))[1]
        fcntl.ioctl(s, siocsifflags, struct.pack("16sH22x", b"lo", flags | iff_up))


def route_everything_to_loopback():
    """Adds `local default dev lo` for both families (what `ip route add local 0.0.0.0/0 dev
    lo` does), over rtnetlink so that no iproute2 is needed. A connection to a public address
    then reaches loopback, where the watch sees it, in place of failing unseen at the route."""
    rtm_newroute, rta_oif, rt_table_local = 24, 4, 255
    rtprot_boot, rt_scope_host, rtn_local = 3, 254, 2
    nlm_f_request, nlm_f_ack, nlm_f_excl, nlm_f_create = 0x1, 0x4, 0x200, 0x400
    lo = socket.if_nametoindex("lo")
    with socket.socket(socket.AF_NETLINK, socket.SOCK_RAW, socket.NETLINK_ROUTE) as nl:
        for seq, family in enumerate((socket.AF_INET, socket.AF_INET6), start=1):
            body = struct.pack("BBBBBBBBI", family, 0, 0, 0, rt_table_local, rtprot_boot,
                               rt_scope_host, rtn_local, 0)
            body += struct.pack("HHI", 8, rta_oif, lo)
            flags = nlm_f_request | nlm_f_ack | nlm_f_excl | nlm_f_create
            nl.send(struct.pack("IHHII", 16 + len(body), rtm_newroute, flags, seq, 0) + body)
            answer = nl.recv(65536)
            error = struct.unpack_from("i", answer, 16)[0]
            if error:
                fail(f"routing family {family} to loopback: {os.strerror(-error)}")


class Watch(threading.Thread):
    """Every packet on loopback whose source or destination is not a loopback address, as
    (protocol, address, port) of the far end: what would have left the machine."""

    def __init__(self):
        super().__init__(daemon=True)
        eth_p_all = 0x0003
        self.tap = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(eth_p_all))
        self.tap.bind(("lo", 0))
        self.lock = threading.Lock()
        self.seen = set()
        self.marker = None
        self.marked = threading.Event()
        self.start()

    def run(self):
        while True:
            try:
                frame = self.tap.recv(65536)
            except OSError:
                return
            far = outside_end(frame)
            with self.lock:
                if far:
                    self.seen.add(far)
                if self.marker and self.marker in frame:
                    self.marked.set()

    def outside(self):
        """What was seen up to now: a datagram of its own, sent last, has come round first, so
        every packet before it has been looked at."""
        with self.lock:
            self.marker = b"end of watch " + os.urandom(8).hex().encode()
            self.marked.clear()
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            s.sendto(self.marker, ("127.0.0.1", 9))
        if not self.marked.wait(20):
            fail("the watch of loopback did not see its own datagram")
        with self.lock:
            return sorted(self.seen)

    def check(self):
        seen = self.outside()
        if seen:
            fail("contacts beyond loopback: " +
                 ", ".join(f"{proto} [{address}]:{port}" for proto, address, port in seen))


def outside_end(frame):
    """The far end of an IP packet on loopback (after its 14-byte link header) when either end
    is not a loopback address, else None."""
    kind = struct.unpack_from("!H", frame, 12)[0]
    packet = frame[14:]
    if kind == 0x0800 and len(packet) >= 20:
        header = (packet[0] & 0x0F) * 4
        proto, ends = packet[9], (packet[12:16], packet[16:20])
        transport = packet[header:]
    elif kind == 0x86DD and len(packet) >= 40:
        proto, ends = packet[6], (packet[8:24], packet[24:40])
        transport = packet[40:]
    else:
        return None
    addresses = [ipaddress.ip_address(bytes(e)) for e in ends]
    if all(a.is_loopback for a in addresses):
        return None
    far = addresses[1] if not addresses[1].is_loopback else addresses[0]
    # A connection is told by its first packet (a SYN without ACK) and a datagram by its
    # destination; the answers (RST, SYN-ACK, ICMP errors) repeat what was already seen.
    if proto == 6 and len(transport) >= 14:
        syn, ack = transport[13] & 0x02, transport[13] & 0x10
        return ("tcp", str(far), struct.unpack_from("!H", transport, 2)[0]) \
            if syn and not ack else None
    if proto == 17 and len(transport) >= 4:
        return ("udp", str(far), struct.unpack_from("!H", transport, 2)[0])
    if proto in (1, 58):
        return None
    return (str(proto), str(far), 0)
