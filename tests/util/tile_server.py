#!/usr/bin/env python3
"""Local tile server for the tests, benchmarks and the demo (Python 3 stdlib only).

Listens on 127.0.0.1 (or on 127.0.0.1 to 127.0.0.N, see --hosts) and answers
every GET path with a tile: a 256 x 256 RGB PNG that looks like a map (water,
land, parks, streets, main roads, and a label with the tile's zoom and
coordinates) and carries the percent-decoded request path in a text chunk, so
the same path always gets the same bytes and different paths differ. For the
tile paths of both APIs (/TYPE/Z_X000_Y000 and /mt/v=TYPE&x=X&y=Y&zoom=Z) the
map is drawn at the tile's place in its zoom's whole picture, so neighbouring
tiles meet seamlessly; each map type has its own land. Any other path gets a
place drawn from its hash and no label.

Serving:
  tile_server.py [options]
    --port N            port to listen on; 0 (default) picks a free one
    --port-file FILE    also write the port number and a line end to FILE
    --log FILE          append one line per request: STATUS, a space, the
                        decoded path ("drop", "truncate", "stall" for faults);
                        flushed at once, written once the answer is sent
                        (for "stall": once the half tile is sent, before
                        the hang)
    --tile-size N       pad every tile with a text chunk to at least N bytes
    --one-picture       draw one map picture at the start and give it to every
                        tile (the path's text chunk still tells them apart):
                        for benchmarks, where drawing a tile (some 4 ms) must
                        not count; the last 4,096 tiles drawn are kept anyway
    --delay SECONDS     wait this long before answering every request
    --connect-delay SECONDS
                        wait this long once a new connection is accepted,
                        before its first request is read (the round trip of
                        a handshake over a real link)
    --hosts N           listen on 127.0.0.1 to 127.0.0.N (1 to 254, default
                        1), all on one port, so that the host pattern
                        127.0.0.{s}:PORT names N hosts (server numbers 1 to N)
    --stats FILE        keep the counts of TCP connections accepted and of
                        requests answered in FILE, as the line
                        "connections C requests R"; rewritten (through a
                        rename) at every new connection and when the server
                        stops
    --last-modified SECONDS
                        send Last-Modified this many seconds from now (a
                        server whose clock is ahead, or behind when negative)
    --watch-stdin       stop when standard input reaches its end (a wrapper
                        that dies then takes the server with it)
  Faults, each PATTERN an fnmatch glob over the decoded path (e.g. "*/16_8*");
  options repeat, the first matching rule wins:
    --status PATTERN=CODE  answer with that HTTP status (e.g. 404, 500), no tile
    --page PATTERN         answer 200 with a web page sent as image/png, as a
                           service that blocks a client does
    --drop PATTERN         close the connection without answering
    --truncate PATTERN     send the headers and half of the tile, then close
    --stall PATTERN        send the headers and half of the tile, then hang
                           until the client goes away or the server stops
    --slow PATTERN=SECONDS wait before answering matching paths, then serve
    --no-length PATTERN    send no Content-Length with a tile (the end of the
                           connection ends it), as a chunked answer has none;
                           not a fault: combines with the faults above
    --first N              faults (not --slow/--delay) hit only the first N
                           requests of each path; later requests are served

  The first line on standard output is the port number. SIGTERM or SIGINT
  stops the server. HTTP/1.1 with keep-alive; Range headers are ignored.

Expected bytes (nothing is served):
  tile_server.py [--tile-size N] [--one-picture] --bytes PATH
    writes the tile that PATH is answered with to standard output; PATH is
    percent-decoded the same way a request path is.
  tile_server.py [--tile-size N] [--one-picture] --bytes-list FILE
    the same for every line of FILE (one path a line): for each path its
    length in decimal, a line end, then the tile's bytes.
"""

import argparse
import email.utils
import fnmatch
import functools
import hashlib
import http.server
import math
import os
import re
import signal
import socket
import socketserver
import struct
import sys
import threading
import time
import urllib.parse
import zlib


def png_chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


