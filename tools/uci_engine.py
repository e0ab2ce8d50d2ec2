"""A UCI engine driven line by line through its standard input and output,
for the scripts of this folder that ask an engine (Kelvo, Stockfish) for
searches or move counts."""
import subprocess


class UciEngine:
    def __init__(self, command, options=()):
        self.p = subprocess.Popen([command], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  text=True, bufsize=1)
        self.name = command
        self.send("uci")
        self.until("uciok")
        for option in options:
            self.send("setoption name %s value %s" % option)
        if options:
            self.send("isready")
            self.until("readyok")

    def send(self, line):
        self.p.stdin.write(line + "\n")
        self.p.stdin.flush()

    def until(self, prefix):
        """The lines read up to and including the first that starts with prefix."""
        lines = []
        while True:
            line = self.p.stdout.readline()
            if not line:
                raise RuntimeError("%s ended" % self.name)
            line = line.rstrip("\n")
            lines.append(line)
            if line.startswith(prefix):
                return lines
