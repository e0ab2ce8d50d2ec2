#!/usr/bin/env python3
"""Syzygy conversion check: the engine plays endgame positions against the
tables' best defence, through the XBoard protocol, and must win every won one
before the fifty-move rule and never lose a drawn one.

The opponent is Debian's fathom prober (/usr/games/fathom): in every position
it plays the first move of fathom's line, which is the tables' choice: in a
lost position the move that puts off the next capture, pawn move or mate the
longest (largest DTZ), in a drawn one a move that keeps the draw, in a won one
the fastest win.

    python3 tools/syzygy-conversion.py [--engine BUILD/kelvo] [--tables DIR]
        [--seconds 1] [--jobs 4] [--without-tables BASE_KELVO]

--without-tables BASE_KELVO also plays every start position to a fixed depth
without -syzygy, with this engine and with BASE_KELVO (for example a build of
the code before the Syzygy support), and checks that both choose the same
move with the same node count. Exits non-zero when any game fails.
"""

import argparse
import concurrent.futures
import os
import re
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FATHOM = "/usr/games/fathom"

# (material, expected result for the engine, engine side, FEN)
POSITIONS = [
    # Won: the highest DTZ of 400 random positions of each material.
    ("KQvK", "win", "w", "K7/8/8/Q7/5k2/8/8/8 w - - 0 1"),
    ("KQvK", "win", "w", "K3Q3/8/8/8/8/5k2/8/8 w - - 0 1"),
    ("KQvK", "win", "w", "8/8/Q7/6k1/K7/8/8/8 w - - 0 1"),
    ("KRvK", "win", "w", "R7/8/4k3/8/8/8/8/K7 w - - 0 1"),
    ("KRvK", "win", "w", "8/8/7K/8/2k5/8/R7/8 w - - 0 1"),
    ("KRvK", "win", "w", "8/8/2k5/8/1R6/8/8/7K w - - 0 1"),
    ("KBNvK", "win", "w", "8/8/8/8/8/4k3/7B/2K3N1 w - - 0 1"),
    ("KBNvK", "win", "w", "8/3N4/8/8/8/8/2kB4/K7 w - - 0 1"),
    ("KBNvK", "win", "w", "8/8/K6k/5B1N/8/8/8/8 w - - 0 1"),
    ("KQvKR", "win", "w", "8/8/8/7Q/2k5/8/8/K4r2 w - - 0 1"),
    ("KQvKR", "win", "w", "8/K7/1Q6/6k1/r7/8/8/8 w - - 0 1"),
    ("KQvKR", "win", "w", "8/8/7r/4k3/8/7K/5Q2/8 w - - 0 1"),
    # Drawn: the engine must not lose.
    ("KRvKR", "draw", "w", "r7/8/8/8/2k5/7R/8/1K6 w - - 0 1"),
    ("KRvKR", "draw", "w", "8/4K3/k7/8/1R6/8/8/7r w - - 0 1"),
    ("KRvKR", "draw", "w", "4k3/7r/8/8/8/8/8/R3K3 w - - 0 1"),   # 5 of 15 moves lose
    ("KRvKR", "draw", "w", "8/3k4/8/8/8/8/r7/4K2R w - - 0 1"),   # Kd1 and Rh2 lose
    ("KPvK", "draw", "b", "k7/8/8/8/P6K/8/8/8 b - - 0 1"),
    ("KPvK", "draw", "b", "8/4k3/8/8/4K3/4P3/8/8 b - - 0 1"),    # only Ke6 holds
    ("KPvK", "draw", "b", "8/8/8/4k3/8/4K3/4P3/8 w - - 0 1"),
    ("KPvK", "draw", "b", "8/6K1/8/8/4k3/1P6/8/8 w - - 0 1"),
]

# A drawn game ends after this many plies (or a draw by rule).
DRAW_PLIES = 80


def fathom(tables, fen):
    """fathom's WDL (side to move), DTZ, whether the position is final, its
    result header and the tables' move (SAN), or None when terminal."""
    out = subprocess.run([FATHOM, "--path=" + tables, fen], capture_output=True, text=True).stdout
    wdl = re.search(r'\[WDL "(\w+)"\]', out)
    dtz = re.search(r'\[DTZ "(\d+)"\]', out)
    result = re.search(r'\[Result "([^"]+)"\]', out)
    lists = re.findall(r'\[(?:Winning|Drawing|Losing)Moves "([^"]*)"\]', out)
    final = len(lists) == 3 and not any(lists)
    move = None
    line = re.search(r"^\d+\.(?:\.\.)?\s+(\S+)", out, re.M)
    if line and not final:
        move = line.group(1).rstrip("+#")
    return {
        "wdl": wdl.group(1) if wdl else None,
        "dtz": int(dtz.group(1)) if dtz else None,
        "final": final,
        "result": result.group(1) if result else None,
        "move": move,
    }


class Engine:
    def __init__(self, binary, args):
        self.process = subprocess.Popen([binary] + args, stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                        text=True, bufsize=1)

    def send(self, line):
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()

    def wait_for(self, pattern, timeout=60):
        end = time.time() + timeout
        regex = re.compile(pattern)
        while time.time() < end:
            line = self.process.stdout.readline()
            if not line:
                raise RuntimeError("engine ended")
            m = regex.search(line)
            if m:
                return m
        raise RuntimeError("timeout waiting for " + pattern)

    def fen(self):
        self.send("fen")
        return self.wait_for(r"^(\S+/\S+ [wb] \S+ \S+ \d+ \d+)\s*$").group(1)

    def close(self):
        try:
            self.send("quit")
            self.process.wait(timeout=10)
        except Exception:
            self.process.kill()


