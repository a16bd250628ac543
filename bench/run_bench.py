#!/usr/bin/env python3
"""Benchmarks of tessera (Python 3 stdlib only; run through `make bench`).

Packing: for a seznam job of N stored tiles (N = 20,000 and 80,000 by default)
the rounds alternate `tessera -p`, `tar -cf` over the same tile files, the
copy floor (bench_copy_floor: plain open/read/write of every tile into one
file), the buffered floor (bench_copy_floor --buffered: open, read to the
end, close, the bytes gathered in a buffer of 1 MiB written when full) and
the durable floor (--durable: the buffered floor writing a temporary file,
synced before its rename, the folder synced after, as the packer's packages
are), with a warm page cache. Every run is a child measured by wait4: wall
time, CPU time (user + system) and peak resident memory. Ratios pack/tar,
pack/floor, pack/buffered and pack/durable are taken pair by pair within a
round, then the median; goals pack/floor <= 1.1 and pack/buffered <= 1.0
(pack/durable is reported beside them).

Download: `tessera -d` against the local tile server (tests/util/tile_server.py)
versus `wget -nc -nv -o log.txt -i list.lst` by hand on the same list in a
fresh directory; and list writing alone: a job of 1,000,000 tiles with a
stand-in wget that exits at once, timed until that wget starts (goal: at least
5 million URLs/s).

Download over a link: the tile server waits 20 ms, then 50 ms, before every
answer and before the first request of every new connection, and listens on
127.0.0.1 to 127.0.0.4, so that the job's host pattern 127.0.0.{s}:PORT
spreads it over four hosts. About 1,000 tiles of 15 KB; over at least 3
rounds in rotating order: `tessera -d` with one fetcher, with fetchers=2
and 4 once tessera runs several fetchers a type (--more-fetchers), and bare
`wget -nc -nv -i list.lst`. Every run must store the same tiles with the
same bytes. Wall time, CPU, the peak resident memory of the whole process
tree (sampled from /proc) and the TCP connections the server accepted, with
the ratios per round; goals at 50 ms: tessera 4 / tessera 1 <= 0.20,
tessera 1 / wget <= 1.02, peak memory with 4 fetchers <= 32 MB.

System calls per tile with `strace -c -f`, when strace is installed.

Rate: `tessera -d` with requests_per_second=10 over 4 fetchers (300 tiles)
against the tile server without delay; the rate achieved, from the times the
tiles were written, must be within 10% of the setting.

Export: see bench/export_bench.py (tessera-inspect --export against the
SQLite insert floor and the byte-copy floor, and the memory of a
million-tile zoom).

Job status: tessera-inspect --job over a million cells, half of them
stored as whole PNGs, with a log that keeps its own time and then after a
touch of it (see bench_status).

Every generated tile is a whole image (the clean-up judges a tile by its
structure and removes one cut short); each part checks that the tiles it
measures are all still counted.

Everything runs under WORK (default BUILD/bench-work) and reaches only
127.0.0.1. MB are 10^6 bytes; tiles/s count the cells of the grid.
"""

import argparse
import binascii
import os
import shutil
import signal
import statistics
import subprocess
import sys
import threading
import time
import zlib

import export_bench

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TYPE_NAME = "base"  # the type that bench_make_job writes
PACKAGE = TYPE_NAME + "/16.map"
MIB = 1024 * 1024


class Measured:
    """One run of a child: wall and CPU seconds, peak RSS in bytes, status."""

    def __init__(self, wall, cpu, peak, status):
        self.wall = wall
        self.cpu = cpu
        self.peak = peak
        self.status = status


PAGE_SIZE = os.sysconf("SC_PAGE_SIZE")


def tree_resident(root):
    """Resident bytes of root and all its descendants now, from /proc."""
    parents = {}
    resident = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % name, "rb") as stat:
                fields = stat.read().rsplit(b")", 1)[1].split()
            with open("/proc/%s/statm" % name, "rb") as statm:
                pages = int(statm.read().split()[1])
        except (OSError, IndexError, ValueError):
            continue
        parents[int(name)] = int(fields[1])
        resident[int(name)] = pages * PAGE_SIZE
    total = 0
    for pid, pages in resident.items():
        walk = pid
        while walk > 1 and walk != root:
            walk = parents.get(walk, 0)
        if walk == root:
            total += pages
    return total


class TreeSampler:
    """Samples the resident memory of a process tree every 10 ms; keeps the peak."""

    def __init__(self, root):
        self.root = root
        self.peak = 0
        self.done = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while not self.done.is_set():
            self.peak = max(self.peak, tree_resident(self.root))
            self.done.wait(0.01)

    def stop(self):
        self.done.set()
        self.thread.join()
        return self.peak


def run_measured(tools, argv, cwd, env=None, stdout_path=None, sample_tree=False,
                 allowed=(0,)):
    """Runs argv in cwd under bench_measure (fork, exec, wait4) and returns
    what it cost; fails unless its exit status is one of `allowed`.
    sample_tree: also the peak of the resident memory of the whole process
    tree, summed over the processes alive at once (tree_peak; wait4 gives
    only the largest single one)."""
    result_path = os.path.join(cwd, ".bench-result")
    err_path = os.path.join(cwd, ".bench-stderr")
    out = open(stdout_path, "wb") if stdout_path else subprocess.DEVNULL
    tree_peak = None
    try:
        with open(err_path, "wb") as err:
            process = subprocess.Popen([tools.measure, result_path] + argv, cwd=cwd, env=env,
                                       stdin=subprocess.DEVNULL, stdout=out, stderr=err)
            sampler = TreeSampler(process.pid) if sample_tree else None
            code = process.wait()
            if sampler:
                tree_peak = sampler.stop()
            if code != 0:
                raise subprocess.CalledProcessError(code, [tools.measure] + argv)
    finally:
        if stdout_path:
            out.close()
    with open(result_path) as result:
        wall_ns, user_us, system_us, peak_kib, status = (int(f) for f in result.read().split())
    os.unlink(result_path)
    if status not in allowed:
        with open(err_path, "rb") as err:
            message = err.read().decode(errors="replace")
        raise RuntimeError("%s exited with %d in %s\n%s" % (" ".join(argv), status, cwd,
                                                             message))
    os.unlink(err_path)
    measured = Measured(wall_ns / 1e9, (user_us + system_us) / 1e6, peak_kib * 1024, status)
    # The wrapper itself is a few hundred KB; the tree's own peak is at
    # least the largest single process.
    measured.tree_peak = max(tree_peak or 0, measured.peak)
    return measured