SEZNAM_PATH = re.compile(rb"^/([^/]+)/([0-9]+)_([0-9a-f]+)000_([0-9a-f]+)000$")
GOOGLE_PATH = re.compile(rb"^/mt/v=([^&]*)&x=(-?[0-9]+)&y=(-?[0-9]+)&zoom=([0-9]+)$")
TILE_SIDE = 256  # pixels
BLOCK = 4  # land and water are decided for squares of this many pixels


def tile_place(path):
    """(type, x, y, label) of a tile path: the tile's column and row at its
    zoom (rows downward, as on a screen) and the text it is labelled with.
    Another path gets a place drawn from its hash and no label."""
    match = SEZNAM_PATH.match(path)
    if match and int(match.group(2)) <= 28:
        zoom = int(match.group(2))
        shift = 28 - zoom  # seznam coordinates are 28-bit, y upward
        x = (int(match.group(3), 16) << 12) >> shift
        y = (1 << zoom) - 1 - ((int(match.group(4), 16) << 12) >> shift)
        label = b"%d %s %s" % (zoom, match.group(3), match.group(4))
        return match.group(1), x, y, label
    match = GOOGLE_PATH.match(path)
    if match:
        label = b"%s/%s/%s" % (match.group(4), match.group(2), match.group(3))
        return match.group(1), int(match.group(2)), int(match.group(3)), label
    digest = hashlib.sha256(path).digest()
    return b"", int.from_bytes(digest[:2], "big"), int.from_bytes(digest[2:4], "big"), b""


# 3 x 5 glyphs, rows top down, 4 the left column.
FONT = {
    "0": (7, 5, 5, 5, 7), "1": (2, 6, 2, 2, 7), "2": (7, 1, 7, 4, 7), "3": (7, 1, 3, 1, 7),
    "4": (5, 5, 7, 1, 1), "5": (7, 4, 7, 1, 7), "6": (7, 4, 7, 5, 7), "7": (7, 1, 1, 2, 2),
    "8": (7, 5, 7, 5, 7), "9": (7, 5, 7, 1, 7), "a": (2, 5, 7, 5, 5), "b": (6, 5, 6, 5, 6),
    "c": (7, 4, 4, 4, 7), "d": (6, 5, 5, 5, 6), "e": (7, 4, 6, 4, 7), "f": (7, 4, 6, 4, 4),
    "/": (1, 1, 2, 4, 4), "-": (0, 0, 7, 0, 0), " ": (0, 0, 0, 0, 0),
}
WATER, LAND, PARK, SAND = b"\xaa\xd3\xdf", b"\xf2\xef\xe9", b"\xc8\xe6\xb4", b"\xef\xe6\xc6"
STREET, MAIN_ROAD, INK, HALO = b"\xff\xff\xff", b"\xf7\xc8\x6f", b"\x30\x30\x30", b"\xfa\xfa\xfa"


def ground(gx, gy, phase):
    """0 water, 1 land, 2 park, 3 shore at the pixel (gx, gy) of the zoom's
    whole picture: waves over that picture, so that tiles meet seamlessly."""
    height = (math.sin(gx * 0.0041 + phase) * math.cos(gy * 0.0037 - phase)
              + 0.55 * math.sin((gx + gy) * 0.0093 + 2 * phase)
              + 0.35 * math.cos((gx - 2 * gy) * 0.0127 + phase)
              + 0.2 * math.sin((3 * gx + gy) * 0.029))
    return 0 if height < -0.35 else 3 if height < -0.25 else 2 if height > 0.9 else 1


