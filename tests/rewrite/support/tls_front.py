#!/usr/bin/env python3
"""A TLS front for the loopback test service: takes TLS connections with the
given certificate and passes the decrypted bytes both ways to a plain TCP port.
A connection whose handshake fails never reaches that port.

Usage: tls_front.py CERT KEY BACKEND_PORT
Prints the port it listens on, then serves until its standard input closes.
"""
import os
import socket
import ssl
import sys
import threading


def pump(source, sink):
    try:
        while True:
            data = source.recv(65536)
            if not data:
                break
            sink.sendall(data)
    except OSError:
        pass
    for end in (sink, source):
        try:
            end.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


def serve(context, raw, backend_port):
    try:
        tls = context.wrap_socket(raw, server_side=True)
    except (ssl.SSLError, OSError):
        raw.close()
        return
    try:
        backend = socket.create_connection(("127.0.0.1", backend_port))
    except OSError:
        tls.close()
        return
    back = threading.Thread(target=pump, args=(backend, tls), daemon=True)
    back.start()
    pump(tls, backend)
    back.join()
    tls.close()
    backend.close()


def main():
    cert, key, backend_port = sys.argv[1], sys.argv[2], int(sys.argv[3])
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    context.set_alpn_protocols(["http/1.1"])
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    print(listener.getsockname()[1], flush=True)

    def accept_loop():
        while True:
            raw, _ = listener.accept()
            threading.Thread(target=serve, args=(context, raw, backend_port), daemon=True).start()

    threading.Thread(target=accept_loop, daemon=True).start()
    # The test ends the front by closing its input.
    sys.stdin.read()
    os._exit(0)


if __name__ == "__main__":
    main()
