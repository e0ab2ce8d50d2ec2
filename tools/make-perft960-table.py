#!/usr/bin/env python3
"""Writes tests/data/perft-960.epd: Chess960 perft counts from Stockfish.

Usage: python3 tools/make-perft960-table.py FRC_openings.epd > tests/data/perft-960.epd

Stockfish (Debian's /usr/games/stockfish) is the independent counter: with
UCI_Chess960 on, "position fen F" and "go perft N" give the leaf counts, "go
perft 1" lists the legal moves (castling as king takes rook) and "d" gives the
FEN it reached. The table holds:
  - every start position of the input file, depth 1 to 3 (X-FEN, KQkq);
  - double Fischer Random set-ups (a different arrangement for each side),
    depth 1 to 4;
  - positions reached by random play from start positions in which castling
    moves are preferred, so that rights are lost one by one, kings and rooks
    have moved, and one side has castled while the other still may
    (Shredder-FEN, file letters, as Stockfish writes them), depth 1 to 4.
The random generator has a fixed seed, so the file is the same on every run.
"""
import random
import subprocess
import sys

from uci_engine import UciEngine

STOCKFISH = "/usr/games/stockfish"


class Engine(UciEngine):
    def __init__(self):
        super().__init__(STOCKFISH, [("UCI_Chess960", "true")])

    def perft(self, fen, depth, moves=()):
        self.position(fen, moves)
        self.send("go perft %d" % depth)
        lines = self.until("Nodes searched")
        divide = {}
        for line in lines:
            if ": " in line and not line.startswith("Nodes"):
                move, count = line.split(": ")
                divide[move] = int(count)
        return int(lines[-1].split(": ")[1]), divide

    def position(self, fen, moves=()):
        text = "position fen " + fen
        if moves:
            text += " moves " + " ".join(moves)
        self.send(text)

    def fen(self, fen, moves):
        self.position(fen, moves)
        self.send("d")
        for line in self.until("Checkers"):
            if line.startswith("Fen: "):
                return line[5:]
        raise RuntimeError("no Fen line")


def back_rank(rng):
    squares = [None] * 8
    squares[rng.choice([0, 2, 4, 6])] = "b"
    squares[rng.choice([1, 3, 5, 7])] = "b"
    free = [i for i in range(8) if squares[i] is None]
    squares[free.pop(rng.randrange(len(free)))] = "q"
    for _ in range(2):
        squares[free.pop(rng.randrange(len(free)))] = "n"
    squares[free[0]], squares[free[1]], squares[free[2]] = "r", "k", "r"
    return "".join(squares)


def main():
    starts = [line.split(";")[0].strip() for line in open(sys.argv[1]) if line.strip()]
    rng = random.Random(960)
    sf = Engine()
    out = sys.stdout
    for fen in starts:
        counts = [sf.perft(fen, d)[0] for d in (1, 2, 3)]
        out.write(fen + "".join(" ;D%d %d" % (d + 1, c) for d, c in enumerate(counts)) + "\n")
    for _ in range(40):
        white, black = back_rank(rng), back_rank(rng)
        fen = "%s/pppppppp/8/8/8/8/PPPPPPPP/%s w KQkq - 0 1" % (black, white.upper())
        counts = [sf.perft(fen, d)[0] for d in (1, 2, 3, 4)]
        out.write(fen + "".join(" ;D%d %d" % (d + 1, c) for d, c in enumerate(counts)) + "\n")
    seen = set()
    for game in range(160):
        fen = rng.choice(starts)
        moves = []
        for ply in range(rng.randint(6, 40)):
            _, divide = sf.perft(fen, 1, moves)
            if not divide:
                break
            board = sf.fen(fen, moves).split()[0]
            rows = board.split("/")

            def piece(square):
                rank = rows[8 - int(square[1])]
                files = ""
                for c in rank:
                    files += "." * int(c) if c.isdigit() else c
                return files["abcdefgh".index(square[0])]

            castles = [m for m in divide if piece(m[:2]) in "Kk" and piece(m[2:4]) in "Rr" and
                       piece(m[:2]).isupper() == piece(m[2:4]).isupper()]
            pieces_moves = [m for m in divide if piece(m[:2]) in "KkRr"]
            roll = rng.random()
            if castles and roll < 0.6:
                move = rng.choice(castles)
            elif pieces_moves and roll < 0.75:
                move = rng.choice(pieces_moves)
            else:
                move = rng.choice(sorted(divide))
            moves.append(move)
            if ply >= 4 and rng.random() < 0.2:
                position = sf.fen(fen, moves)
                if position in seen:
                    continue
                seen.add(position)
                counts = [sf.perft(position, d)[0] for d in (1, 2, 3, 4)]
                out.write(position + "".join(" ;D%d %d" % (d + 1, c)
                                             for d, c in enumerate(counts)) + "\n")
    sf.send("quit")


if __name__ == "__main__":
    main()
