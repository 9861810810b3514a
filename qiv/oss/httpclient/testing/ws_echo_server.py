#!/usr/bin/env python3
"""Web socket test peer (python3-websockets): echoes every message with its type and answers a close
with the client's own status and reason. A request for /refuse gets a plain 200 instead of the
upgrade. Prints its port once it listens."""
import asyncio
import http

import websockets


async def echo(socket, path):
    try:
        async for message in socket:
            await socket.send(message)
    except websockets.ConnectionClosed:
        pass


async def refuse(path, headers):
    if path == "/refuse":
        return http.HTTPStatus.OK, [("Content-Type", "text/plain")], b"no sockets here\n"
    return None


async def main():
    async with websockets.serve(echo, "127.0.0.1", 0, process_request=refuse) as server:
        port = next(iter(server.sockets)).getsockname()[1]
        print(port, flush=True)
        await asyncio.Future()


asyncio.run(main())
