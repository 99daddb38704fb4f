"""Calls from many Python threads at once give the bytes of one call alone."""
import sys
import threading

import numpy as np

import trellion
from conftest import make_image

LOOKS = [{"x_process_type": "Type%d" % (1 + i % 5), "dodge": 30 * i} for i in range(8)]


def test_eight_threads_at_once():
    images = [make_image(90 + i, 70, 3 + i % 2, np.uint8 if i % 2 else np.uint16, seed=i) for i in range(8)]
    expected = [trellion.apply(images[i], threads=1, **LOOKS[i]) for i in range(8)]
    results = [[] for _ in range(8)]
    errors = []
    start = threading.Barrier(8)

    def work(i):
        try:
            start.wait()
            for _ in range(5):
                results[i].append(trellion.apply(images[i], threads=3, **LOOKS[i]))
        except BaseException as e:  # noqa: B902 - reported below
            errors.append(e)

    threads = [threading.Thread(target=work, args=(i,)) for i in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not errors, errors
    for i in range(8):
        assert len(results[i]) == 5
        for r in results[i]:
            np.testing.assert_array_equal(r, expected[i])


def test_threads_sharing_one_out_array_of_tiles():
    """Tiles of one layer rendered by several threads into their parts of one array."""
    whole = make_image(64, 96, 4, np.uint16, seed=3)
    expected = trellion.apply(whole, vignetting_amount=255)
    out = np.zeros_like(whole)

    def tile(y):
        trellion.apply(whole[y:y + 16], out=out[y:y + 16], layer=(96, 64, 0, y), vignetting_amount=255)

    threads = [threading.Thread(target=tile, args=(y,)) for y in range(0, 64, 16)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    np.testing.assert_array_equal(out, expected)


def test_the_interpreter_s_lock_is_let_go_while_the_look_runs():
    """With the interpreter switching threads only when one lets go of its lock, the main thread
    wakes while the other is still inside apply() only if apply() let go."""
    image = make_image(1500, 1500, 3, np.uint16, seed=6)
    started = threading.Event()
    state = {"done": False}

    def work():
        started.set()
        trellion.apply(image, threads=1)
        state["done"] = True

    interval = sys.getswitchinterval()
    sys.setswitchinterval(1000)
    try:
        worker = threading.Thread(target=work)
        worker.start()
        started.wait()
        during = state["done"]
        worker.join()
    finally:
        sys.setswitchinterval(interval)
    assert state["done"] and not during
