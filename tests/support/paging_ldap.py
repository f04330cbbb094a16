#!/usr/bin/env python3
"""A directory that never ends a paged search: every bind succeeds, every search answers one
entry and a paged-results cookie, either the same cookie each time ("same") or a new one each
time ("fresh", "held"). Prints the port it listens on (127.0.0.1), then serves connections one
by one. "held" also prints "searched N" after answering search N, and answers the second search
of a connection only after a line on its standard input: a test acts between two pages."""
import socket
import sys


def tlv(tag, body):
    n = len(body)
    if n < 128:
        length = bytes([n])
    elif n < 256:
        length = bytes([0x81, n])
    else:
        length = bytes([0x82, n >> 8, n & 255])
    return bytes([tag]) + length + body


def integer(value):
    return tlv(0x02, value.to_bytes(max(1, (value.bit_length() + 8) // 8), 'big'))


def octets(data):
    return tlv(0x04, data)


def sequence(*parts):
    return tlv(0x30, b''.join(parts))


def read_exactly(conn, n):
    data = b''
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            return None
        data += chunk
    return data


def read_message(conn):
    head = read_exactly(conn, 2)
    if head is None:
        return None
    n = head[1]
    if n & 0x80:
        raw = read_exactly(conn, n & 0x7f)
        if raw is None:
            return None
        n = int.from_bytes(raw, 'big')
    return read_exactly(conn, n)


def serve(conn, mode):
    searches = 0
    while True:
        message = read_message(conn)
        if message is None:
            return
        id_length = message[1]
        message_id = int.from_bytes(message[2:2 + id_length], 'big')
        op = message[2 + id_length]
        result = tlv(0x0a, b'\x00') + octets(b'') + octets(b'')
        if op == 0x60:  # bind
            conn.sendall(sequence(integer(message_id), tlv(0x61, result)))
        elif op == 0x63:  # search
            searches += 1
            if mode == 'held' and searches == 2:
                sys.stdin.readline()
            entry = sequence(integer(message_id), tlv(0x64, octets(b'cn=entry%d,dc=example,dc=test' % searches) + sequence()))
            cookie = b'cookie' if mode == 'same' else b'cookie%d' % searches
            control = sequence(octets(b'1.2.840.113556.1.4.319'), octets(sequence(integer(0), octets(cookie))))
            done = sequence(integer(message_id), tlv(0x65, result), tlv(0xa0, control))
            conn.sendall(entry + done)
            if mode == 'held':
                print('searched', searches, flush=True)
        elif op == 0x42:  # unbind
            return


def main():
    mode = sys.argv[1] if len(sys.argv) > 1 else 'same'
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(('127.0.0.1', 0))
    listener.listen(4)
    print(listener.getsockname()[1], flush=True)
    while True:
        conn, _ = listener.accept()
        with conn:
            try:
                serve(conn, mode)
            except OSError:
                pass


if __name__ == '__main__':
    main()