def remove(path):
    if os.path.isdir(path) and not os.path.islink(path):
        shutil.rmtree(path)
    elif os.path.lexists(path):
        os.unlink(path)


def make_job(tools, directory, tiles, seed, host, conf_only=False):
    """Writes a job with bench_make_job; returns its summary as a dict of ints."""
    remove(directory)
    argv = [tools.make_job, directory, str(tiles), str(seed), host]
    if conf_only:
        argv.append("--conf-only")
    line = subprocess.run(argv, check=True, stdout=subprocess.PIPE).stdout.decode()
    return {key: int(value) for key, value in (f.split("=") for f in line.split())}


def median(values):
    return statistics.median(values)


def fmt_mb(nbytes):
    return "%.1f MB" % (nbytes / 1e6)


# ---------------------------------------------------------------- packing


class PackJob:
    """A generated tile set and how to bring it back to its state before a run."""

    def __init__(self, tools, work, tiles, seed):
        self.directory = os.path.join(work, "pack-%d" % tiles)
        self.info = make_job(tools, self.directory, tiles, seed, "127.0.0.1:9")
        self.tiles = tiles
        self.type_dir = os.path.join(self.directory, TYPE_NAME)
        self.stored_names = set(os.listdir(self.type_dir))
        with open(os.path.join(self.directory, "map.conf"), "rb") as conf:
            self.conf = conf.read()

    def restore(self):
        """Removes every output and puts the original map.conf back; fails
        when a run removed a stored tile (the clean-up before packing judges
        the tiles: a run that removes them measures that, not the packing)."""
        present = set(os.listdir(self.type_dir))
        if self.stored_names - present:
            raise RuntimeError("%d stored tiles of %s are gone, %s among them" % (
                len(self.stored_names - present), self.type_dir,
                sorted(self.stored_names - present)[0]))
        for name in present:
            if name not in self.stored_names:
                os.unlink(os.path.join(self.type_dir, name))
        for name in ("map.conf~", "out.tar", "floor.bin", "buffered.bin", "durable.bin",
                     "durable.bin.tmp", "pack.out"):
            remove(os.path.join(self.directory, name))
        with open(os.path.join(self.directory, "map.conf"), "wb") as conf:
            conf.write(self.conf)
        os.sync()

    def check_package(self):
        """The package holds header, table and exactly the floor's bytes."""
        path = os.path.join(self.directory, PACKAGE)
        expected = 20 + 4 * self.tiles + self.info["bytes"]
        size = os.path.getsize(path)
        if size != expected:
            raise RuntimeError("%s is %d bytes, expected %d" % (path, size, expected))
        floor = os.path.join(self.directory, "floor.bin")
        with open(path, "rb") as package, open(floor, "rb") as copied:
            package.seek(20 + 4 * self.tiles)
            while True:
                a = package.read(1 << 20)
                b = copied.read(1 << 20)
                if a != b:
                    raise RuntimeError("tile bytes of %s differ from the floor's" % path)
                if not a:
                    break
        for name, other in (("buffered", "buffered.bin"), ("durable", "durable.bin")):
            with open(floor, "rb") as copied, \
                    open(os.path.join(self.directory, other), "rb") as buffered:
                if copied.read() != buffered.read():
                    raise RuntimeError("the %s floor copied other bytes than the floor" % name)


def pack_commands(tools, job):
    return {
        "pack": ([tools.tessera, "-p"], "pack.out"),
        "tar": (["tar", "-cf", "out.tar", "-T", "names.txt"], None),
        "floor": ([tools.copy_floor, "names.txt", "floor.bin"], None),
        "buffered": ([tools.copy_floor, "--buffered", "names.txt", "buffered.bin"], None),
        "durable": ([tools.copy_floor, "--durable", "names.txt", "durable.bin"], None),
    }


PACK_TOOLS = ("pack", "tar", "floor", "buffered", "durable")


def bench_pack(tools, job, rounds):
    """Rounds of the tools in rotating order, after a check of the
    package and one warm-up round. Each run's output is removed and synced
    before the next run, so that no run pays for the dirty pages of another."""
    commands = pack_commands(tools, job)

    def run(tool):
        argv, stdout_name = commands[tool]
        stdout_path = os.path.join(job.directory, stdout_name) if stdout_name else None
        return run_measured(tools, argv, job.directory, stdout_path=stdout_path)

    run("pack")
    run("floor")
    run("buffered")
    run("durable")
    job.check_package()
    job.restore()
    results = {tool: [] for tool in PACK_TOOLS}
    for round_number in range(rounds + 1):
        shift = round_number % len(PACK_TOOLS)
        for tool in PACK_TOOLS[shift:] + PACK_TOOLS[:shift]:
            measured = run(tool)
            job.restore()
            if round_number > 0:
                results[tool].append(measured)
    return results


def summarize_pack(job, results):
    rows = {}
    data = job.info["bytes"]
    for tool in PACK_TOOLS:
        runs = results[tool]
        wall = median([r.wall for r in runs])
        rows[tool] = {
            "wall": wall,
            "cpu": median([r.cpu for r in runs]),
            "mbs": data / wall / 1e6,
            "tps": job.tiles / wall,
            "peak": max(r.peak for r in runs),
        }
    pack = results["pack"]
    for other in PACK_TOOLS[1:]:
        ratios = [p.wall / o.wall for p, o in zip(pack, results[other])]
        rows["pack"]["vs_" + other] = median(ratios)
        rows["pack"]["range_" + other] = (min(ratios), max(ratios))
    return rows


# ---------------------------------------------------------------- strace


