"""A browser test's own network: the test runs again in a network namespace of its own, with
loopback and a linked pair of interfaces that leads nowhere, where every address is routed to
loopback and each packet is watched, so a contact with any host beyond 127.0.0.1 and ::1 is
seen (and goes nowhere) in place of leaving the machine.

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
    bring_up("lo")
    try:
        add_pair()
    except OSError as error:
        print(f"note: no linked pair of interfaces ({error}): the namespace looks offline to "
              "the browser, which then holds back some of its requests", file=sys.stderr)
    names = sorted(name for _, name in socket.if_nameindex())
    if names not in (["lo"], sorted(["lo", PAIR[0][0], PAIR[1][0]])):
        fail("the namespace holds more than loopback and its pair: " + repr(names))
    route_everything_to_loopback()


def bring_up(name):
    siocgifflags, siocsifflags, iff_up = 0x8913, 0x8914, 0x1
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        request = struct.pack("16sH22x", name.encode(), 0)
        flags = struct.unpack("16sH22x", fcntl.ioctl(s, siocgifflags, request))[1]
        fcntl.ioctl(s, siocsifflags, struct.pack("16sH22x", name.encode(), flags | iff_up))


def attribute(kind, data):
    return struct.pack("HH", 4 + len(data), kind) + data + b"\0" * (-len(data) % 4)


def rtnetlink(what, message_type, body, create=True):
    """Sends one rtnetlink request, one that creates something unless told otherwise, and
    waits for its answer (what `ip` does, done here so that no iproute2 is needed)."""
    nlm_f_request, nlm_f_ack, nlm_f_excl, nlm_f_create = 0x1, 0x4, 0x200, 0x400
    flags = nlm_f_request | nlm_f_ack | (nlm_f_excl | nlm_f_create if create else 0)
    with socket.socket(socket.AF_NETLINK, socket.SOCK_RAW, socket.NETLINK_ROUTE) as nl:
        nl.send(struct.pack("IHHII", 16 + len(body), message_type, flags, 1, 0) + body)
        error = struct.unpack_from("i", nl.recv(65536), 16)[0]
    if error:
        raise OSError(-error, f"{what}: {os.strerror(-error)}")


def add_pair():
    rtm_newlink, rtm_dellink, rtm_newaddr = 16, 17, 20
    ifla_ifname, ifla_linkinfo, ifla_info_kind, ifla_info_data, veth_info_peer = 3, 18, 1, 2, 1
    ifa_address, ifa_local = 1, 2
    (first, _), (second, _) = PAIR
    no_link = struct.pack("BxHiII", socket.AF_UNSPEC, 0, 0, 0, 0)
    peer = no_link + attribute(ifla_ifname, second.encode() + b"\0")
    info = attribute(ifla_info_kind, b"veth") + \
        attribute(ifla_info_data, attribute(veth_info_peer, peer))
    rtnetlink("a linked pair", rtm_newlink,
              no_link + attribute(ifla_ifname, first.encode() + b"\0") +
              attribute(ifla_linkinfo, info))
    try:
        # No IPv6 on the pair: the kernel would announce it (neighbour discovery, multicast
        # listener reports), packets the watch would count.
        for name, _ in PAIR:
            with open(f"/proc/sys/net/ipv6/conf/{name}/disable_ipv6", "w") as f:
                f.write("1")
    except OSError:
        index = socket.if_nametoindex(first)
        rtnetlink("removing the pair", rtm_dellink,
                  struct.pack("BxHiII", socket.AF_UNSPEC, 0, index, 0, 0), create=False)
        raise
    for name, address in PAIR:
        packed = socket.inet_aton(address)
        rtnetlink(f"an address on {name}", rtm_newaddr,
                  struct.pack("BBBBI", socket.AF_INET, 32, 0, 0, socket.if_nametoindex(name)) +
                  attribute(ifa_local, packed) + attribute(ifa_address, packed))
        bring_up(name)


def route_everything_to_loopback():
    """Adds `local default dev lo` for both families, in the table of local addresses, which
    is looked at first. A connection to any address, even one on the pair, then reaches
    loopback, where the watch sees it, in place of failing unseen at the route."""
    rtm_newroute, rta_oif, rt_table_local = 24, 4, 255
    rtprot_boot, rt_scope_host, rtn_local = 3, 254, 2
    lo = socket.if_nametoindex("lo")
    for family in (socket.AF_INET, socket.AF_INET6):
        rtnetlink(f"routing family {family} to loopback", rtm_newroute,
                  struct.pack("BBBBBBBBI", family, 0, 0, 0, rt_table_local, rtprot_boot,
                              rt_scope_host, rtn_local, 0) +
                  attribute(rta_oif, struct.pack("I", lo)))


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
