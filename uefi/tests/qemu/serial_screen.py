"""The firmware's text screen as it arrives on the serial console: an
80 x 25 grid of characters with their colours, rebuilt from the ANSI
sequences the firmware's terminal driver sends (cursor position, colours,
clear), and the plain text of everything received so far."""
import re

ROWS, COLUMNS = 25, 80
SEQUENCE = re.compile(rb"\x1b\[([0-9;?]*)([A-Za-z])")
# Highlighted menu entries of the setup browser: white on black.
HIGHLIGHT = (37, 40)


class Screen:
    def __init__(self):
        self.cells = [[(" ", (37, 40)) for _ in range(COLUMNS)] for _ in range(ROWS)]
        self.row = self.column = 0
        self.colour = (37, 40)
        self.stream = []  # text without the escape sequences, for markers
        self._pending = b""

    def feed(self, data):
        data = self._pending + data
        at = 0
        while at < len(data):
            escape = data.find(b"\x1b", at)
            if escape < 0:
                self._text(data[at:])
                at = len(data)
                break
            self._text(data[at:escape])
            match = SEQUENCE.match(data, escape)
            if match is None:
                if len(data) - escape < 16:  # a sequence cut between reads
                    break
                at = escape + 1
                continue
            self._sequence(match.group(1).decode(), match.group(2).decode())
            at = match.end()
        self._pending = data[at:]

    def _text(self, data):
        text = data.decode("latin-1")
        self.stream.append(text)
        for ch in text:
            if ch == "\r":
                self.column = 0
            elif ch == "\n":
                self._line_feed()
            elif ch == "\b":
                self.column = max(0, self.column - 1)
            elif ch >= " ":
                if self.column >= COLUMNS:
                    self.column = 0
                    self._line_feed()
                self.cells[self.row][self.column] = (ch, self.colour)
                self.column += 1

    def _line_feed(self):
        if self.row < ROWS - 1:
            self.row += 1
        else:
            self.cells = self.cells[1:] + [[(" ", self.colour) for _ in range(COLUMNS)]]

    def _sequence(self, arguments, command):
        numbers = [int(n) for n in arguments.split(";") if n.isdigit()]
        if command == "H":
            row, column = (numbers + [1, 1])[:2] if numbers else (1, 1)
            self.row, self.column = min(max(row, 1), ROWS) - 1, min(max(column, 1), COLUMNS) - 1
        elif command == "m":
            foreground, background = self.colour
            for n in numbers or [0]:
                if n == 0:
                    foreground, background = 37, 40
                elif 30 <= n <= 37:
                    foreground = n
                elif 40 <= n <= 47:
                    background = n
            self.colour = (foreground, background)
        elif command == "J" and (numbers or [0])[0] == 2:
            self.cells = [[(" ", self.colour) for _ in range(COLUMNS)] for _ in range(ROWS)]

    def text(self):
        """Everything received, without escape sequences."""
        return "".join(self.stream)

    def lines(self):
        return ["".join(ch for ch, _ in row).rstrip() for row in self.cells]

    def title(self):
        """The page title in the browser's title bar."""
        return self.lines()[1].strip(" \xb3")

    def highlight(self, first_row=2, last_row=20, last_column=56):
        """(row, text) of the highlighted menu entry in the browser's menu
        area (an entry's prompt, or its value when that is what the browser
        lights), else None: none lit, more than one row lit, or the text of
        the entry going on after the lit part, since the firmware has
        written only part of it so far."""
        lit = []
        for index in range(first_row, last_row + 1):
            row = self.cells[index][:last_column]
            columns = [c for c, (ch, colour) in enumerate(row) if colour == HIGHLIGHT and ch != " "]
            if columns:
                lit.append((index, row, columns[0], columns[-1]))
        if len(lit) != 1:
            return None
        index, row, start, end = lit[0]
        if any(colour != HIGHLIGHT for _, colour in row[start:end + 1]) or \
                "".join(ch for ch, _ in row[end + 1:]).strip():
            return None
        return index, "".join(ch for ch, _ in row[start:end + 1])

    def row_of(self, text, first_row=2, last_row=20, last_column=56):
        """Row of the menu area that shows text, or None."""
        for index in range(first_row, last_row + 1):
            if text in "".join(ch for ch, _ in self.cells[index][:last_column]):
                return index
        return None
