"""A lot on a dask.distributed cluster: the same rows, statistics and report as `velqa-otp lot`.

The paths are cut into chunks; each chunk is one task that judges its dumps on a worker (read
there, from storage every worker sees, or shipped from the client as bytes) and returns its CSV
lines and its partial statistics. The client writes the lines in input order as the chunks come
back, merges the partials, and writes the statistics and the report from the merged partial.

    from dask.distributed import Client
    import velqa.dask
    rows, statistics = velqa.dask.lot(paths, Client("tcp://scheduler:8786"),
                                      csv="lot42.csv", stats="lot42.json", html="lot42.html")
"""

import array
import collections
import itertools
import json
import os
import stat as stat_mode
import threading
import urllib.parse
import zlib

import dask
from distributed import as_completed

import velqa
from velqa import _velqa

__all__ = ["lot"]

# Dumps a task when the number of paths is not known beforehand: enough that the scheduler's
# cost per task (a few milliseconds) is lost in the judging.
DEFAULT_CHUNK = 2000
# Tasks for every worker thread when the paths are a list of known length: enough that the
# last tasks end close together (a worker holds the task it is given next queued behind the one
# it runs, so the threads end up to a task apart), but no task of fewer than MIN_CHUNK dumps.
TASKS_A_THREAD = 16
MIN_CHUNK = 1000
# Tasks out at once for every worker thread: enough that none waits for its next, few enough
# that the rows held back for their turn stay a bounded few chunks.
WINDOW_A_THREAD = 3
# The most a dump may be; a longer file is left to the lot's own reading, which says why not.
_MAX_DUMP_BYTES = 1 << 20
# Each task's CSV lines and partial travel compressed when a worker is on another host: the
# lines repeat themselves a lot. Between processes of one host (a LocalCluster's workers, on
# the loopback) compressing costs more time than the copy it saves.
_ZLIB_LEVEL = 1


def _judge_chunk(first, packed, sizes, contents, limits, grid, compress):
    """A task: the rows of one chunk of dumps, numbered from `first`. `packed`: their paths,
    NUL-separated (one object, which the scheduler does not walk item by item); `sizes`: for
    shipped bytes, each dump's length in `contents` (-1: read the path here), else None.
    Returns the CSV lines, the partial and the rows packed for the frame (each compressed if
    `compress`): every dump judged once for all three."""
    paths = packed.split(b"\0")
    if sizes is None:
        data = [None] * len(paths)
    else:
        data, at = [], 0
        for n in sizes:
            data.append(None if n < 0 else contents[at:at + n])
            at += max(n, 0)
    items = list(zip(range(first, first + len(paths)), paths, data))
    partial = velqa.Partial(limits=limits, grid=grid)
    lines, table = _velqa._lot_chunk(items, partial)
    parts = (lines, partial.to_bytes(), table)
    if compress:
        parts = tuple(zlib.compress(p, _ZLIB_LEVEL) for p in parts)
    return parts


def _ship(paths):
    """The dumps' bytes as the client reads them, one blob and each one's size; -1 for a file
    the client cannot read plainly (missing, not a regular file, too long), left to the
    worker's reading, which is the lot's and says why in the lot's words."""
    sizes, blobs = array.array("q"), []
    for path in paths:
        try:
            # Opened without waiting: a FIFO opened to be read waits for a writer.
            with open(os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_CLOEXEC), "rb",
                      buffering=0) as f:
                info = os.fstat(f.fileno())
                if stat_mode.S_ISREG(info.st_mode) and info.st_size <= _MAX_DUMP_BYTES:
                    blobs.append(f.read(_MAX_DUMP_BYTES + 1))
                    sizes.append(len(blobs[-1]))
                    continue
        except OSError:
            pass
        sizes.append(-1)
    return sizes, b"".join(blobs)


class _Outputs:
    """The run's output files, the tools' own: each written as it goes into a temporary beside
    its target, and all committed together (every one flushed to disk before the first is
    renamed into place) or none of them."""

    def __init__(self):
        self._files = []

    def open(self, target):
        self._files.append(_velqa._Output(os.fsencode(target)))
        return self._files[-1]

    def commit(self):
        _velqa._commit_outputs(*self._files)
        self._files = []

    def drop(self):
        for f in self._files:
            f.discard()
        self._files = []


class _Background:
    """A call run on a thread of its own. join() waits for it to end, even through an
    interrupt (which it raises then), and raises what the call raised."""

    def __init__(self, call):
        self._failure = None
        self._thread = threading.Thread(target=self._run, args=(call,))
        self._thread.start()

    def _run(self, call):
        try:
            call()
        except BaseException as e:  # raised again in the caller's thread
            self._failure = e

    def join(self):
        interrupted = None
        while self._thread.is_alive():
            try:
                self._thread.join()
            except BaseException as e:  # the caller's clean-up must not race the call
                interrupted = e
        if interrupted is not None:
            raise interrupted
        if self._failure is not None:
            raise self._failure


def _no_code_of_ours():
    """The cluster records for each submission the code that made it, found by walking up the
    stack past the modules it is told to ignore: ours among them, so that it finds (and reads
    the source of) the caller's code, not this module's."""
    key = "distributed.diagnostics.computations.ignore-modules"
    return dask.config.set({key: list(dask.config.get(key, [])) + ["velqa"]})


def _check_outputs(outputs):
    seen = {}
    for option, path in outputs:
        if path is None:
            continue
        key = os.path.realpath(os.fspath(path))
        if key in seen:
            raise velqa.Error(f"lot: {os.fspath(path)}: names two outputs ({seen[key]} and "
                              f"{option}); give each its own file")
        seen[key] = option