def play(engine_binary, tables, seconds, position):
    material, expected, engine_side, start = position
    engine = Engine(engine_binary, ["-syzygy", tables])
    log = []
    try:
        engine.send("xboard")
        engine.send("protover 2")
        engine.wait_for(r"done=1")
        for line in ("easy", "new", "force", "setboard " + start, "st %d" % seconds):
            engine.send(line)
        fen = engine.fen()
        plies = 0
        seen = {}
        worst = 2  # the worst WDL the engine's side has been in
        while True:
            info = fathom(tables, fen)
            side = fen.split()[1]
            halfmoves = int(fen.split()[4])
            if info["wdl"] is not None and not info["final"]:
                value = {"Win": 2, "CursedWin": 1, "Draw": 0, "BlessedLoss": -1, "Loss": -2}[info["wdl"]]
                worst = min(worst, value if side == engine_side else -value)
            if info["final"]:
                mated = info["result"] != "1/2-1/2"
                outcome = ("engine mates" if side != engine_side else "engine is mated") if mated else "stalemate"
                break
            if halfmoves >= 100:
                outcome = "fifty-move rule"
                break
            if sum(c.isalpha() for c in fen.split()[0]) == 2:
                outcome = "bare kings"
                break
            # The position (placement, side, castling, en passant) a third time.
            key = " ".join(fen.split()[:4])
            seen[key] = seen.get(key, 0) + 1
            if seen[key] >= 3:
                outcome = "repetition"
                break
            if expected == "draw" and plies >= DRAW_PLIES:
                outcome = "held %d plies" % plies
                break
            if side == engine_side:
                # "go" makes it play the side to move; "force" keeps it from
                # thinking on after the opponent's reply.
                engine.send("go")
                move = engine.wait_for(r"^move (\S+)", timeout=seconds * 20 + 30).group(1)
                engine.send("force")
                log.append(move)
            else:
                if info["move"] is None:
                    outcome = "fathom has no move"
                    break
                engine.send("usermove " + info["move"])
                log.append(info["move"])
            plies += 1
            fen = engine.fen()
        if expected == "win":
            ok = outcome == "engine mates" and worst == 2
        else:
            ok = outcome != "engine is mated" and worst >= 0
        return ok, material, start, outcome, plies, worst, " ".join(log)
    except RuntimeError as error:
        return False, material, start, str(error), len(log), 0, " ".join(log)
    finally:
        engine.close()


def fixed_depth_choice(binary, fen, depth, args):
    engine = Engine(binary, args)
    try:
        engine.send("xboard")
        engine.send("protover 2")
        engine.wait_for(r"done=1")
        for line in ("easy", "new", "force", "setboard " + fen, "sd %d" % depth, "post", "go"):
            engine.send(line)
        lines = []
        while True:
            line = engine.process.stdout.readline()
            if not line:
                break
            lines.append(line.rstrip("\n"))
            if line.startswith("move "):
                break
        thinking = [l for l in lines if re.match(r"^\d+ -?\d+ \d+ \d+ ", l)]
        nodes = [l.split()[3] for l in thinking]
        return lines[-1] if lines else "", nodes
    finally:
        engine.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--engine", default=os.path.join(ROOT, "build", "x86-64", "kelvo"))
    parser.add_argument("--tables", default=os.path.join(ROOT, "tests", "data", "syzygy"))
    parser.add_argument("--seconds", type=int, default=1)
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("--without-tables", metavar="BASE_KELVO")
    parser.add_argument("--depth", type=int, default=9)
    options = parser.parse_args()
    if not os.access(FATHOM, os.X_OK):
        sys.exit("syzygy-conversion: %s missing (apt-get install fathom)" % FATHOM)
    for material, expected, _, fen in POSITIONS:
        wdl = fathom(options.tables, fen)["wdl"]
        want = "Win" if expected == "win" else "Draw"
        if wdl != want:
            sys.exit("syzygy-conversion: %s is %s, not %s" % (fen, wdl, want))

    failures = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=options.jobs) as pool:
        games = [pool.submit(play, options.engine, options.tables, options.seconds, p) for p in POSITIONS]
        for game in games:
            ok, material, start, outcome, plies, worst, moves = game.result()
            failures += not ok
            print("%s %-6s %-40s %-16s %3d plies  worst WDL %2d  %s" %
                  ("ok  " if ok else "FAIL", material, start, outcome, plies, worst, moves), flush=True)

    if options.without_tables:
        for _, _, _, fen in POSITIONS:
            here = fixed_depth_choice(options.engine, fen, options.depth, [])
            base = fixed_depth_choice(options.without_tables, fen, options.depth, [])
            same = here == base
            failures += not same
            print("%s without tables, depth %d: %-40s %s, nodes %s" %
                  ("same" if same else "DIFFERENT", options.depth, fen, here[0],
                   "/".join(here[1][-1:])), flush=True)
            if not same:
                print("     base: %s, nodes %s" % (base[0], "/".join(base[1])))

    print("%d passed, %d failed" % (len(POSITIONS) - failures if not options.without_tables
                                     else 2 * len(POSITIONS) - failures, failures))
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