def strace_counts(argv, cwd):
    """System calls of argv and its children: {name: calls}, with 'total'."""
    out = os.path.join(cwd, ".bench-strace")
    subprocess.run(["strace", "-c", "-f", "-o", out] + argv, cwd=cwd, check=True,
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    counts = {}
    with open(out) as summary:
        for line in summary:
            fields = line.split()
            if len(fields) >= 5 and fields[0][0].isdigit() and fields[3].isdigit():
                counts[fields[-1]] = int(fields[3])
    os.unlink(out)
    return counts


def bench_syscalls(tools, job):
    commands = pack_commands(tools, job)
    result = {}
    for tool in ("pack", "floor", "buffered", "durable", "tar"):
        result[tool] = strace_counts(commands[tool][0], job.directory)
        job.restore()
    return result


# ---------------------------------------------------------------- download


class TileServer:
    """tests/util/tile_server.py on 127.0.0.1, a free port, tiles padded to tile_size;
    extra: more of the server's options (a link's delays, several hosts, counts).
    Every tile gets the same picture (--one-picture): the runs measure the
    fetching, not the server drawing a map tile (some 4 ms each)."""

    def __init__(self, tile_size, extra=()):
        self.process = subprocess.Popen(
            [sys.executable, os.path.join(SOURCE_DIR, "tests", "util", "tile_server.py"),
             "--port", "0", "--tile-size", str(tile_size), "--one-picture", "--watch-stdin"]
            + list(extra),
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        line = self.process.stdout.readline().decode().strip()
        if not line.isdigit():
            self.stop()
            raise RuntimeError("tile server did not report its port: %r" % line)
        self.port = int(line)
        self.host = "127.0.0.1:" + line

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process.stdin.close()
        self.process.stdout.close()


PROXY_SETTINGS = ("http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                  "ftp_proxy", "FTP_PROXY", "all_proxy", "ALL_PROXY")


def fetcher_env():
    """The caller's environment without proxy settings: the tile server is
    local, and wget must reach it directly."""
    env = {key: value for key, value in os.environ.items() if key not in PROXY_SETTINGS}
    env["LC_ALL"] = "C"
    env["no_proxy"] = "127.0.0.1"
    return env


def bench_download(tools, work, tiles, rounds, seed):
    """Wall time of tessera -d and of wget by hand on the same list, per round,
    each in a fresh directory, the order alternating; one warm-up round."""
    server = TileServer(15 * 1024)
    try:
        base = os.path.join(work, "download")
        remove(base)
        os.makedirs(base)
        # The host has no server number in it, so every run writes the same
        # list; a run with the stand-in fetcher gives it to wget by hand.
        lister = os.path.join(base, "lister")
        make_job(tools, lister, tiles, seed, server.host, conf_only=True)
        run_measured(tools, [tools.tessera, "-d"], lister, env=stand_in_env(tools),
                     allowed=STAND_IN_STATUSES)
        with open(os.path.join(lister, TYPE_NAME, "list.lst"), "rb") as listing:
            url_list = listing.read()
        remove(lister)
        tessera_runs = []
        wget_runs = []
        for round_number in range(rounds + 1):
            job = os.path.join(base, "job")
            by_hand = os.path.join(base, "wget")
            make_job(tools, job, tiles, seed, server.host, conf_only=True)
            os.makedirs(by_hand)
            with open(os.path.join(by_hand, "list.lst"), "wb") as listing:
                listing.write(url_list)
            os.sync()

            def run_tessera():
                return run_measured(tools, [tools.tessera, "-d"], job, env=fetcher_env(),
                                    stdout_path=os.path.join(base, "download.out"))

            def run_wget():
                return run_measured(tools, ["wget", "-nc", "-nv", "-o", "log.txt", "-i", "list.lst"],
                                    by_hand, env=fetcher_env())

            if round_number % 2 == 0:
                t = run_tessera()
                w = run_wget()
            else:
                w = run_wget()
                t = run_tessera()
            with open(os.path.join(job, TYPE_NAME, "list.lst"), "rb") as listing:
                if listing.read() != url_list:
                    raise RuntimeError("tessera -d wrote a different list.lst")
            fetched = len(os.listdir(os.path.join(job, TYPE_NAME))) - 2
            fetched_by_hand = len(os.listdir(by_hand)) - 2
            if fetched != tiles or fetched_by_hand != tiles:
                raise RuntimeError("download stored %d and %d tiles of %d" %
                                   (fetched, fetched_by_hand, tiles))
            if round_number > 0:
                tessera_runs.append(t)
                wget_runs.append(w)
            remove(job)
            remove(by_hand)
    finally:
        server.stop()
    return tessera_runs, wget_runs


# With the stand-in wget, which stores nothing, tessera says the tiles did
# not come and ends with -12 (244 to the shell); the lists are written all the same.
STAND_IN_STATUSES = (0, 244)


def stand_in_env(tools):
    env = dict(os.environ)
    env["PATH"] = tools.stand_in_dir + os.pathsep + env.get("PATH", "")
    return env


def bench_list_writing(tools, work, tiles, rounds, seed):
    """tessera -d with a wget that exits at once: the list alone. Each run's
    .listed is the time from the start of the run to the start of the stand-in
    wget, when the list is complete; the rest of the run is the count of the
    tiles that did not come (none did)."""
    job = os.path.join(work, "list-%d" % tiles)
    make_job(tools, job, tiles, seed, "127.0.0.1:9", conf_only=True)
    with open(os.path.join(job, "map.conf"), "rb") as conf:
        original = conf.read()
    started_path = os.path.join(work, "wget-started")
    env = stand_in_env(tools)
    env["BENCH_WGET_STARTED"] = started_path
    runs = []
    for round_number in range(rounds + 1):
        remove(started_path)
        began = time.time()
        measured = run_measured(tools, [tools.tessera, "-d"], job, env=env,
                                stdout_path=os.path.join(job, "download.out"),
                                allowed=STAND_IN_STATUSES)
        with open(started_path) as started:
            measured.listed = float(started.read()) - began
        with open(os.path.join(job, TYPE_NAME, "list.lst"), "rb") as listing:
            lines = sum(chunk.count(b"\n") for chunk in iter(lambda: listing.read(1 << 20), b""))
        if lines != tiles:
            raise RuntimeError("list.lst has %d lines, expected %d" % (lines, tiles))
        if round_number > 0:
            runs.append(measured)
        remove(os.path.join(job, TYPE_NAME))
        remove(os.path.join(job, "map.conf~"))
        with open(os.path.join(job, "map.conf"), "wb") as conf:
            conf.write(original)
    remove(job)
    return runs


def bench_interrupt(tools, work, seed, tiles=10000000):
    """Ctrl-C during a long download: a job of `tiles` URLs, SIGINT to the
    run's process group once wget has stored its first tile; prints the
    seconds from the signal to the end of the run (goal: within 1 s)."""
    print("interrupt: a job of %d URLs, SIGINT once wget fetches ..." % tiles, flush=True)
    server = TileServer(15 * 1024)
    job = os.path.join(work, "interrupt")
    try:
        make_job(tools, job, tiles, seed, server.host, conf_only=True)
        log = os.path.join(job, TYPE_NAME, "log.txt")
        with open(os.path.join(job, "run.out"), "wb") as out:
            run = subprocess.Popen([tools.tessera, "-d"], cwd=job, env=fetcher_env(),
                                   stdin=subprocess.DEVNULL, stdout=out,
                                   stderr=subprocess.DEVNULL, start_new_session=True)
            listed = None
            while run.poll() is None:
                if listed is None and os.path.exists(log):
                    listed = time.perf_counter()  # the list is written, wget started
                if os.path.exists(log) and os.path.getsize(log) > 0:
                    break
                time.sleep(0.01)
            fetching = time.perf_counter()
            signalled = time.perf_counter()
            os.killpg(run.pid, signal.SIGINT)
            run.wait()
            ended = time.perf_counter()
        tiles_stored = len(os.listdir(os.path.join(job, TYPE_NAME))) - 2
        seconds = ended - signalled
        print("interrupt: %d URLs, wget read its list in %.1f s, %d tiles stored; "
              "SIGINT to the end of the run %.3f s (goal 1 s %s), ended by signal %d" % (
                  tiles, fetching - (listed or fetching), tiles_stored, seconds,
                  verdict(seconds, 1.0), -run.returncode), flush=True)
        return seconds
    finally:
        server.stop()
        remove(job)


# ---------------------------------------------------------------- over a link

# Fetcher counts measured beside the default single fetcher once the binary
# runs several fetchers at once (see fetchers_supported).
MORE_FETCHERS = (2, 4)
LINK_TILE_BYTES = 15 * 1024
LINK_HOSTS = 4


def bench_rate(tools, work, seed, rate, tiles, fetchers):
    """tessera -d with requests_per_second=rate over `fetchers` fetchers against
    the tile server without delay: the rate achieved, from the times the tiles
    were written (the server sends no Last-Modified, so each stored tile keeps
    the time wget wrote it). Each fetcher's first request has no wait before
    it: the tiles less the fetchers make the intervals of the span. Also the
    fetchers' own rates summed, each over its own span (the job's span is
    the longest of theirs, which random pauses draw out a little)."""
    server = TileServer(15 * 1024)
    job = os.path.join(work, "rate")
    try:
        make_job(tools, job, tiles, seed, server.host, conf_only=True)
        with open(os.path.join(job, "map.conf"), "a") as conf:
            conf.write("fetchers=%d\nrequests_per_second=%s\n" % (fetchers, rate))
        run = run_measured(tools, [tools.tessera, "-d"], job, env=fetcher_env(),
                           stdout_path=os.path.join(work, "rate.out"))
        folder = os.path.join(job, TYPE_NAME)
        times = []
        own = 0.0  # the fetchers' own rates, summed
        for share in range(1, fetchers + 1):
            list_name = "list.lst" if fetchers == 1 else "list-%d.lst" % share
            with open(os.path.join(folder, list_name)) as listing:
                names = [line.strip().rsplit("/", 1)[1] for line in listing if line.strip()]
            stamps = sorted(os.stat(os.path.join(folder, name)).st_mtime_ns for name in names)
            times.extend(stamps)
            if len(stamps) > 1 and stamps[-1] > stamps[0]:
                own += (len(stamps) - 1) / ((stamps[-1] - stamps[0]) / 1e9)
        times.sort()
        if len(times) != tiles:
            raise RuntimeError("the rate run stored %d tiles of %d" % (len(times), tiles))
        span = (times[-1] - times[0]) / 1e9
        achieved = (tiles - fetchers) / span if span > 0 else float("inf")
        return achieved, own, span, run
    finally:
        server.stop()
        remove(job)


def fetchers_supported(tools, work):
    """True when tessera runs several fetchers for a type: with fetchers=2
    and a stand-in wget that exits at once, a download leaves the lists of
    two shares. (Validation alone no longer tells: the setting is accepted
    before the download uses it.)"""
    job = os.path.join(work, "fetchers-probe")
    make_job(tools, job, 4, 1, "127.0.0.{s}:9", conf_only=True)
    with open(os.path.join(job, "map.conf"), "a") as conf:
        conf.write("fetchers=2\n")
    try:
        code = subprocess.run([tools.tessera, "-d"], cwd=job, env=stand_in_env(tools),
                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL).returncode
        type_dir = os.path.join(job, TYPE_NAME)
        return code in STAND_IN_STATUSES and all(os.path.exists(os.path.join(type_dir, name))
                                 for name in ("list-1.lst", "list-2.lst"))
    finally:
        remove(job)


def stored_tiles(directory):
    """{name: bytes} of the stored tiles (every file but lists and logs)."""
    tiles = {}
    for name in os.listdir(directory):
        if name.endswith(".lst") or name.endswith(".txt") or name.startswith(".bench"):
            continue
        with open(os.path.join(directory, name), "rb") as tile:
            tiles[name] = tile.read()
    return tiles


def read_connections(stats_path):
    with open(stats_path) as stats:
        fields = stats.read().split()
    return int(fields[fields.index("connections") + 1])


def bench_link(tools, work, tiles, rounds, seed, delay, more_fetchers):
    """One scenario over a simulated link: every request and every new
    connection waits `delay` seconds; four hosts 127.0.0.1..4 on one port.
    Tools in rotating order over the rounds, each in a fresh directory:
    tessera -d with one fetcher (and with 2 and 4 when more_fetchers), and
    bare wget -nc -nv -i list.lst over a list tessera wrote. Returns
    {tool: [Measured]} with .connections set, after checking that every
    run stored the same tiles with the same bytes."""
    base = os.path.join(work, "link-%d" % round(delay * 1000))
    remove(base)
    os.makedirs(base)
    stats_path = os.path.join(base, "server-stats.txt")
    server = TileServer(LINK_TILE_BYTES, ["--delay", str(delay), "--connect-delay", str(delay),
                                          "--hosts", str(LINK_HOSTS), "--stats", stats_path])
    try:
        host = "127.0.0.{s}:%d" % server.port
        lister = os.path.join(base, "lister")
        make_job(tools, lister, tiles, seed, host, conf_only=True)
        run_measured(tools, [tools.tessera, "-d"], lister, env=stand_in_env(tools),
                     allowed=STAND_IN_STATUSES)
        with open(os.path.join(lister, TYPE_NAME, "list.lst"), "rb") as listing:
            url_list = listing.read()
        remove(lister)
        names = ["tessera 1"]
        if more_fetchers:
            names += ["tessera %d" % n for n in MORE_FETCHERS]
        names.append("wget")
        results = {name: [] for name in names}
        reference = None
        for round_number in range(rounds):
            shift = round_number % len(names)
            for name in names[shift:] + names[:shift]:
                directory = os.path.join(base, "run")
                if name == "wget":
                    os.makedirs(directory)
                    with open(os.path.join(directory, "list.lst"), "wb") as listing:
                        listing.write(url_list)
                    argv = ["wget", "-nc", "-nv", "-i", "list.lst"]
                    type_dir = directory
                else:
                    make_job(tools, directory, tiles, seed, host, conf_only=True)
                    count = int(name.split()[1])
                    if count != 1:
                        with open(os.path.join(directory, "map.conf"), "a") as conf:
                            conf.write("fetchers=%d\n" % count)
                    argv = [tools.tessera, "-d"]
                    type_dir = os.path.join(directory, TYPE_NAME)
                os.sync()
                before = read_connections(stats_path)
                measured = run_measured(tools, argv, directory, env=fetcher_env(),
                                        stdout_path=os.path.join(base, "run.out"),
                                        sample_tree=True)
                measured.connections = read_connections(stats_path) - before
                stored = stored_tiles(type_dir)
                if len(stored) != tiles:
                    raise RuntimeError("%s stored %d tiles of %d" % (name, len(stored), tiles))
                if reference is None:
                    reference = stored
                elif stored != reference:
                    raise RuntimeError("%s stored other tiles or other bytes" % name)
                results[name].append(measured)
                remove(directory)
    finally:
        server.stop()
    return results


def report_link(delay, tiles, results, more_fetchers, summary, missed):
    """Prints one scenario's table and ratios; adds its goals to summary."""
    milliseconds = round(delay * 1000)
    rounds = len(results["tessera 1"])
    print("Download over a link: %d ms per request and per new connection, %d tiles of %d KB, "
          "%d hosts (median of %d rounds)" % (milliseconds, tiles, LINK_TILE_BYTES // 1024,
                                              LINK_HOSTS, rounds))
    print("%-12s %9s %9s %10s %12s %12s" % ("tool", "wall s", "CPU s", "tiles/s",
                                           "tree peak", "connections"))
    for name, runs in results.items():
        wall = median([r.wall for r in runs])
        print("%-12s %9.3f %9.3f %10.0f %9.1f MB %12.0f" % (
            name, wall, median([r.cpu for r in runs]), tiles / wall,
            max(r.tree_peak for r in runs) / 1e6, median([r.connections for r in runs])))
    one = results["tessera 1"]
    pairs = [("tessera 1 / wget", one, results["wget"], 1.02)]
    if more_fetchers:
        for count in MORE_FETCHERS:
            limit = 0.20 if count == 4 else None
            pairs.append(("tessera %d / tessera 1" % count, results["tessera %d" % count], one,
                          limit))
    for label, top, bottom, limit in pairs:
        ratios = [a.wall / b.wall for a, b in zip(top, bottom)]
        ratio = median(ratios)
        goal = ""
        if limit is not None:
            goal = " (goal <= %.2f: %s)" % (limit, "met" if ratio <= limit else "missed")
            if milliseconds == 50:
                summary.append("%d ms %s %.3f (<= %.2f %s)" % (milliseconds, label, ratio, limit,
                                                                verdict(ratio, limit)))
                if ratio > limit:
                    missed.append("%d ms %s" % (milliseconds, label))
        print("%s: %.3f%s; rounds %s" % (label, ratio, goal,
                                         ", ".join("%.3f" % r for r in ratios)))
    if more_fetchers:
        peak = max(r.tree_peak for r in results["tessera 4"])
        met = peak <= 32e6
        print("peak memory of the tree with 4 fetchers: %.1f MB (goal <= 32 MB: %s)" %
              (peak / 1e6, "met" if met else "missed"))
        if milliseconds == 50:
            summary.append("4 fetchers peak %.1f MB (%s)" % (peak / 1e6, "ok" if met else "MISSED"))
            if not met:
                missed.append("4 fetchers peak memory")
    else:
        print("tessera with 2 and 4 fetchers: not measured (this tessera runs one fetcher a "
              "type); goals tessera 4 / tessera 1 <= 0.20 and peak memory with 4 fetchers "
              "<= 32 MB not measured")
    print()
# ---------------------------------------------------------------- job status


def png_chunk(kind, data):
    return (len(data).to_bytes(4, "big") + kind + data +
            binascii.crc32(kind + data).to_bytes(4, "big"))


def blank_png():
    """A whole PNG: a blank 256 x 256 grey picture of one bit a pixel, each
    checksum right (88 bytes). The clean-up reads a tile's structure, so the
    job status's tiles must be whole images to count as stored."""
    header = (256).to_bytes(4, "big") * 2 + bytes([1, 0, 0, 0, 0])
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", header) +
            png_chunk(b"IDAT", zlib.compress(bytes(256 * 33), 9)) + png_chunk(b"IEND", b""))


def status_counts(path):
    """{column: value} of the "all types" row of a tessera-inspect --job output."""
    with open(path) as out:
        lines = out.read().splitlines()
    head = next(line.split() for line in lines if line.split()[:2] == ["type", "zoom"])
    row = next(line.split() for line in lines if line.startswith("all types"))
    # "all types" is two words and the grid column is empty there.
    values = ["all types"] + row[2:3] + [""] + row[3:]
    return {name: value for name, value in zip(head, values)}


def bench_status(tools, tiles=1000000, rounds=3):
    """tessera-inspect --job over a seznam job of `tiles` cells at zoom 16 (a
    square grid): a list.lst naming every cell, half the cells stored as small
    files (whole PNGs), 99 in 100 packed (in packages of at most 64 MiB), the
    rest refused with 404 in log.txt, which also reports the last tenth of the
    stored tiles as fetched. The log keeps its own time (its file time is that
    of its last line), as after a download: the file times tell, and only the
    tiles they make candidates are read. Warm cache; returns the summary entry
    (goal: 2 s per million). Then the same job after a touch of the log (as
    after a copy of the folder), when every stored tile the log does not
    report is read as well. Each run must count every stored tile."""
    build = os.path.dirname(tools.tessera)
    inspect = os.path.join(build, "tessera-inspect")
    if not os.access(inspect, os.X_OK):
        subprocess.run(["cmake", "--build", build, "--target", "tessera-inspect"], check=True,
                       stdout=subprocess.DEVNULL)
    job = os.path.join(build, "bench-status")
    remove(job)
    side = int(tiles ** 0.5)
    tiles = side * side
    begin_x, begin_y = 0x8000, 0x5000
    end_y = begin_y + side
    type_dir = os.path.join(job, TYPE_NAME)
    os.makedirs(type_dir)
    print("job status: generating %d tiles ..." % tiles, flush=True)
    with open(os.path.join(job, "map.conf"), "w") as conf:
        conf.write("api=seznam\npacked=1\ntype=%s\nbegin_x=%x\nbegin_y=%x\nend_x=%x\n"
                   "end_y=%x\nzoom=16\nseznam_host=127.0.0.1:9\n" %
                   (TYPE_NAME, begin_x, begin_y, begin_x + side, end_y))
    names = ["16_%x000_%x000" % (begin_x + cell % side, end_y - 1 - cell // side)
             for cell in range(tiles)]
    tile = blank_png()
    absent = set(range(50, tiles, 100))
    stored = (tiles + 1) // 2 - len([c for c in absent if c % 2 == 0])
    # Stored before the list of the last run, as tiles of earlier runs are.
    for cell in range(0, tiles, 2):
        if cell not in absent:
            with open(os.path.join(type_dir, names[cell]), "wb") as out:
                out.write(tile)
    time.sleep(0.05)
    with open(os.path.join(type_dir, "list.lst"), "w") as listing:
        listing.writelines("http://127.0.0.1:9/%s/%s\n" % (TYPE_NAME, n) for n in names)
    # The log's lines carry the second after the list was written, and so
    # does the log's own file time, as the fetcher's would.
    logged = int(time.time()) + 1
    stamp = time.strftime("%Y-%m-%d %H:%M:%S", time.localtime(logged))
    log_path = os.path.join(type_dir, "log.txt")
    with open(log_path, "w") as log:
        for cell in range(tiles):
            if cell in absent:
                log.write("http://127.0.0.1:9/%s/%s:\n%s ERROR 404: Not Found.\n"
                          % (TYPE_NAME, names[cell], stamp))
            elif cell % 2 == 0 and cell >= tiles - tiles // 10:
                log.write("%s URL:http://127.0.0.1:9/%s/%s [%d/%d] -> \"%s\" [1]\n"
                          % (stamp, TYPE_NAME, names[cell], len(tile), len(tile), names[cell]))
    os.utime(log_path, ns=(logged * 10**9, logged * 10**9))
    per_package = (64 * MIB - 20) // (4 + len(tile))
    first = 0
    continuation = 0
    while first < tiles:
        end = min(tiles, first + per_package)
        name = "16.map" if continuation == 0 else "16-%d.map" % continuation
        table = bytearray()
        offset = 20 + 4 * (end - first)
        data = bytearray()
        for cell in range(first, end):
            table += offset.to_bytes(4, "big")
            if cell not in absent:
                data += tile
                offset += len(tile)
        table += offset.to_bytes(4, "big")
        with open(os.path.join(type_dir, name), "wb") as package:
            package.write(b"MAP\x02" + tiles.to_bytes(4, "big") + first.to_bytes(4, "big") +
                          end.to_bytes(4, "big") + bytes(table) + bytes(data))
        first = end
        continuation += 1
    out_path = os.path.join(build, "bench-status.out")

    def run_status(argv):
        measured = run_measured(tools, argv, job, stdout_path=out_path)
        counted = status_counts(out_path)
        if int(counted["stored"].replace(",", "")) != stored:
            raise RuntimeError("tessera-inspect --job counted %s stored tiles of %d:\n%s" % (
                counted["stored"], stored, open(out_path).read()))
        return measured

    runs = []
    touched = []
    page = os.path.join(build, "bench-status.html")
    try:
        for round_number in range(rounds + 1):
            measured = run_status([inspect, "--job", job])
            if round_number > 0:
                runs.append(measured)
        # The coverage page of the same job, written as it is composed: its
        # memory beyond the status's own is what the page costs.
        with_page = run_status([inspect, "--job", job, "--html", page])
        page_bytes = os.path.getsize(page)
        # A touch gives the log a time of its own: no file time is trusted.
        os.utime(log_path)
        for round_number in range(rounds + 1):
            measured = run_status([inspect, "--job", job])
            if round_number > 0:
                touched.append(measured)
    finally:
        remove(job)
        remove(page)
        remove(out_path)
    wall = median([r.wall for r in runs])
    per_million = wall / (tiles / 1e6)
    print("Job status (tessera-inspect --job, %d tiles, %d stored files of %d bytes, %d packages, "
          "warm cache, median of %d rounds): %.3f s wall, %.3f s CPU, peak RSS %.1f MB; %.2f s "
          "per million tiles" % (tiles, stored, len(tile), continuation, rounds, wall,
                                 median([r.cpu for r in runs]), max(r.peak for r in runs) / 1e6,
                                 per_million))
    print("  with its coverage page (--html): %.3f s wall, peak RSS %.1f MB, page %.1f kB" %
          (with_page.wall, with_page.peak / 1e6, page_bytes / 1e3))
    touched_wall = median([r.wall for r in touched])
    print("  after a touch of the log (file times not trusted, the %d stored tiles the log does "
          "not report read): %.3f s wall, %.3f s CPU; %.2f s per million tiles" % (
              stored - len([c for c in range(tiles - tiles // 10, tiles)
                            if c % 2 == 0 and c not in absent]),
              touched_wall, median([r.cpu for r in touched]), touched_wall / (tiles / 1e6)))
    print()
    return "status %.2f s per million tiles (<= 2.0 %s)" % (per_million,
                                                           verdict(per_million, 2.0))


# ---------------------------------------------------------------- main


class Tools:
    def __init__(self, build, work):
        self.tessera = os.path.join(build, "tessera")
        self.make_job = os.path.join(build, "bench", "bench_make_job")
        self.copy_floor = os.path.join(build, "bench", "bench_copy_floor")
        self.measure = os.path.join(build, "bench", "bench_measure")
        self.inspect = os.path.join(build, "tessera-inspect")
        self.export_job = os.path.join(build, "bench", "bench_export_job")
        self.export_floor = os.path.join(build, "bench", "bench_export_floor")
        for path in (self.tessera, self.make_job, self.copy_floor, self.measure, self.inspect,
                     self.export_job, self.export_floor):
            if not os.access(path, os.X_OK):
                sys.exit("run_bench.py: %s is not built (make bench builds it)" % path)
        self.stand_in_dir = os.path.join(work, "stand-in")
        os.makedirs(self.stand_in_dir, exist_ok=True)
        stand_in = os.path.join(self.stand_in_dir, "wget")
        with open(stand_in, "w") as script:
            # With BENCH_WGET_STARTED set it notes when it started: the list
            # is complete then.
            script.write("#!/bin/sh\n"
                         "[ -n \"$BENCH_WGET_STARTED\" ] && date +%s.%N > \"$BENCH_WGET_STARTED\"\n"
                         "exit 0\n")
        os.chmod(stand_in, 0o755)


def verdict(value, limit):
    return "ok" if value <= limit else "MISSED"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(SOURCE_DIR, "build-bench"))
    parser.add_argument("--work", help="scratch directory (default BUILD/bench-work)")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--tiles", type=int, default=20000, help="N; the second set is 4N")
    parser.add_argument("--download-tiles", type=int, default=3000)
    parser.add_argument("--download-rounds", type=int, default=7)
    parser.add_argument("--link-tiles", type=int, default=1000)
    parser.add_argument("--link-rounds", type=int, default=3)
    parser.add_argument("--link-delays", default="20,50",
                        help="milliseconds per request and per new connection, comma-separated")
    parser.add_argument("--more-fetchers", choices=["auto", "yes", "no"], default="auto",
                        help="also tessera with fetchers=2 and 4 (auto: when tessera runs "
                             "several fetchers a type)")
    parser.add_argument("--list-tiles", type=int, default=1000000)
    parser.add_argument("--list-rounds", type=int, default=3)
    parser.add_argument("--rate", default="10", help="requests_per_second of the rate run")
    parser.add_argument("--rate-tiles", type=int, default=300)
    parser.add_argument("--rate-fetchers", type=int, default=4)
    parser.add_argument("--seed", type=int, default=20261222)
    parser.add_argument("--skip", action="append", default=[],
                        choices=["pack", "download", "link", "list", "strace", "export", "rate",
                                 "interrupt", "status"])
    parser.add_argument("--export-tiles", type=int, default=100000)
    parser.add_argument("--export-rounds", type=int, default=3)
    parser.add_argument("--export-million", type=int, default=1000000,
                        help="tiles of the zoom whose export memory is reported")
    parser.add_argument("--keep", action="store_true", help="keep the scratch directory")
    args = parser.parse_args()

    build = os.path.abspath(args.build)
    work = os.path.abspath(args.work or os.path.join(build, "bench-work"))
    os.makedirs(work, exist_ok=True)
    tools = Tools(build, work)
    started = time.perf_counter()

    sizes = (args.tiles, 4 * args.tiles)
    pack = {}
    jobs = {}
    syscalls = None
    try:
        if "pack" not in args.skip:
            for tiles in sizes:
                print("packing: generating %d tiles ..." % tiles, flush=True)
                jobs[tiles] = PackJob(tools, work, tiles, args.seed)
                print("packing: %d rounds at N = %d ..." % (args.rounds, tiles), flush=True)
                pack[tiles] = summarize_pack(jobs[tiles], bench_pack(tools, jobs[tiles],
                                                                     args.rounds))
                if tiles == sizes[0] and "strace" not in args.skip and shutil.which("strace"):
                    print("packing: strace -c -f at N = %d ..." % tiles, flush=True)
                    syscalls = bench_syscalls(tools, jobs[tiles])
                remove(jobs[tiles].directory)
        download = None
        if "download" not in args.skip:
            print("download: %d rounds of %d tiles ..." % (args.download_rounds,
                                                           args.download_tiles), flush=True)
            download = bench_download(tools, work, args.download_tiles, args.download_rounds,
                                      args.seed)
        links = []
        more_fetchers = False
        if "link" not in args.skip:
            more_fetchers = (args.more_fetchers == "yes" or
                             (args.more_fetchers == "auto" and fetchers_supported(tools, work)))
            for milliseconds in (int(d) for d in args.link_delays.split(",")):
                print("download over a link: %d ms, %d rounds of %d tiles ..." % (
                    milliseconds, args.link_rounds, args.link_tiles), flush=True)
                links.append((milliseconds / 1000.0, bench_link(
                    tools, work, args.link_tiles, args.link_rounds, args.seed,
                    milliseconds / 1000.0, more_fetchers)))
        listing = None
        if "list" not in args.skip:
            print("list writing: %d rounds of %d tiles ..." % (args.list_rounds, args.list_tiles),
                  flush=True)
            listing = bench_list_writing(tools, work, args.list_tiles, args.list_rounds, args.seed)
        exported = None
        if "export" not in args.skip:
            print("export: %d rounds of %d tiles ..." % (args.export_rounds, args.export_tiles),
                  flush=True)
            exported = export_bench.bench_export(tools, run_measured, remove, median, work,
                                                 args.export_tiles, args.export_rounds,
                                                 args.seed, args.export_million)
        rated = None
        if "rate" not in args.skip:
            print("rate: requests_per_second=%s over %d fetchers, %d tiles ..." % (
                args.rate, args.rate_fetchers, args.rate_tiles), flush=True)
            rated = bench_rate(tools, work, args.seed, args.rate, args.rate_tiles,
                               args.rate_fetchers)
        interrupt_seconds = None
        if "interrupt" not in args.skip:
            interrupt_seconds = bench_interrupt(tools, work, args.seed)
    finally:
        if not args.keep:
            remove(work)

    summary = []
    missed = []
    print()
    if pack:
        print("Packing (median of %d rounds, warm cache; MB = 10^6 bytes)" % args.rounds)
        print("%-8s %-8s %9s %9s %9s %11s %10s %9s %10s %13s %12s" %
              ("N", "tool", "wall s", "CPU s", "MB/s", "tiles/s", "peak RSS", "pack/tar",
               "pack/floor", "pack/buffered", "pack/durable"))
        for tiles in sizes:
            for tool in PACK_TOOLS:
                row = pack[tiles][tool]
                print("%-8d %-8s %9.3f %9.3f %9.0f %11.0f %7.1f MB %9s %10s %13s %12s" % (
                    tiles, tool, row["wall"], row["cpu"], row["mbs"], row["tps"],
                    row["peak"] / 1e6,
                    "%.3f" % row["vs_tar"] if tool == "pack" else "",
                    "%.3f" % row["vs_floor"] if tool == "pack" else "",
                    "%.3f" % row["vs_buffered"] if tool == "pack" else "",
                    "%.3f" % row["vs_durable"] if tool == "pack" else ""))
            info = jobs[tiles].info
            print("%-8s stored %d, missing %d, %s of tiles, largest %d bytes" % (
                "", info["stored"], info["missing"], fmt_mb(info["bytes"]), info["largest"]))
        for tiles in sizes:
            row = pack[tiles]["pack"]
            print("N = %d, ratios over the rounds: pack/tar %.3f to %.3f, pack/floor %.3f to %.3f,"
                  " pack/buffered %.3f to %.3f, pack/durable %.3f to %.3f"
                  % ((tiles,) + row["range_tar"] + row["range_floor"] + row["range_buffered"]
                     + row["range_durable"]))
        small, large = pack[sizes[0]]["pack"], pack[sizes[1]]["pack"]
        scaling = large["wall"] / small["wall"]
        memory = large["peak"] / small["peak"]
        largest = max(jobs[t].info["largest"] for t in sizes)
        peak_limit = 16 * MIB + largest
        peak = max(small["peak"], large["peak"])
        print("scaling: time(4N)/time(N) %.3f, peak memory(4N)/peak memory(N) %.3f, "
              "peak %.1f MB (limit 16 MiB + largest tile = %.1f MB)" %
              (scaling, memory, peak / 1e6, peak_limit / 1e6))
        checks = [
            ("pack/tar", max(pack[t]["pack"]["vs_tar"] for t in sizes), 1.0),
            ("pack/floor", max(pack[t]["pack"]["vs_floor"] for t in sizes), 1.1),
            ("pack/buffered", max(pack[t]["pack"]["vs_buffered"] for t in sizes), 1.0),
            ("time(4N)/time(N)", scaling, 4.4),
            ("mem(4N)/mem(N)", memory, 1.2),
        ]
        for name, value, limit in checks:
            summary.append("%s %.2f (<= %.1f %s)" % (name, value, limit, verdict(value, limit)))
            if value > limit:
                missed.append(name)
        summary.append("pack/durable %.2f" % max(pack[t]["pack"]["vs_durable"] for t in sizes))
        summary.append("peak %.1f MB (%s)" % (peak / 1e6, verdict(peak, peak_limit)))
        if peak > peak_limit:
            missed.append("peak memory")
        print()
    if syscalls:
        tiles = sizes[0]
        print("System calls per tile (strace -c -f, N = %d)" % tiles)
        names = sorted(set(syscalls["pack"]) | set(syscalls["floor"]) - {"total"},
                       key=lambda n: -syscalls["pack"].get(n, 0))
        shown = [n for n in names if n != "total" and
                 (syscalls["pack"].get(n, 0) + syscalls["floor"].get(n, 0)) >= tiles / 100]
        columns = ("pack", "floor", "buffered", "durable", "tar")
        print("%-16s" % "syscall" + "".join(" %9s" % tool for tool in columns))
        for name in shown + ["total"]:
            print("%-16s" % name + "".join(" %9.2f" % (syscalls[tool].get(name, 0) / tiles)
                                           for tool in columns))
        summary.append("syscalls/tile pack %.1f floor %.1f buffered %.1f" % (
            syscalls["pack"].get("total", 0) / tiles, syscalls["floor"].get("total", 0) / tiles,
            syscalls["buffered"].get("total", 0) / tiles))
        print()
    if download:
        tessera_runs, wget_runs = download
        ratios = [t.wall / w.wall for t, w in zip(tessera_runs, wget_runs)]
        ratio = median(ratios)
        print("Download (%d tiles of 15 KB from tests/util/tile_server.py, median of %d rounds)" %
              (args.download_tiles, len(tessera_runs)))
        print("%-14s %9s %9s %10s" % ("", "wall s", "CPU s", "tiles/s"))
        for label, runs in (("tessera -d", tessera_runs), ("wget by hand", wget_runs)):
            wall = median([r.wall for r in runs])
            print("%-14s %9.3f %9.3f %10.0f" % (label, wall, median([r.cpu for r in runs]),
                                                args.download_tiles / wall))
        print("overhead tessera -d / wget: %.3f (rounds %.3f to %.3f)" % (ratio, min(ratios),
                                                                         max(ratios)))
        summary.append("download %.3f (<= 1.05 %s)" % (ratio, verdict(ratio, 1.05)))
        if ratio > 1.05:
            missed.append("download overhead")
        print()
    for delay, results in links:
        report_link(delay, args.link_tiles, results, more_fetchers, summary, missed)
    if listing:
        wall = median([r.wall for r in listing])
        listed = median([r.listed for r in listing])
        rate = args.list_tiles / listed
        print("List writing (%d tiles, stand-in wget): the list complete after %.3f s, "
              "%.0f URLs/s (goal >= 5 million/s: %s); the whole run %.3f s wall, %.3f s CPU "
              "(with the count of the tiles that did not come: all of them), peak RSS %.1f MB" % (
                  args.list_tiles, listed, rate, "met" if rate >= 5e6 else "missed", wall,
                  median([r.cpu for r in listing]), max(r.peak for r in listing) / 1e6))
        summary.append("list %.0f URLs/s (>= 5000000 %s)" % (rate, "ok" if rate >= 5e6
                                                               else "MISSED"))
        if rate < 5e6:
            missed.append("list writing")
        print()
    if exported:
        lines, items, export_missed = exported
        print("\n".join(lines))
        print()
        summary.extend(items)
        missed.extend(export_missed)
    if rated:
        achieved, own, span, run = rated
        wanted = float(args.rate)
        off = abs(achieved - wanted) / wanted
        print("Rate (requests_per_second=%s over %d fetchers, %d tiles, server without delay): "
              "%.3f requests/s over %.1f s, %.1f%% from the setting (goal within 10%%: %s); "
              "the fetchers' own rates summed %.3f/s; CPU %.3f s" % (
                  args.rate, args.rate_fetchers, args.rate_tiles, achieved, span, 100 * off,
                  "met" if off <= 0.10 else "missed", own, run.cpu))
        summary.append("rate %.3f of %s/s (within 10%% %s)" % (
            achieved, args.rate, "ok" if off <= 0.10 else "MISSED"))
        if off > 0.10:
            missed.append("rate")
        print()
    if interrupt_seconds is not None:
        summary.append("SIGINT to the end of a 10-million-URL run %.3f s (<= 1 %s)" % (
            interrupt_seconds, verdict(interrupt_seconds, 1.0)))
        if interrupt_seconds > 1.0:
            missed.append("interrupt")
    if "status" not in args.skip:
        summary.append(bench_status(tools))
    print("Bench took %.0f s." % (time.perf_counter() - started))
    print("SUMMARY: " + "; ".join(summary + [
        "all goals met" if not missed else "goals missed: " + ", ".join(missed)]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
