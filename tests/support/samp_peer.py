#!/usr/bin/python3
"""A SAMP hub (astropy's) with one receiving client, for the SAMP tests.

Starts the hub on loopback with its lock file at LOCK, registers a client that takes
table.load.votable, prints READY and waits. A received table is read with
astropy.io.votable; its rows, fields, UCDs and the warnings of the reading go to OUT as
JSON. Then the peer highlights row HIGHLIGHT of that table back to its sender, writes
"highlighted" to OUT.highlighted and keeps running until OUT.stop appears.
"""
import json
import os
import sys
import threading
import time
import warnings

from astropy.io.votable import parse
from astropy.samp import SAMPHubServer, SAMPIntegratedClient


def main():
    lock, out, highlight = sys.argv[1], sys.argv[2], int(sys.argv[3])
    hub = SAMPHubServer(addr="127.0.0.1", lockfile=lock, web_profile=False)
    hub.start(wait=False)
    client = SAMPIntegratedClient(name="samp-peer", addr="127.0.0.1")
    client.connect(hub=hub)
    received = threading.Event()
    got = {}

    def take(private_key, sender_id, msg_id, mtype, params, extra):
        got.update(sender=sender_id, params=params)
        if msg_id is not None:
            client.reply(msg_id, {"samp.status": "samp.ok", "samp.result": {}})
        received.set()

    client.bind_receive_notification("table.load.votable", lambda k, s, m, p, e: take(k, s, None, m, p, e))
    client.bind_receive_call("table.load.votable", take)
    print("READY", flush=True)

    def stop_asked():
        return os.path.exists(out + ".stop")

    while not received.wait(0.05):
        if stop_asked():
            hub.stop()
            return
    params = got["params"]
    url = params["url"]
    path = url[len("file://"):]
    from urllib.parse import unquote
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        table = parse(unquote(path), verify="warn").get_first_table()
    data = table.array
    report = {
        "table_id": params.get("table-id"),
        "name": params.get("name"),
        "url": url,
        "rows": len(data),
        "fields": [{"name": f.name, "ucd": f.ucd, "datatype": f.datatype,
                    "unit": str(f.unit) if f.unit is not None else ""} for f in table.fields],
        "warnings": [str(w.message) for w in caught],
        "numbers": [int(v) for v in data["MinorPlanetNumber"][:5]] if len(data) else [],
    }
    with open(out + ".tmp", "w") as f:
        json.dump(report, f)
    os.rename(out + ".tmp", out)
    client.notify(got["sender"], {"samp.mtype": "table.highlight.row",
                                  "samp.params": {"table-id": params.get("table-id"), "url": url,
                                                  "row": str(highlight)}})
    with open(out + ".highlighted", "w") as f:
        f.write("highlighted\n")
    while not stop_asked():
        time.sleep(0.05)
    client.disconnect()
    hub.stop()


if __name__ == "__main__":
    main()
