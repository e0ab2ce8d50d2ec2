#!/usr/bin/env python3
"""Chess960 games between Kelvo (UCI or XBoard) and a UCI opponent (glaurung).

Usage: python3 tools/chess960-match.py --kelvo PATH [--protocol uci|xboard]
           [--opponent /usr/games/glaurung] [--oracle /usr/games/stockfish]
           [--openings FILE] [--games N] [--first K] [--base MS] [--inc MS]
           [--opponent-base MS] [--opponent-inc MS] [--margin MS] [--pgn FILE]

Each start position of the openings file (one X-FEN a line) is played twice,
colours swapped. Every move of either engine is checked against the legal
moves that the oracle (Stockfish with UCI_Chess960, "go perft 1") lists for the
position, so the referee shares no code with Kelvo. The game ends on mate or
stalemate (the oracle has no move), the fifty-move rule, threefold
repetition, bare kings or a lone minor piece, or a 400-ply limit (adjudicated
a draw). A move that is not legal, an engine that dies or sends nothing, and a
clock that runs out (by more than --margin) are each a loss counted on their
own; an engine that died is started again for the next game. The opponent may
be given other times (glaurung's helper threads overrun short clocks). Castling is
reported per side and direction.

Exit status 0 when no game ended by an illegal move, a lost connection or a
forfeit on time of Kelvo's (the opponent's are counted and printed).
"""
import argparse
import collections
import os
import select
import subprocess
import sys
import time


class Process:
    def __init__(self, command):
        self.p = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL, text=True, bufsize=1)
        self.fd = self.p.stdout.fileno()
        self.buffer = ""

    def send(self, line):
        try:
            self.p.stdin.write(line + "\n")
            self.p.stdin.flush()
        except (BrokenPipeError, OSError):
            raise EngineLost()

    def read_line(self, deadline):
        while "\n" not in self.buffer:
            left = deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError()
            ready, _, _ = select.select([self.fd], [], [], left)
            if not ready:
                raise TimeoutError()
            chunk = os.read(self.fd, 65536)
            if not chunk:
                raise EngineLost()
            self.buffer += chunk.decode("utf-8", "replace")
        line, self.buffer = self.buffer.split("\n", 1)
        return line.rstrip("\r")

    def until(self, test, seconds):
        deadline = time.monotonic() + seconds
        lines = []
        while True:
            line = self.read_line(deadline)
            lines.append(line)
            if test(line):
                return lines

    def close(self):
        try:
            self.send("quit")
        except EngineLost:
            pass
        try:
            self.p.wait(timeout=5)
        except subprocess.TimeoutExpired:
            self.p.kill()
            self.p.wait()


class EngineLost(Exception):
    pass


class Oracle:
    """Legal moves (king takes rook for castling), FEN and check state."""

    def __init__(self, path):
        self.e = Process([path])
        self.e.send("uci")
        self.e.until(lambda l: l == "uciok", 10)
        self.e.send("setoption name UCI_Chess960 value true")
        self.e.send("isready")
        self.e.until(lambda l: l == "readyok", 10)

    def state(self, start, moves):
        self.e.send("position fen %s%s" % (start, " moves " + " ".join(moves) if moves else ""))
        self.e.send("go perft 1")
        lines = self.e.until(lambda l: l.startswith("Nodes searched"), 10)
        legal = [l.split(":")[0] for l in lines if ": " in l and not l.startswith("Nodes")]
        self.e.send("d")
        lines = self.e.until(lambda l: l.startswith("Checkers"), 10)
        fen = [l[5:] for l in lines if l.startswith("Fen: ")][0]
        checkers = [l for l in lines if l.startswith("Checkers")][0][len("Checkers:"):].strip()
        return legal, fen, bool(checkers)


def squares_of(fen):
    board = {}
    rows = fen.split()[0].split("/")
    for r, row in enumerate(rows):
        f = 0
        for c in row:
            if c.isdigit():
                f += int(c)
            else:
                board["abcdefgh"[f] + str(8 - r)] = c
                f += 1
    return board


def castle_kind(move, board):
    """'O-O' or 'O-O-O' when move is castling written as king takes rook."""
    king, rook = board.get(move[:2], ""), board.get(move[2:4], "")
    if king.lower() != "k" or rook.lower() != "r" or king.isupper() != rook.isupper():
        return None
    return "O-O" if move[2] > move[0] else "O-O-O"


class UciPlayer:
    def __init__(self, command, name, options=()):
        self.name = name
        self.e = Process(command)
        self.e.send("uci")
        self.e.until(lambda l: l == "uciok", 10)
        for option in options:
            self.e.send("setoption name %s value %s" % option)
        self.e.send("setoption name UCI_Chess960 value true")
        self.e.send("isready")
        self.e.until(lambda l: l == "readyok", 10)

    def new_game(self, start, base, inc):
        self.start = start
        self.e.send("ucinewgame")
        self.e.send("isready")
        self.e.until(lambda l: l == "readyok", 10)

    def move(self, moves, clock, board, legal):
        self.e.send("position fen %s%s" % (self.start, " moves " + " ".join(moves) if moves else ""))
        self.e.send("go wtime %d btime %d winc %d binc %d" % clock[:4])
        lines = self.e.until(lambda l: l.startswith("bestmove"), clock[4] / 1000.0 + 1.0)
        return lines[-1].split()[1]

    def close(self):
        self.e.close()


