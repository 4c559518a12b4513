"""The interpreter's lock is let go while the C++ judges: another Python thread runs through
the call (it ticks the whole time, with no gap as long as a quarter of the call; held, the
lock makes one of most of it); threads sharing one Partial count every row once."""

import threading
import time

import pytest

import velqa
from conftest import lot_paths
from test_partial import assert_same

REPEATS = 60  # copies of the small lot: calls of a good part of a second


@pytest.fixture(scope="module")
def items(lot):
    paths = [str(p) for _, p in lot_paths(lot)]
    files = [(p, open(p, "rb").read()) for p in paths if (lot / p).exists()]
    return [(i, p, data) for i, (p, data) in enumerate(files * REPEATS, start=1)]


def longest_gap_share(call):
    """The longest stretch of the call in which a second thread could not run, as a share of
    the call's time."""
    ticks, stop = [], threading.Event()

    def ticker():
        while not stop.is_set():
            ticks.append(time.perf_counter())

    thread = threading.Thread(target=ticker)
    thread.start()
    while not ticks:
        time.sleep(0.001)
    start = time.perf_counter()
    call()
    end = time.perf_counter()
    stop.set()
    thread.join()
    inside = [start] + [t for t in ticks if start < t < end] + [end]
    return max(b - a for a, b in zip(inside, inside[1:])) / (end - start)


@pytest.mark.parametrize("name, call", [
    ("frame on 4 threads", lambda items: velqa.frame([p for _, p, _ in items], jobs=4)),
    ("csv_rows", lambda items: velqa.csv_rows(items)),
    ("lot_rows", lambda items: velqa.lot_rows(items, partial=velqa.Partial())),
    ("Partial.add_rows", lambda items: velqa.Partial().add_rows(items)),
])
def test_lock_let_go_while_judging(items, name, call):
    call(items[:10])  # what the first call imports (pandas, json) runs Python, and is not timed
    assert longest_gap_share(lambda: call(items)) < 0.25, name


def test_threads_sharing_a_partial_count_every_row(items):
    alone = velqa.Partial()
    alone.add_rows(items)
    shared = velqa.Partial()
    parts = [items[k::4] for k in range(4)]
    threads = [threading.Thread(target=shared.add_rows, args=(part,)) for part in parts]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert shared.dumps == alone.dumps == len(items)
    # Which row of a repeated ID comes first, and which rows a list names first, follow the
    # order the calls took turns in; every count does not.
    got, want = shared.statistics(), alone.statistics()
    for stats in (got, want):
        stats["repeated_module_ids"] = {k: v for k, v in stats["repeated_module_ids"].items()
                                        if k != "listed"}
        stats["not_judged_listed"] = len(stats["not_judged_listed"])
    assert_same(got, want)
    with pytest.raises(velqa.Error, match="into itself"):
        shared.merge(shared)
