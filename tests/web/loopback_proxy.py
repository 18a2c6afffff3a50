"""An HTTP proxy for the browser tests, on 127.0.0.1: it notes the method, host and port of
each request line (absolute form or CONNECT) and forwards a request only to 127.0.0.1, asking
to close; anything else is answered 403 and goes nowhere. The browser's proxy in one test,
the rotating proxy's upstreams in the other."""
import socket
import threading
from urllib.parse import urlsplit


class LoopbackProxy(threading.Thread):
    """An HTTP proxy that notes the method, host and port of each request line (absolute form
    or CONNECT) and forwards a request only to 127.0.0.1; anything else is answered 403 and
    goes nowhere."""

    def __init__(self):
        super().__init__(daemon=True)
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(64)
        self.port = self.listener.getsockname()[1]
        self.lock = threading.Lock()
        self.requests = []

    def run(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self.serve, args=(client,), daemon=True).start()

    def seen(self):
        with self.lock:
            return list(self.requests)

    def serve(self, client):
        with client:
            client.settimeout(10)
            head = b""
            try:
                while b"\r\n\r\n" not in head and len(head) < 65536:
                    chunk = client.recv(4096)
                    if not chunk:
                        return
                    head += chunk
            except OSError:
                return
            head = head.partition(b"\r\n\r\n")[0]
            lines = head.split(b"\r\n")
            parts = lines[0].decode("latin-1").split(" ")
            if len(parts) != 3:
                return
            method, target, version = parts
            if method == "CONNECT":
                host, _, port = target.rpartition(":")
                host, port, path = host.strip("[]"), int(port) if port.isdigit() else 0, ""
            else:
                url = urlsplit(target)
                host, port = url.hostname or "", url.port or 80
                path = (url.path or "/") + ("?" + url.query if url.query else "")
            with self.lock:
                self.requests.append((method, host, port))
            if method == "CONNECT" or host != "127.0.0.1":
                client.sendall(b"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n"
                               b"Connection: close\r\n\r\n")
                return
            fields = [f for f in lines[1:] if not f.lower().startswith((b"proxy-",
                                                                        b"connection:"))]
            try:
                with socket.create_connection(("127.0.0.1", port), timeout=10) as up:
                    up.sendall(f"{method} {path} {version}\r\n".encode() +
                               b"".join(f + b"\r\n" for f in fields) +
                               b"Connection: close\r\n\r\n")
                    while True:
                        chunk = up.recv(65536)
                        if not chunk:
                            break
                        client.sendall(chunk)
            except OSError:
                return