def _on_loopback(address):
    """Whether a worker's address is on this host's loopback (or in this process)."""
    if address.startswith("inproc://"):
        return True
    host = urllib.parse.urlsplit(address).hostname or ""
    return host == "localhost" or host == "::1" or host.startswith("127.")


def _workers_remote(client):
    """Whether a task's results may cross a network: some worker is not on the loopback."""
    workers = client.scheduler_info().get("workers", {})
    return not workers or not all(_on_loopback(a) for a in workers)


def _threads(client):
    info = client.scheduler_info()
    return max(1, sum(w.get("nthreads", 1) for w in info.get("workers", {}).values()))


def _chunks(paths, chunk):
    """(first index, paths) of every chunk, numbered from 1 in input order: the paths as the
    file system spells them, NUL-separated. A chunk of text alone is encoded in one call, so
    that the interpreter is soon free for the cluster's messages."""
    paths, first = iter(paths), 1
    for batch in iter(lambda: list(itertools.islice(paths, chunk)), []):
        try:
            packed = os.fsencode("\0".join(batch))
        except TypeError:  # bytes or os.PathLike among them
            packed = b"\0".join(os.fsencode(p) for p in batch)
        if packed.count(b"\0") != len(batch) - 1:
            path = next(p for p in map(os.fsencode, batch) if b"\0" in p)
            raise velqa.Error(f"lot: {os.fsdecode(path)!r}: a path has no NUL byte")
        yield first, packed
        first += len(batch)


def lot(paths, client, limits=None, csv=None, stats=None, html=None, ship_bytes=False,
        grid=None, chunk=None):
    """Judges a lot on a dask.distributed cluster and returns (the rows as a DataFrame, the
    statistics as a dict): the same rows and statistics as `velqa-otp lot --files-from` over
    the same list, and the DataFrame as velqa.frame gives it.

    paths: the dumps (files, not directories) in input order; a row's `index` is its position,
    from 1. Any iterable: a list of known length is cut into TASKS_A_THREAD chunks for every
    worker thread (none of fewer than MIN_CHUNK dumps), any other iterable into chunks of
    DEFAULT_CHUNK, read as they are sent.
    client: a `dask.distributed.Client`. Its workers import `velqa` (the same version as the
    client's) and, unless `ship_bytes`, read the dumps by their paths: the paths must name the
    same files on every worker.
    limits: a dict with the limits file's keys, or the path of a limits file (read on the
    client). grid: the lens-shading grid, as velqa.Partial takes it.
    csv, stats, html: files to write, as `lot --csv`, `--stats` and `--html` write them. The
    CSV streams out as the chunks come back, in input order, into a temporary beside its
    target; every output is committed together at the end, or none of them.
    ship_bytes: the client reads every dump and sends its bytes with its task, for workers that
    cannot see the client's files.
    chunk: dumps a task, instead of the choice above.
    Raises velqa.Error as the lot does (bad limits, two outputs in one file, no dumps at all);
    a dump that cannot be used is its error row, and the run goes on.
    """
    _check_outputs((("--csv", csv), ("--stats", stats), ("--html", html)))
    if isinstance(limits, (str, os.PathLike)):
        # Refused in the lot's words, naming the file; the workers get the limits as a dict,
        # which needs no file of the client's.
        velqa.Partial(limits=os.fspath(limits), grid=grid)
        with open(limits, encoding="utf-8") as f:
            limits = json.load(f)
    total = velqa.Partial(limits=limits, grid=grid)
    threads = _threads(client)
    compress = _workers_remote(client)
    unpack = zlib.decompress if compress else bytes
    if chunk is None:
        chunk = (max(MIN_CHUNK, -(-len(paths) // (TASKS_A_THREAD * threads)))
                 if hasattr(paths, "__len__") else DEFAULT_CHUNK)
    if chunk < 1:
        raise velqa.Error(f"lot: chunk {chunk}: must be at least 1")
    header = velqa.csv_header()

    outputs = _Outputs()
    # The tasks out, in input order. Each result is fetched as soon as its task is done and held
    # in `arrived` until its turn, so that fetching overlaps judging and writing.
    pending = collections.deque()
    arrivals = as_completed(loop=client.loop, with_results=True)
    arrived = {}
    rows = _velqa._Frame()
    try:
        csv_file = outputs.open(csv) if csv is not None else None
        if csv_file:
            csv_file.write(header.encode())

        def collect():
            key = pending.popleft().key
            while key not in arrived:
                done, result = next(arrivals)
                arrived[done.key] = result
            result = arrived.pop(key)
            if isinstance(result, BaseException):  # a task cancelled from outside
                raise result
            lines, partial, table = result
            if csv_file:
                csv_file.write(unpack(lines))
            total.merge(velqa.Partial.from_bytes(unpack(partial)))
            rows.add(unpack(table))

        with _no_code_of_ours():
            for first, packed in _chunks(paths, chunk):
                sizes, contents = _ship(packed.split(b"\0")) if ship_bytes else (None, None)
                pending.append(client.submit(_judge_chunk, first, packed, sizes, contents,
                                             limits, grid, compress, pure=False))
                arrivals.add(pending[-1])
                while len(pending) >= WINDOW_A_THREAD * threads:
                    collect()
        while pending:
            collect()
        if total.dumps == 0:
            raise velqa.Error("lot: no dumps in the inputs")
        statistics = total.statistics()
        if stats is not None:
            outputs.open(stats).write(total.statistics_json().encode())
        if html is not None:
            outputs.open(html).write(total.html().encode())
        # The frame is made while the outputs go to disk, which needs no interpreter.
        committed = _Background(outputs.commit)
        try:
            frame = rows.frame()
        finally:
            committed.join()
    finally:
        # A run that failed leaves nothing running for it, and nothing of its outputs.
        client.cancel(list(pending))
        outputs.drop()
    return frame, statistics
