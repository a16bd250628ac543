"""The export benchmarks of run_bench.py: tessera-inspect --export of a packed
google job of N distinct tiles (100,000 by default, sizes around 15 KB)

  MBTiles against bench_export_floor sqlite: the same blobs inserted into the
      same table in one transaction with one prepared statement (goal <= 1.2)
  PMTiles against bench_export_floor copy: the tile bytes copied once into one
      file (goal <= 1.5)

both sides reading the tiles from the job's package and leaving a flushed
file, with a warm page cache, in alternating order, the ratios taken pair by
pair within a round, then the median. Then the peak resident memory of both
exports of one zoom of 1,000,000 small distinct tiles."""

import os
import sqlite3


def exported_tiles(fmt, path):
    """The tiles an export holds: rows of the MBTiles tiles table, or the
    addressed tiles of the PMTiles header."""
    if fmt == "mbtiles":
        with sqlite3.connect("file:%s?mode=ro" % path, uri=True) as db:
            return db.execute("SELECT count(*) FROM tiles").fetchone()[0]
    with open(path, "rb") as pmtiles:
        return int.from_bytes(pmtiles.read(127)[72:80], "little")


def _export(tools, fmt, job, out):
    return [tools.inspect, "--export", fmt, out, job]


def bench_export(tools, run_measured, remove, median, work, tiles, rounds, seed, million):
    """Returns the lines of the report and the summary items with their verdicts."""
    job = os.path.join(work, "export-job")
    remove(job)
    import subprocess
    made = subprocess.run([tools.export_job, job, str(tiles), str(seed)], check=True,
                          capture_output=True, text=True).stdout.split()
    cells, data = int(made[0]), int(made[1])
    package = os.path.join(job, "m", "5.map")
    out = os.path.join(work, "export-out")
    pairs = {
        "mbtiles": (_export(tools, "mbtiles", job, out),
                    [tools.export_floor, "sqlite", package, out]),
        "pmtiles": (_export(tools, "pmtiles", job, out),
                    [tools.export_floor, "copy", package, out]),
    }
    results = {name: {"export": [], "floor": [], "ratio": []} for name in pairs}
    # One run of each first, to warm the cache; the export must hold every
    # tile (one judged no whole image would leave the export less to write).
    for name, (export, floor) in pairs.items():
        for argv in (export, floor):
            run_measured(tools, argv, work)
            if argv is export and exported_tiles(name, out) != cells:
                raise RuntimeError("the %s export holds %d tiles of %d" % (
                    name, exported_tiles(name, out), cells))
            remove(out)
    for round_number in range(rounds):
        for name, (export, floor) in pairs.items():
            order = (export, floor) if round_number % 2 == 0 else (floor, export)
            measured = {}
            for argv in order:
                measured[argv is export] = run_measured(tools, argv, work)
                remove(out)
            results[name]["export"].append(measured[True])
            results[name]["floor"].append(measured[False])
            results[name]["ratio"].append(measured[True].wall / measured[False].wall)
    remove(job)

    lines = ["Export (%d tiles, %.1f MB of tile data, median of %d rounds, warm cache)" % (
        cells, data / 1e6, rounds)]
    lines.append("%-8s %-7s %9s %9s %11s %10s %8s" % ("format", "tool", "wall s", "CPU s",
                                                       "tiles/s", "peak RSS", "ratio"))
    summary = []
    missed = []
    for name, limit in (("mbtiles", 1.2), ("pmtiles", 1.5)):
        row = results[name]
        ratio = median(row["ratio"])
        for tool in ("export", "floor"):
            runs = row[tool]
            wall = median([r.wall for r in runs])
            lines.append("%-8s %-7s %9.3f %9.3f %11.0f %7.1f MB %8s" % (
                name, tool, wall, median([r.cpu for r in runs]), cells / wall,
                max(r.peak for r in runs) / 1e6, "%.3f" % ratio if tool == "export" else ""))
        lines.append("%-8s ratios over the rounds %.3f to %.3f" % (
            "", min(row["ratio"]), max(row["ratio"])))
        ok = ratio <= limit
        summary.append("%s export/floor %.2f (<= %.1f %s)" % (name, ratio, limit,
                                                              "ok" if ok else "MISSED"))
        if not ok:
            missed.append(name + " export")

    # Memory for a zoom of a million tiles: small distinct tiles.
    subprocess.run([tools.export_job, job, str(million), str(seed), "100"], check=True,
                   capture_output=True)
    lines.append("Memory for one zoom of %d distinct tiles of about 100 bytes:" % million)
    for name in ("mbtiles", "pmtiles"):
        measured = run_measured(tools, _export(tools, name, job, out), work)
        remove(out)
        lines.append("    %s: peak RSS %.1f MB, %.3f s wall" % (name, measured.peak / 1e6,
                                                              measured.wall))
        summary.append("%s peak %.0f MB for %d tiles" % (name, measured.peak / 1e6, million))
    remove(job)
    return lines, summary, missed
