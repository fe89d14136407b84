#!/usr/bin/python3
# Compares the block requests of two ids in transfer_test_server's request log (GET /requests):
# block by block, the same header names and values (apart from "id" and the multipart boundary,
# which only need the same length), the same HTTP version and the same body length.
# Usage: compare_block_requests.py REQUESTS_JSON ID_A ID_B; exit status 1 on any difference.
import json
import sys

PREFIX = "multipart/form-data; boundary="


def blocks(log, block_id):
    found = [r for r in log if r["target"] == "/upload" and r["headers"].get("id") == block_id]
    return sorted(found, key=lambda r: int(r["headers"]["blockIndex"]))


def comparable(request):
    headers = {k.lower(): v for k, v in request["headers"].items() if k.lower() != "id"}
    kind = headers.get("content-type", "")
    if kind.startswith(PREFIX):
        headers["content-type"] = PREFIX + "<%d characters>" % (len(kind) - len(PREFIX))
    return headers, request.get("version"), request["bodyLength"]


def main():
    log = json.load(open(sys.argv[1]))
    a, b = blocks(log, sys.argv[2]), blocks(log, sys.argv[3])
    if not a or len(a) != len(b):
        print("block requests: %d against %d" % (len(a), len(b)))
        return 1
    differences = 0
    for index, (x, y) in enumerate(zip(a, b), 1):
        (hx, vx, lx), (hy, vy, ly) = comparable(x), comparable(y)
        for name in sorted(set(hx) | set(hy)):
            if hx.get(name) != hy.get(name):
                print("block %d, header %s: %r against %r" % (index, name, hx.get(name), hy.get(name)))
                differences += 1
        if (vx, lx) != (vy, ly):
            print("block %d: version %s, body %d against version %s, body %d" % (index, vx, lx, vy, ly))
            differences += 1
    if differences == 0:
        print("%d blocks each; same headers, version and body length" % len(a))
    return 1 if differences else 0


sys.exit(main())
