#!/usr/bin/python3
"""A scripted browser for the Google sign-in tests, started through $BROWSER with one address.

It asks the authorization endpoint without following its redirect, then asks the loopback address
it was sent back to for the site icon and for the callback, each on its own connection, as a browser
does. The bodies of the two pages go, one per line, to the file named by DORVIK_BROWSER_LOG.
"""
import http.client
import os
import sys
import urllib.parse


def get(host, port, target):
    connection = http.client.HTTPConnection(host, port, timeout=10)
    connection.request("GET", target, headers={"User-Agent": "scripted-browser"})
    response = connection.getresponse()
    body = response.read()
    connection.close()
    return response, body


def main():
    address = urllib.parse.urlsplit(sys.argv[1])
    response, _ = get(address.hostname, address.port, address.path + "?" + address.query)
    back = urllib.parse.urlsplit(response.getheader("Location", ""))
    pages = []
    for target in ("/favicon.ico", "/?" + back.query):
        _, body = get(back.hostname, back.port, target)
        pages.append(body.decode("utf-8"))
    log = os.environ["DORVIK_BROWSER_LOG"]
    with open(log + ".tmp", "w", encoding="utf-8") as out:
        out.write("\n".join(pages) + "\n")
    os.replace(log + ".tmp", log)


if __name__ == "__main__":
    main()
