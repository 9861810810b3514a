#!/usr/bin/env python3
"""The contact conversion's vCards beside python3-vobject, an independent reader and writer.

Usage:
  check_vcard_vobject.py read FILE...   prints, for each file, what vobject reads of its N, ADR, TEL,
                                        EMAIL, NOTE and PHOTO properties: a line "== FILE", then one
                                        line per property, "NAME TYPES JSON" (TYPES "-" for none), in
                                        the card's order; a file vobject cannot parse fails the run.
  check_vcard_vobject.py write DIR      writes the cards vobject serialises into DIR, one NAME.vcf each.
  check_vcard_vobject.py bench FILE     parses every card of FILE and serialises each again, printing
                                        "CARDS PARSE_SECONDS SERIALISE_SECONDS" for that work alone.
"""

import base64
import json
import os
import sys
import time

import vobject

SHOWN = ("N", "ADR", "TEL", "EMAIL", "NOTE", "PHOTO")


def value_of(line):
    name = line.name.upper()
    value = line.value
    if name == "N":
        return [value.family, value.given, value.additional, value.prefix, value.suffix]
    if name == "ADR":
        return [value.box, value.extended, value.street, value.city, value.region, value.code, value.country]
    if name == "PHOTO":
        return base64.b64encode(value).decode("ascii") if isinstance(value, bytes) else value
    return value


def read(paths):
    for path in paths:
        with open(path, encoding="utf-8", newline="") as handle:
            card = vobject.readOne(handle.read())
        print("== " + os.path.basename(path))
        for line in card.getChildren():
            if line.name.upper() not in SHOWN:
                continue
            types = line.params.get("TYPE")
            print(line.name.upper(), ",".join(types) if types else "-", json.dumps(value_of(line), ensure_ascii=False))


def typed(card, name, value, types):
    line = card.add(name)
    line.value = value
    if types:
        line.type_param = types
    return line


def write(directory):
    cards = {}

    card = vobject.vCard()
    typed(card, "fn", "John Doe", None)
    typed(card, "n", vobject.vcard.Name(family="Doe", given="John", additional="Q", prefix="Dr.", suffix="Jr."), None)
    typed(card, "tel", "+1 555 0100", ["WORK", "VOICE"])
    typed(card, "tel", "+1 555 0101", ["WORK"])
    typed(card, "tel", "+1 555 0102", ["WORK", "FAX"])
    typed(card, "tel", "+1 555 0103", ["CELL"])
    typed(card, "tel", "+1 555 0104", None)
    typed(card, "email", "john@example.com", ["INTERNET", "WORK"])
    typed(card, "email", "jd@home.example", ["INTERNET", "HOME"])
    typed(card, "email", "other@example.org", ["INTERNET"])
    typed(card, "adr", vobject.vcard.Address(street="Main St 1", city="Springfield", code="12345", country="USA"),
          ["HOME"])
    typed(card, "adr", vobject.vcard.Address(box="PO 7", street="Work Rd 2", city="Shelbyville", region="IL",
                                             code="54321", country="USA"), ["WORK"])
    typed(card, "org", ["Acme", "Sales"], None)
    typed(card, "title", "Engineer", None)
    typed(card, "note", "a;b,c\nd\\e", None)
    typed(card, "bday", "1990-05-17", None)
    typed(card, "uid", "vobject-1", None)
    typed(card, "url", "https://home.example/", ["HOME"])
    typed(card, "url", "https://other.example/", None)
    typed(card, "class", "PRIVATE", None)
    photo = typed(card, "photo", bytes(range(200)), ["JPEG"])
    photo.encoding_param = "b"
    cards["full"] = card

    card = vobject.vCard()
    typed(card, "fn", "Only Given", None)
    typed(card, "n", vobject.vcard.Name(given="Only"), None)
    typed(card, "nickname", "O", None)
    cards["given"] = card

    for name, card in cards.items():
        with open(os.path.join(directory, name + ".vcf"), "w", encoding="utf-8", newline="") as handle:
            handle.write(card.serialize())


def bench(path):
    with open(path, encoding="utf-8", newline="") as handle:
        text = handle.read()
    start = time.perf_counter()
    cards = list(vobject.readComponents(text))
    parsed = time.perf_counter()
    for card in cards:
        card.serialize(validate=False)  # the conversion writes no FN, which vobject would ask for
    print(len(cards), parsed - start, time.perf_counter() - parsed)


def main(argv):
    if len(argv) >= 3 and argv[1] == "read":
        read(argv[2:])
    elif len(argv) == 3 and argv[1] == "write":
        write(argv[2])
    elif len(argv) == 3 and argv[1] == "bench":
        bench(argv[2])
    else:
        sys.stderr.write(__doc__)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
