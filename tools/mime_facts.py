#!/usr/bin/env python3
"""Prints what python3's email package reads from a MIME file, one line "NAME=JSON" per fact: the subject, the
sender's and the recipients' names and addresses, the date, the plain-text body (line ends made LF,
blanks at its ends cut), whether an HTML alternative exists, the body's content type and the file
names of the attachments. The add-in's mail conversion tests compare the converter's output with
msgconvert's through it.

Usage: mime_facts.py FILE.eml
Ends with 0 after printing; 1 when the file is no message email can parse.
"""
import email
import email.policy
import email.utils
import json
import sys


def mailboxes(message, name):
    return [list(pair) for pair in email.utils.getaddresses(message.get_all(name, []))]


def main(path):
    with open(path, 'rb') as handle:
        message = email.message_from_binary_file(handle, policy=email.policy.default)
    if not message.keys():
        return 1
    body = message.get_body(preferencelist=('plain',))
    text = body.get_content() if body is not None else ''
    html = message.get_body(preferencelist=('html',))
    date = message['Date']
    facts = {
        'subject': str(message['Subject'] or ''),
        'from': mailboxes(message, 'From'),
        'to': mailboxes(message, 'To'),
        'cc': mailboxes(message, 'Cc'),
        'date': email.utils.parsedate_to_datetime(str(date)).isoformat() if date else '',
        'text': text.replace('\r\n', '\n').strip(),
        'html': html is not None,
        'type': message.get_content_type(),
        'attachments': [part.get_filename() for part in message.iter_attachments()],
        'sizes': [len(part.get_content()) if isinstance(part.get_content(), bytes) else -1
                  for part in message.iter_attachments()],
    }
    for name in sorted(facts):
        print(name + '=' + json.dumps(facts[name]))
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1]))
