#!/usr/bin/env python3
"""The local directory server: a new account logs in only after its
activation link was opened (or at once with --activate-new); a wrong key
activates nothing."""
import hashlib
import re
import subprocess
import sys
import urllib.request
from urllib.parse import urlencode

SCRIPT = sys.argv[1]


def start(*extra):
    p = subprocess.Popen([sys.executable, SCRIPT, "--port", "0", *extra], stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, text=True)
    port = int(p.stdout.readline().split()[1])
    return p, "http://127.0.0.1:%d/" % port


def get(base, op, **query):
    with urllib.request.urlopen(base + op + "?" + urlencode(query), timeout=10) as r:
        return r.read().decode()


def login(base, mail, pw):
    return get(base, "data_login.php", login_mail=mail, login_pass=pw, time_zone=1)


def main():
    pw = hashlib.md5(b"secret").hexdigest()
    failures = []
    p, base = start()
    try:
        assert "<error>16</error>" in get(base, "data_create.php", login_name="New", login_mail="new@example.org",
                                          login_pass=pw, time_zone=1)
        if "<error>10</error>" not in login(base, "new@example.org", pw):
            failures.append("a new account is active before its link was opened")
        link = re.search(r"activation link for new@example.org: (\S+)", p.stderr.readline())
        if not link:
            failures.append("no activation link printed")
        else:
            wrong = link.group(1).rsplit("key=", 1)[0] + "key=wrong"
            if "<error>5</error>" not in urllib.request.urlopen(wrong, timeout=10).read().decode():
                failures.append("a wrong key was taken")
            if "<error>10</error>" not in login(base, "new@example.org", pw):
                failures.append("a wrong key activated the account")
            urllib.request.urlopen(link.group(1), timeout=10).read()
            if "<name>New</name>" not in login(base, "new@example.org", pw):
                failures.append("the activated account does not log in")
    finally:
        p.kill()
    p, base = start("--activate-new")
    try:
        get(base, "data_create.php", login_name="Now", login_mail="now@example.org", login_pass=pw, time_zone=1)
        if "<name>Now</name>" not in login(base, "now@example.org", pw):
            failures.append("--activate-new leaves the account inactive")
    finally:
        p.kill()
    print("\n".join(failures) or "ok")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