class XBoardPlayer:
    """Kelvo in force mode between its own moves: usermove for the other
    side's moves, time/otim and go for its own, castling as O-O/O-O-O."""

    def __init__(self, command, name):
        self.name = name
        self.e = Process(command)
        self.e.send("xboard")
        self.e.send("protover 2")
        lines = self.e.until(lambda l: "done=1" in l, 10)
        if not any('variants="normal,fischerandom"' in l for l in lines):
            raise RuntimeError("no fischerandom in the feature variants")

    def new_game(self, start, base, inc):
        self.sent = 0
        self.e.send("new")
        self.e.send("variant fischerandom")
        self.e.send("level 0 %d:%06.3f %.3f" % (base // 60000, base % 60000 / 1000.0, inc / 1000.0))
        self.e.send("easy")
        self.e.send("force")
        self.e.send("setboard " + start)
        self.e.send("ping 1")
        self.e.until(lambda l: l == "pong 1", 10)

    def to_xboard(self, move, board):
        kind = castle_kind(move, board)
        return kind if kind else move

    def move(self, moves, clock, board_before_each, legal):
        for i in range(self.sent, len(moves)):
            self.e.send("usermove " + self.to_xboard(moves[i], board_before_each[i]))
        self.sent = len(moves)
        white = len(moves) % 2 == 0 if self.white_first else len(moves) % 2 == 1
        own, other = (clock[0], clock[1]) if white else (clock[1], clock[0])
        self.e.send("time %d" % (own // 10))
        self.e.send("otim %d" % (other // 10))
        self.e.send("go")
        lines = self.e.until(lambda l: l.startswith("move "), clock[4] / 1000.0 + 1.0)
        self.e.send("force")
        text = lines[-1].split()[1]
        self.sent += 1
        board = board_before_each[-1]
        if text in ("O-O", "O-O-O"):
            for m in legal:
                if castle_kind(m, board) == text:
                    return m
            return text
        return text

    def close(self):
        self.e.close()


def insufficient(fen):
    pieces = [c for c in fen.split()[0] if c.isalpha() and c.lower() != "k"]
    return not pieces or (len(pieces) == 1 and pieces[0].lower() in "nb")


def play(white, black, start, oracle, times, margin):
    """times: {"w": (base, inc), "b": (base, inc)} in milliseconds."""
    for player, side in ((white, "w"), (black, "b")):
        loses = "0-1" if side == "w" else "1-0"
        try:
            player.new_game(start, *times[side])
        except TimeoutError:
            return loses, "%s forfeits on time (no answer before the game)" % player.name, [], []
        except EngineLost:
            return loses, "%s disconnects" % player.name, [], []
        player.white_first = start.split()[1] == "w"
    moves, boards = [], []
    clocks = {"w": times["w"][0], "b": times["b"][0]}
    seen = collections.Counter()
    castles = []
    while True:
        legal, fen, check = oracle.state(start, moves)
        side = fen.split()[1]
        key = " ".join(fen.split()[:4])
        seen[key] += 1
        if not legal:
            return ("0-1" if side == "w" else "1-0") if check else "1/2-1/2", \
                "checkmate" if check else "stalemate", moves, castles
        if seen[key] >= 3:
            return "1/2-1/2", "threefold repetition", moves, castles
        if int(fen.split()[4]) >= 100:
            return "1/2-1/2", "fifty-move rule", moves, castles
        if insufficient(fen):
            return "1/2-1/2", "insufficient material", moves, castles
        if len(moves) >= 400:
            return "1/2-1/2", "adjudicated after 400 plies", moves, castles
        board = squares_of(fen)
        boards.append(board)
        player = white if side == "w" else black
        clock = (clocks["w"], clocks["b"], times["w"][1], times["b"][1], clocks[side] + margin)
        started = time.monotonic()
        try:
            move = player.move(moves, clock, boards, legal)
        except TimeoutError:
            return ("0-1" if side == "w" else "1-0"), "%s forfeits on time" % player.name, \
                moves, castles
        except EngineLost:
            return ("0-1" if side == "w" else "1-0"), "%s disconnects" % player.name, \
                moves, castles
        used = int((time.monotonic() - started) * 1000)
        if used > clocks[side] + margin:
            return ("0-1" if side == "w" else "1-0"), "%s forfeits on time (%d ms used of %d)" % (
                player.name, used, clocks[side]), moves, castles
        clocks[side] = max(clocks[side] - used, 0)
        clocks[side] += times[side][1]
        if move not in legal:
            return ("0-1" if side == "w" else "1-0"), "%s plays illegal %s" % (player.name, move), \
                moves, castles
        kind = castle_kind(move, board)
        if kind:
            castles.append((player.name, side, kind))
        moves.append(move)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--kelvo", required=True)
    parser.add_argument("--kelvo-arg", action="append", default=[],
                        help="an argument for Kelvo's command line, repeatable "
                             "(--kelvo-arg=-profile --kelvo-arg=modern)")
    parser.add_argument("--protocol", default="uci", choices=["uci", "xboard"])
    parser.add_argument("--opponent", default="/usr/games/glaurung")
    parser.add_argument("--oracle", default="/usr/games/stockfish")
    parser.add_argument("--openings", required=True)
    parser.add_argument("--games", type=int, default=2)
    parser.add_argument("--first", type=int, default=0)
    parser.add_argument("--base", type=int, default=2000)
    parser.add_argument("--inc", type=int, default=20)
    parser.add_argument("--opponent-base", type=int, help="the opponent's base time (default --base)")
    parser.add_argument("--opponent-inc", type=int, help="the opponent's increment (default --inc)")
    parser.add_argument("--margin", type=int, default=50,
                        help="milliseconds a move may exceed the clock (transfer and start-up lag)")
    parser.add_argument("--pgn")
    args = parser.parse_args()

    starts = [l.split(";")[0].strip() for l in open(args.openings) if l.strip()]
    oracle = Oracle(args.oracle)
    if args.protocol == "uci":
        kelvo = UciPlayer([args.kelvo] + args.kelvo_arg, "Kelvo")
    else:
        kelvo = XBoardPlayer([args.kelvo] + args.kelvo_arg, "Kelvo")
    # Glaurung keeps its default threads: changing them through the option
    # makes it crash now and then (seen with 1 and 2). Its helper threads
    # overrun short clocks, which --opponent-base and --opponent-inc offset.
    def start_opponent():
        return UciPlayer([args.opponent], "Glaurung", [("Ponder", "false")])

    opponent = start_opponent()
    results = collections.Counter()
    endings = collections.Counter()
    castling = collections.Counter()
    bad = 0
    opponent_faults = 0
    pgn = open(args.pgn, "w") if args.pgn else None
    for game in range(args.games):
        start = starts[(args.first + game // 2) % len(starts)]
        kelvo_white = game % 2 == 0
        white, black = (kelvo, opponent) if kelvo_white else (opponent, kelvo)
        ours = (args.base, args.inc)
        theirs = (args.opponent_base or args.base,
                  args.inc if args.opponent_inc is None else args.opponent_inc)
        times = {"w": ours if kelvo_white else theirs, "b": theirs if kelvo_white else ours}
        result, why, moves, castles = play(white, black, start, oracle, times, args.margin)
        score = {"1-0": 1.0, "0-1": 0.0, "1/2-1/2": 0.5}[result]
        results["Kelvo " + ({1.0: "wins", 0.0: "losses", 0.5: "draws"}[
            score if kelvo_white else 1.0 - score])] += 1
        endings[why.split(" plays illegal")[0].split(" (")[0]] += 1
        for name, side, kind in castles:
            castling["%s %s %s" % (name, "White" if side == "w" else "Black", kind)] += 1
        if ("illegal" in why or "disconnects" in why or "forfeits" in why):
            if why.startswith("Kelvo"):
                bad += 1
            else:
                opponent_faults += 1
        print("game %d: %s - %s %s (%s), %d plies, castling: %s" % (
            game + 1, white.name, black.name, result, why, len(moves),
            ", ".join("%s %s" % (s, k) for _, s, k in castles) or "none"), flush=True)
        # An engine that died, overran its clock or played an illegal move is
        # started again for the next game (it may still be searching).
        faulty = why.split()[0] if ("illegal" in why or "disconnects" in why or
                                    "forfeits" in why) else None
        if faulty == "Glaurung" or opponent.e.p.poll() is not None:
            opponent.close()
            opponent = start_opponent()
        if faulty == "Kelvo" or kelvo.e.p.poll() is not None:
            kelvo.close()
            kelvo = (UciPlayer([args.kelvo] + args.kelvo_arg, "Kelvo") if args.protocol == "uci"
                     else XBoardPlayer([args.kelvo] + args.kelvo_arg, "Kelvo"))
        if pgn:
            pgn.flush()
            pgn.write('[White "%s"]\n[Black "%s"]\n[Result "%s"]\n[Variant "Chess960"]\n'
                      '[FEN "%s"]\n[SetUp "1"]\n[Termination "%s"]\n\n%s %s\n\n' % (
                          white.name, black.name, result, start, why, " ".join(moves), result))
    kelvo.close()
    opponent.close()
    oracle.e.close()
    print("results:", dict(results))
    print("endings:", dict(endings))
    print("castling:", dict(sorted(castling.items())))
    print("Kelvo's illegal moves, disconnects, forfeits:", bad)
    print("the opponent's illegal moves, disconnects, forfeits:", opponent_faults)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
