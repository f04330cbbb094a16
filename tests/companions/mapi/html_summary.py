#!/usr/bin/env python3
"""Prints a JSON summary of an HTML file as Python's html.parser reads it: every start tag with its
attributes (names lower case, values with character references decoded) and the visible text."""
import json
import sys
from html.parser import HTMLParser


class Summary(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.tags = []
        self.text = []
        self.raw = None

    def handle_starttag(self, tag, attrs):
        self.tags.append({"tag": tag, "attrs": [[name, value if value is not None else ""] for name, value in attrs]})
        if tag in ("script", "style"):
            self.raw = tag

    def handle_startendtag(self, tag, attrs):
        self.tags.append({"tag": tag, "attrs": [[name, value if value is not None else ""] for name, value in attrs]})

    def handle_endtag(self, tag):
        if tag == self.raw:
            self.raw = None

    def handle_data(self, data):
        if self.raw is None:
            self.text.append(data)


with open(sys.argv[1], encoding="utf-8") as f:
    parser = Summary()
    parser.feed(f.read())
    parser.close()
json.dump({"tags": parser.tags, "text": " ".join("".join(parser.text).split())}, sys.stdout)
