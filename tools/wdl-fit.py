#!/usr/bin/env python3
"""Fits the score-to-WDL model of UCI_ShowWDL on the engine's own games.

    python3 tools/wdl-fit.py BINARY [GAMES] [NODES] [JOBS]

Plays GAMES games (default 160) of the engine against itself over UCI, every
move a search of NODES nodes (default 20000), each game from the start
position after four random plies (chosen from "go perft 1"), JOBS games at a
time (default 4). A game ends at mate or stalemate, or is adjudicated: a win
once both sides' scores agree on 10 pawns or more for 4 plies, a draw once the
scores stay within 0.2 pawns for 20 plies after ply 80, or at ply 300.

Every searched position gives a pair (score for the side to move, result for
it). The model is the logistic pair

    win(s)  = 1 / (1 + exp((a - s) / b))
    loss(s) = 1 / (1 + exp((a + s) / b))
    draw(s) = 1 - win(s) - loss(s)

and the script prints the a and b of greatest likelihood (searched on a grid),
with the number of games and positions they came from.
"""
import math
import random
import subprocess
import sys

from uci_engine import UciEngine
from concurrent.futures import ThreadPoolExecutor


class Engine(UciEngine):
    def __init__(self, binary):
        super().__init__(binary)

    def legal_moves(self, moves):
        self.send("position startpos moves " + " ".join(moves) if moves else "position startpos")
        self.send("go perft 1")
        self.send("isready")
        lines = self.until("readyok")
        return [l.split(":")[0] for l in lines if ":" in l and not l.startswith("Nodes")]

    def search(self, moves, nodes):
        self.send("position startpos moves " + " ".join(moves) if moves else "position startpos")
        self.send("go nodes %d" % nodes)
        lines = self.until("bestmove")
        score = None
        for line in lines:
            words = line.split()
            if "score" in words:
                i = words.index("score")
                kind, value = words[i + 1], int(words[i + 2])
                score = value if kind == "cp" else (100000 if value > 0 else -100000)
        best = lines[-1].split()[1]
        return best, score

    def quit(self):
        self.send("quit")
        self.p.wait()


def play(binary, nodes, seed):
    rng = random.Random(seed)
    engine = Engine(binary)
    engine.send("ucinewgame")
    moves = []
    for _ in range(4):
        legal = engine.legal_moves(moves)
        if not legal:
            break
        moves.append(rng.choice(legal))
    scores = []  # (ply, score for the side to move)
    result = None  # for White: 1, 0.5, 0
    quiet = 0
    while result is None:
        best, score = engine.search(moves, nodes)
        ply = len(moves)
        white = ply % 2 == 0
        if best == "0000":
            # Mated (score mate 0) or stalemate (score cp 0).
            result = 0.5 if score == 0 else (0 if white else 1)
            break
        if score is not None:
            scores.append((ply, score))
        if len(scores) >= 4 and all(abs(s) >= 1000 for _, s in scores[-4:]):
            # Both sides agree when the signs alternate with the side to move.
            s = scores[-1][1] if white else -scores[-1][1]
            s2 = scores[-2][1] if not white else -scores[-2][1]
            if (s > 0) == (s2 > 0):
                result = 1 if s > 0 else 0
                break
        quiet = quiet + 1 if score is not None and abs(score) <= 20 else 0
        if (ply >= 80 and quiet >= 20) or ply >= 300:
            result = 0.5
            break
        moves.append(best)
    engine.quit()
    pairs = []
    for ply, score in scores:
        mine = result if ply % 2 == 0 else 1 - result
        pairs.append((score, mine))
    return pairs


def likelihood(pairs, a, b):
    total = 0.0
    for s, r in pairs:
        s = max(-3000, min(3000, s))
        win = 1 / (1 + math.exp((a - s) / b))
        loss = 1 / (1 + math.exp((a + s) / b))
        draw = max(1e-9, 1 - win - loss)
        p = win if r == 1 else loss if r == 0 else draw
        total += math.log(max(p, 1e-9))
    return total


def main():
    binary = sys.argv[1]
    games = int(sys.argv[2]) if len(sys.argv) > 2 else 160
    nodes = int(sys.argv[3]) if len(sys.argv) > 3 else 20000
    jobs = int(sys.argv[4]) if len(sys.argv) > 4 else 4
    with ThreadPoolExecutor(jobs) as pool:
        results = list(pool.map(lambda seed: play(binary, nodes, seed), range(games)))
    pairs = [p for game in results for p in game if abs(p[0]) < 10000]
    best = None
    for a in range(0, 601, 10):
        for b in range(20, 401, 10):
            value = likelihood(pairs, a, b)
            if best is None or value > best[0]:
                best = (value, a, b)
    _, a, b = best
    # Refine around the grid point.
    for da in range(-9, 10):
        for db in range(-9, 10):
            if b + db <= 0:
                continue
            value = likelihood(pairs, a + da, b + db)
            if value > best[0]:
                best = (value, a + da, b + db)
    print("games %d, positions %d, nodes per move %d" % (games, len(pairs), nodes))
    print("white wins %d, draws %d, black wins %d" % (
        sum(1 for g in results if g and g[0][1] == 1),
        sum(1 for g in results if g and g[0][1] == 0.5),
        sum(1 for g in results if g and g[0][1] == 0)))
    print("a = %d, b = %d (log-likelihood %.1f)" % (best[1], best[2], best[0]))


if __name__ == "__main__":
    main()
