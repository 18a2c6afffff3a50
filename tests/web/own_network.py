"""A browser test's own network: the test runs again in a network namespace of its own, with
loopback and a linked pair of interfaces that leads nowhere, where every address is routed to
loopback and each packet is watched, so a contact with any host beyond 127.0.0.1 and ::1 is
seen (and goes nowhere) in place of leaving the machine.

    watch = own_network.enter()   # first thing in main(); runs the script again inside
    ...
    watch.check()                 # after the browser has ended: fails on any outside contact
"""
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


def inside():
    """Whether this process runs in the test's own namespace, set up by enter()."""
    return os.environ.get(MARK) == "inside"


def enter():
    """Returns a Watch inside a namespace of the test's own (unshare -n, loopback up). Where
    unshare is refused (a container without the rights, say) the test is skipped: a browser
    never runs in this machine's network."""
    if inside():
        set_up()
        return Watch()
    # As root a plain network namespace; otherwise, or where that is refused, a user
    # namespace owning one (unshare -rn), which needs no privilege where the kernel allows it.
    tries = [["-n"], ["-r", "-n"]] if os.geteuid() == 0 else [["-r", "-n"]]
    refusals = []
    for flags in tries:
        try:
            probe = subprocess.run(["unshare", *flags, "true"], capture_output=True, text=True)
        except OSError as error:
            refusals.append(str(error))
            break
        if probe.returncode == 0:
            os.environ[MARK] = "inside"
            sys.stdout.flush()
            os.execvp("unshare", ["unshare", *flags, "--", sys.executable, *sys.argv])
        refusals.append(f"unshare {' '.join(flags)}: {probe.stderr.strip()}")
    print("SKIP: no network namespace of its own (" + "; ".join(refusals) +
          "): a browser runs nowhere else")
    sys.exit(0)


# A pair of linked interfaces with both ends in the namespace: no way out, but the namespace
# looks connected. Chromium holds back some of its own requests (the account check among
# them) while it sees no network, and would then pass here and not on a connected machine.
# Each end has one address and no network around it, so that no route but the one to
# loopback matches any other address.
PAIR = (("quarrix0", "192.0.2.1"), ("quarrix1", "192.0.2.2"))


def set_up():
    ip("link", "set", "lo", "up")
    try:
        add_pair()
    except OSError as error:
        print(f"note: no linked pair of interfaces ({error}): the namespace looks offline to "
              "the browser, which then holds back some of its requests", file=sys.stderr)
    names = sorted(name for _, name in socket.if_nameindex())
    if names not in (["lo"], sorted(["lo", PAIR[0][0], PAIR[1][0]])):
        fail("the namespace holds more than loopback and its pair: " + repr(names))
    route_everything_to_loopback()


def ip(*args):
    """One iproute2 command in the namespace; OSError with what it said when it fails."""
    try:
        done = subprocess.run(["ip", *args], capture_output=True, text=True)
    except OSError as error:
        fail(f"needs iproute2's ip (tools/deps.sh installs it): {error}")
    if done.returncode != 0:
        raise OSError(f"ip {' '.join(args)}: {done.stderr.strip()}")


def add_pair():
    (first, _), (second, _) = PAIR
    ip("link", "add", first, "type", "veth", "peer", "name", second)
    try:
        # No IPv6 on the pair: the kernel would announce it (neighbour discovery, multicast
        # listener reports), packets the watch would count.
        for name, _ in PAIR:
            with open(f"/proc/sys/net/ipv6/conf/{name}/disable_ipv6", "w") as f:
                f.write("1")
    except OSError:
        ip("link", "del", first)
        raise
    for name, address in PAIR:
        ip("addr", "add", f"{address}/32", "dev", name)
        ip("link", "set", name, "up")


def route_everything_to_loopback():
    """`local default dev lo` for both families, in the table of local addresses, which is
    looked at first. A connection to any address, even one on the pair, then reaches
    loopback, where the watch sees it, in place of failing unseen at the route."""
    for family in ("-4", "-6"):
        ip(family, "route", "add", "local", "default", "dev", "lo", "table", "local")


class Watch(threading.Thread):
    """Every packet in the namespace, on any of its interfaces, whose source or destination
    is not a loopback address, as (protocol, address, port) of the far end: what would have
    left the machine."""

    def __init__(self):
        super().__init__(daemon=True)
        eth_p_all = 0x0003
        self.tap = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(eth_p_all))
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
    """The far end of an IP packet (after its 14-byte link header: loopback's and the pair's
    are Ethernet's) when either end is not a loopback address, else None."""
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
