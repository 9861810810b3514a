#!/usr/bin/env python3
"""The browser's side of the native-messaging host, for the tests: it starts the host with its standard
input and output on pipes (standard error into OUT.stderr), performs the steps of a script and writes
what came back.

    nmdriver.py HOST SCRIPT.json OUT.json

The script is a JSON list of steps, done in order:
  {"send": VALUE}         one message: VALUE's JSON (compact) behind its 4-byte little-endian length
  {"text": "TEXT"}        one message of the text as it stands (no JSON needed)
  {"length": N}           the 4 length bytes of N alone
  {"bytes": "HEX"}        raw bytes
  {"zeros": N}            a message of N bytes of "x" padding inside a JSON string (large requests)
  {"frames": N}           wait until N messages have come back in all
  {"waitfile": PATH}      wait until the file exists (the test's go-ahead)
  {"hold": true}          keep the input open and wait for the host to end by itself
At the end the input is closed (unless held) and the host waited for. OUT.json gets
{"frames": [text, ...], "exit": CODE, "trailing": BYTES}: the messages written by the host in order and
the count of bytes after the last whole one (0 when every byte belonged to a frame). It writes
"started PID" on its own standard output once the host runs, and "done" at the end.
"""
import json
import os
import struct
import subprocess
import sys
import threading
import time


def main():
    host, script_path, out_path = sys.argv[1:4]
    with open(script_path, encoding="utf-8") as f:
        steps = json.load(f)
    errors = open(out_path + ".stderr", "wb")
    process = subprocess.Popen([host], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=errors)
    print("started %d" % process.pid, flush=True)
    frames = []
    trailing = [0]
    arrived = threading.Condition()

    def read_frames():
        stream = process.stdout
        while True:
            head = stream.read(4)
            if len(head) < 4:
                trailing[0] = len(head)
                break
            (length,) = struct.unpack("<I", head)
            body = stream.read(length)
            if len(body) < length:
                trailing[0] = 4 + len(body)
                break
            with arrived:
                frames.append(body.decode("utf-8", "replace"))
                arrived.notify_all()
        with arrived:
            arrived.notify_all()

    reader = threading.Thread(target=read_frames, daemon=True)
    reader.start()
    held = False
    for step in steps:
        try:
            if "send" in step:
                body = json.dumps(step["send"], separators=(",", ":")).encode("utf-8")
                process.stdin.write(struct.pack("<I", len(body)) + body)
            elif "text" in step:
                body = step["text"].encode("utf-8")
                process.stdin.write(struct.pack("<I", len(body)) + body)
            elif "length" in step:
                process.stdin.write(struct.pack("<I", step["length"]))
            elif "bytes" in step:
                process.stdin.write(bytes.fromhex(step["bytes"]))
            elif "zeros" in step:
                head = b'{"method":"Large","callid":"large","type":"t.ea","pad":"'
                body = head + b"x" * (step["zeros"] - len(head) - 2) + b'"}'
                process.stdin.write(struct.pack("<I", len(body)) + body)
            elif "frames" in step:
                process.stdin.flush()
                with arrived:
                    while len(frames) < step["frames"] and reader.is_alive():
                        arrived.wait()
            elif "waitfile" in step:
                process.stdin.flush()
                while not os.path.exists(step["waitfile"]):
                    time.sleep(0.01)
            elif "hold" in step:
                held = True
            process.stdin.flush()
        except BrokenPipeError:
            break
    if held:
        code = process.wait()
        try:
            process.stdin.close()
        except BrokenPipeError:
            pass
    else:
        try:
            process.stdin.close()
        except BrokenPipeError:
            pass
        code = process.wait()
    reader.join()
    errors.close()
    with open(out_path, "w", encoding="utf-8") as f:
        json.dump({"frames": frames, "exit": code, "trailing": trailing[0]}, f)
    print("done", flush=True)


if __name__ == "__main__":
    main()
