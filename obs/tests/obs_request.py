#!/usr/bin/python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Sends one request to OBS's WebSocket server on 127.0.0.1 (protocol 5,
no password) and prints its response data as JSON; exits 1 when OBS says
the request failed.

Usage: obs_request.py PORT REQUEST_TYPE [REQUEST_DATA_JSON]
"""
import json
import sys
import time

import websocket


def connect(port):
    # The server starts with OBS: wait for it.
    deadline = time.monotonic() + 60
    while True:
        try:
            return websocket.create_connection(f"ws://127.0.0.1:{port}", timeout=30)
        except OSError:
            if time.monotonic() > deadline:
                raise
            time.sleep(0.5)


def main():
    port, request_type = sys.argv[1], sys.argv[2]
    request_data = json.loads(sys.argv[3]) if len(sys.argv) > 3 else {}
    connection = connect(port)
    hello = json.loads(connection.recv())
    assert hello["op"] == 0, hello
    connection.send(json.dumps({"op": 1, "d": {"rpcVersion": 1, "eventSubscriptions": 0}}))
    identified = json.loads(connection.recv())
    assert identified["op"] == 2, identified
    connection.send(json.dumps({"op": 6, "d": {"requestType": request_type, "requestId": "1",
                                                "requestData": request_data}}))
    while True:
        message = json.loads(connection.recv())
        if message["op"] == 7 and message["d"]["requestId"] == "1":
            break
    connection.close()
    status = message["d"]["requestStatus"]
    if not status["result"]:
        print(f"{request_type}: {status.get('comment', status['code'])}", file=sys.stderr)
        return 1
    print(json.dumps(message["d"].get("responseData", {})))
    return 0


if __name__ == "__main__":
    sys.exit(main())
