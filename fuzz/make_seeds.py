"""Writes the seed corpus of the sort fuzzer into fuzz/corpus/.

Each seed is one header byte (the element width: 0 -> 1 byte, 1 -> 2 bytes,
2 -> 4 bytes, 3 -> 8 bytes) and then the elements, little-endian.  The seeds
are the small cases of the unit tests plus a few larger shapes.
"""

import pathlib
import random
import struct

CORPUS = pathlib.Path(__file__).resolve().parent / "corpus"
LOWEST, HIGHEST = -(2 ** 63), 2 ** 63 - 1
FORMAT = {1: "b", 2: "h", 4: "i", 8: "q"}
HEADER = {1: 0, 2: 1, 4: 2, 8: 3}


def seed(width, elements):
    return bytes([HEADER[width]]) + b"".join(
        struct.pack("<" + FORMAT[width], x) for x in elements)


def main():
    rng = random.Random(5)
    seeds = {
        "empty": b"",
        "no_elements": bytes([0]),
        "one": seed(1, [7]),
        "two_descending": seed(1, [2, 1]),
        "three": seed(1, [3, 1, 2]),
        "six": seed(1, [5, 3, 8, 1, 9, 2]),
        "inner_swap": seed(1, [1, 3, 2, 4]),
        "equal_block": seed(1, [4, 4, 1, 4, 9, 4]),
        "quick_test_rejects": seed(1, [1, 4, 2]),
        "descent_at_the_end": seed(1, [1, 2, 3, 5, 4]),
        "several_descents": seed(1, [1, 9, 2, 3, 9, 9]),
        "ordered_with_repeats": seed(1, [1, 1, 2, 2, 2, 3, 5, 8]),
        "all_equal": seed(1, [4] * 40),
        # -128 and 127 of a one-byte element stand for the extremes.
        "narrow_extremes": seed(1, [-5, 3, -128, 127, 0]),
        "extremes": seed(8, [-5, 3, LOWEST, HIGHEST, 0]),
        "descending_200": seed(2, list(range(200, 0, -1))),
        "few_values_2000": seed(1, [rng.randint(-3, 3) for _ in range(2000)]),
        "wide_512": seed(8, [rng.randint(LOWEST, HIGHEST) for _ in range(512)]),
        "four_byte_300": seed(4, [rng.randint(1, 300) for _ in range(300)]),
    }
    CORPUS.mkdir(exist_ok=True)
    for name, data in seeds.items():
        (CORPUS / name).write_bytes(data)


if __name__ == "__main__":
    main()