def map_pixels(path):
    """The rows of RGB bytes of the tile of a decoded path: water, land and
    parks, streets every 192 pixels and main roads every 768 pixels of the
    zoom's picture (not over water), and the tile's coordinates as a label."""
    kind, tile_x, tile_y, label = tile_place(path)
    digest = hashlib.sha256(kind).digest()
    phase = (digest[0] * 97 + digest[1]) % 628 / 100.0  # each map type its own land
    blocks = TILE_SIDE // BLOCK
    left, top = tile_x * TILE_SIDE, tile_y * TILE_SIDE
    grounds = [[ground(left + column * BLOCK + BLOCK // 2, top + row * BLOCK + BLOCK // 2, phase)
                for column in range(blocks)] for row in range(blocks)]
    colours = (WATER, LAND, PARK, SAND)
    rows = []
    for row in range(blocks):
        line = b"".join(colours[g] * BLOCK for g in grounds[row])
        rows.extend(bytearray(line) for _ in range(BLOCK))

    def on_land(x, y):
        return grounds[y // BLOCK][x // BLOCK] != 0

    for period, width, colour in ((192, 3, STREET), (768, 6, MAIN_ROAD)):
        for y in range((-top) % period - width // 2, TILE_SIDE + width, period):
            for r in range(max(y, 0), min(y + width, TILE_SIDE)):
                for x in range(TILE_SIDE):
                    if on_land(x, r):
                        rows[r][3 * x:3 * x + 3] = colour
        for x in range((-left) % period - width // 2, TILE_SIDE + width, period):
            for c in range(max(x, 0), min(x + width, TILE_SIDE)):
                for r in range(TILE_SIDE):
                    if on_land(c, r):
                        rows[r][3 * c:3 * c + 3] = colour
    if label:
        scale, at = 2, 6
        text = label.decode("latin-1")
        width = len(text) * 4 * scale + scale
        for r in range(at - scale, at + 6 * scale):
            rows[r][3 * (at - scale):3 * (at - scale + width)] = HALO * width
        for index, character in enumerate(text):
            glyph = FONT.get(character, FONT["-"])
            for gy, bits in enumerate(glyph):
                for gx in range(3):
                    if bits & (4 >> gx):
                        x = at + (index * 4 + gx) * scale
                        for r in range(at + gy * scale, at + (gy + 1) * scale):
                            rows[r][3 * x:3 * (x + scale)] = INK * scale
    return rows


@functools.lru_cache(maxsize=4096)
def map_image_data(path):
    """The compressed pixels (a PNG's IDAT data) of the tile of a decoded path;
    the tiles drawn last are kept, as drawing one takes milliseconds."""
    raw = b"".join(b"\x00" + bytes(row) for row in map_pixels(path))
    return zlib.compress(raw, 9)


# The one picture of --one-picture: a tile drawn at a fixed place.
ONE_PICTURE_PATH = b"/one/16_8a30000_56c0000"


def tile_bytes(path, tile_size=0, one_picture=False):
    """The tile for a decoded path (bytes): a 256 x 256 RGB PNG that looks like
    a map, with the path in a text chunk, so different paths differ. With
    one_picture every path gets the same pixels (drawn once), which costs
    next to nothing a tile."""
    header = struct.pack(">IIBBBBB", TILE_SIDE, TILE_SIDE, 8, 2, 0, 0, 0)
    text = b"Comment\x00" + path
    data = b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", header) + png_chunk(b"tEXt", text)
    data += png_chunk(b"IDAT", map_image_data(ONE_PICTURE_PATH if one_picture else path))
    end = png_chunk(b"IEND", b"")
    missing = tile_size - (len(data) + len(end))
    if missing > 0:
        pad_text = b"Padding\x00"
        pad_len = max(0, missing - 12 - len(pad_text))
        pattern = hashlib.sha256(path).hexdigest().encode()
        pad = (pattern * (pad_len // len(pattern) + 1))[:pad_len]
        data += png_chunk(b"tEXt", pad_text + pad)
    return data + end


def decode_path(raw):
    """Percent-decodes a path given as bytes."""
    return urllib.parse.unquote_to_bytes(raw)


class Rules:
    def __init__(self, args):
        self.faults = []  # (pattern, kind, value)
        for item in args.status:
            pattern, _, code = item.rpartition("=")
            self.faults.append((pattern, "status", int(code)))
        for pattern in args.page:
            self.faults.append((pattern, "page", None))
        for pattern in args.drop:
            self.faults.append((pattern, "drop", None))
        for pattern in args.truncate:
            self.faults.append((pattern, "truncate", None))
        for pattern in args.stall:
            self.faults.append((pattern, "stall", None))
        self.slow = []
        for item in args.slow:
            pattern, _, seconds = item.rpartition("=")
            self.slow.append((pattern, float(seconds)))
        self.no_length = args.no_length
        self.first = args.first
        self.delay = args.delay
        self.connect_delay = args.connect_delay
        self.tile_size = args.tile_size
        self.one_picture = args.one_picture
        self.last_modified = args.last_modified
        self.counts = {}
        self.lock = threading.Lock()

    @staticmethod
    def matches(pattern, path):
        return fnmatch.fnmatchcase(path.decode("latin-1"), pattern)

    def fault(self, path):
        with self.lock:
            seen = self.counts.get(path, 0)
            self.counts[path] = seen + 1
        if self.first is not None and seen >= self.first:
            return None, None
        for pattern, kind, value in self.faults:
            if self.matches(pattern, path):
                return kind, value
        return None, None

    def wait(self, path):
        seconds = self.delay
        for pattern, value in self.slow:
            if self.matches(pattern, path):
                seconds += value
                break
        if seconds > 0:
            time.sleep(seconds)


class LogFile:
    def __init__(self, name):
        self.file = open(name, "ab") if name else None
        self.lock = threading.Lock()

    def write(self, outcome, path):
        if not self.file:
            return
        with self.lock:
            self.file.write(outcome.encode() + b" " + path + b"\n")
            self.file.flush()


class Stats:
    """Connections accepted and requests answered, kept in a file if asked."""

    def __init__(self, name):
        self.name = name
        self.connections = 0
        self.requests = 0
        self.lock = threading.Lock()

    def connected(self):
        with self.lock:
            self.connections += 1
            self.save_locked()

    def answered(self):
        with self.lock:
            self.requests += 1

    def save(self):
        with self.lock:
            self.save_locked()

    def save_locked(self):
        if not self.name:
            return
        temporary = self.name + ".new"
        with open(temporary, "w") as out:
            out.write("connections %d requests %d\n" % (self.connections, self.requests))
        os.replace(temporary, self.name)


class TileHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "TileServer/1"
    sys_version = ""

    def setup(self):
        super().setup()
        # Headers and body go out in separate writes; without this, Nagle's
        # algorithm and the client's delayed acknowledgement add 40 ms a tile.
        self.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.server.stats.connected()
        if self.server.rules.connect_delay > 0:
            time.sleep(self.server.rules.connect_delay)

    def log_message(self, format, *args):  # keep standard error quiet
        pass

    def do_HEAD(self):
        self.answer(send_body=False)

    def do_GET(self):
        self.answer(send_body=True)

    def answer(self, send_body):
        rules = self.server.rules
        self.server.stats.answered()
        path = decode_path(self.path.encode("latin-1"))
        rules.wait(path)
        kind, value = rules.fault(path)
        log = self.server.log
        if kind == "drop":
            log.write("drop", path)
            self.close_connection = True
            self.connection.shutdown(2)
            return
        if kind == "status":
            body = ("%d\n" % value).encode()
            self.send_response(value)
            self.send_header("Content-Type", "text/plain")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            if send_body:
                self.wfile.write(body)
            log.write(str(value), path)
            return
        if kind == "page":
            body = b"<html><body>Too many requests</body></html>\n"
            self.send_response(200)
            self.send_header("Content-Type", "image/png")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            if send_body:
                self.wfile.write(body)
            log.write("page", path)
            return
        tile = tile_bytes(path, rules.tile_size, rules.one_picture)
        self.send_response(200)
        self.send_header("Content-Type", "image/png")
        if any(rules.matches(pattern, path) for pattern in rules.no_length):
            self.send_header("Connection", "close")
            self.close_connection = True
        else:
            self.send_header("Content-Length", str(len(tile)))
        if rules.last_modified is not None:
            stamp = time.time() + rules.last_modified
            self.send_header("Last-Modified", email.utils.formatdate(stamp, usegmt=True))
        self.end_headers()
        if not send_body:
            log.write("200", path)
            return
        if kind in ("truncate", "stall"):
            self.wfile.write(tile[: len(tile) // 2])
            self.wfile.flush()
            if kind == "truncate":
                log.write("truncate", path)
                self.close_connection = True
                self.connection.shutdown(2)
                return
            log.write("stall", path)
            self.close_connection = True
            self.connection.settimeout(0.2)
            while not self.server.stopping.is_set():
                try:
                    if not self.connection.recv(4096):
                        break
                except OSError as error:
                    if isinstance(error, TimeoutError) or "timed out" in str(error):
                        continue
                    break
            return
        self.wfile.write(tile)
        log.write("200", path)


class TileServer(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def listen(port, hosts):
    """One server on each of 127.0.0.1 to 127.0.0.HOSTS, all on one port: the
    first picks it when port is 0; when another address has it taken, a new
    port is tried."""
    for _ in range(20):
        servers = [TileServer(("127.0.0.1", port), TileHandler)]
        chosen = servers[0].server_address[1]
        try:
            for host in range(2, hosts + 1):
                servers.append(TileServer(("127.0.0.%d" % host, chosen), TileHandler))
            return servers
        except OSError:
            for server in servers:
                server.server_close()
            if port != 0:
                raise
    raise OSError("no port free on all of 127.0.0.1 to 127.0.0.%d" % hosts)


def main():
    parser = argparse.ArgumentParser(description="Local tile server for tests.")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--port-file")
    parser.add_argument("--log")
    parser.add_argument("--tile-size", type=int, default=0)
    parser.add_argument("--one-picture", action="store_true")
    parser.add_argument("--delay", type=float, default=0.0)
    parser.add_argument("--connect-delay", type=float, default=0.0)
    parser.add_argument("--hosts", type=int, default=1)
    parser.add_argument("--stats")
    parser.add_argument("--last-modified", type=float)
    parser.add_argument("--watch-stdin", action="store_true")
    parser.add_argument("--status", action="append", default=[])
    parser.add_argument("--page", action="append", default=[])
    parser.add_argument("--drop", action="append", default=[])
    parser.add_argument("--truncate", action="append", default=[])
    parser.add_argument("--stall", action="append", default=[])
    parser.add_argument("--slow", action="append", default=[])
    parser.add_argument("--no-length", action="append", default=[])
    parser.add_argument("--first", type=int)
    parser.add_argument("--bytes")
    parser.add_argument("--bytes-list")
    args = parser.parse_args()

    if args.bytes_list is not None:
        with open(args.bytes_list, "rb") as paths:
            for line in paths.read().split(b"\n"):
                if not line:
                    continue
                tile = tile_bytes(decode_path(line), args.tile_size, args.one_picture)
                sys.stdout.buffer.write(b"%d\n" % len(tile) + tile)
        sys.stdout.buffer.flush()
        return 0

    if args.bytes is not None:
        raw = os.fsencode(args.bytes)
        sys.stdout.buffer.write(tile_bytes(decode_path(raw), args.tile_size, args.one_picture))
        sys.stdout.buffer.flush()
        return 0

    if not 1 <= args.hosts <= 254:
        parser.error("--hosts must be 1 to 254")
    servers = listen(args.port, args.hosts)
    rules = Rules(args)
    if args.one_picture:
        map_image_data(ONE_PICTURE_PATH)  # drawn before the first request
    log = LogFile(args.log)
    stats = Stats(args.stats)
    stopping = threading.Event()
    for server in servers:
        server.rules = rules
        server.log = log
        server.stats = stats
        server.stopping = stopping
    stats.save()
    port = servers[0].server_address[1]
    if args.port_file:
        with open(args.port_file, "w") as out:
            out.write("%d\n" % port)
    sys.stdout.write("%d\n" % port)
    sys.stdout.flush()

    def stop(*_):
        stopping.set()
        for server in servers:
            threading.Thread(target=server.shutdown, daemon=True).start()

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    if args.watch_stdin:
        def watch():
            while sys.stdin.buffer.read(4096):
                pass
            stop()
        threading.Thread(target=watch, daemon=True).start()
    others = [threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.1},
                               daemon=True) for server in servers[1:]]
    for thread in others:
        thread.start()
    servers[0].serve_forever(poll_interval=0.1)
    for thread in others:
        thread.join()
    for server in servers:
        server.server_close()
    stats.save()
    return 0


if __name__ == "__main__":
    sys.exit(main())
