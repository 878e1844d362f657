#!/usr/bin/env python3
"""Local directory server for tests and trying the client by hand.

Answers the directory operations with flat XML documents:
  data_login.php    login_mail, login_pass (MD5 hex), time_zone
  data_create.php   login_name, login_mail, login_pass, time_zone
  data_update.php   login_mail, login_pass, inKonf, time_zone
  data_logout.php   login_mail, login_pass
  listeneintrag_save.php  teilnehmer_mail, anrufer_mail, datum, modus
  activate.php      mail, key (the link printed for a new account)
  buddylist_select.php    teilnehmer_mail
  data_select_xml.php     teilnehmer_mail, default_search
  buddylist_save.php      teilnehmer_mail, buddy_mail
  buddylist_delete.php    teilnehmer_mail, buddy_mail
Accounts come from --accounts (JSON list of objects with "email", "name",
"password" (plain, stored as MD5 hex), optional "state" ("active",
"inactive", "deleted", "elsewhere"), "moderator", "usl", "allowsip",
"callurl", "buddy" (object with email, name, firma, land), "firma", "land",
"online" (0 or 1), "konferenz" (units in a conference, tens locked, hundreds
idle) and "contacts" (list of e-mails; a contact who has not accepted yet is
an object {"email": ..., "pending": true})). A login name
without "@" is a directory account: its login carries the password as typed.

A new account is inactive until its activation link is opened (the link is
printed on standard error, as the mail a real directory sends would carry
it); with --activate-new it is active at once.

A path of the form /canned/<hex of a body>/<anything> answers with that
body as it stands, for replies the account logic never gives.

Every request is logged as one JSON line (path, operation and the decoded
query values) on standard output, after a first line "PORT <n>".
"""
import argparse
import hashlib
import hmac
import json
import secrets
import ssl
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qsl, urlencode, urlsplit
from xml.sax.saxutils import escape

LOCK = threading.Lock()
ACCOUNTS = {}
OPTIONS = {"activate_new": False, "base": ""}


def md5hex(text):
    return hashlib.md5(text.encode("utf-8")).hexdigest()


def element(name, value):
    return "<%s>%s</%s>" % (name, escape(str(value)), name)


def document(*parts):
    return '<?xml version="1.0" encoding="UTF-8"?><data>' + "".join(parts) + "</data>"


def error(code):
    return document(element("error", code))


def check(account, password):
    """Directory accounts (a login name without "@") are checked against the
    password as typed, the others against its MD5 hex."""
    if account is None:
        return False
    if "@" not in account["email"]:
        return account.get("plain") == password
    return account["password"] == password


def login(q):
    with LOCK:
        acc = ACCOUNTS.get(q.get("login_mail", ""))
        if not check(acc, q.get("login_pass")):
            return error(5)
        state = acc.get("state", "active")
        if state == "inactive":
            return error(10)
        if state == "deleted":
            return error(12)
        if state == "elsewhere":
            return error(14)
        parts = [element("name", acc.get("name", "")), element("email", acc["email"]),
                 element("moderator", acc.get("moderator", 1)),
                 element("usl", acc.get("usl", "127.0.0.1")),
                 element("allowsip", acc.get("allowsip", 0)),
                 element("callurl", acc.get("callurl", ""))]
        buddy = acc.get("buddy")
        if buddy:
            parts += [element("buddy_email", buddy.get("email", "")),
                      element("buddy_name", buddy.get("name", "")),
                      element("buddy_firma", buddy.get("firma", "")),
                      element("buddy_land", buddy.get("land", ""))]
        return document(*parts)


def create(q):
    with LOCK:
        mail = q.get("login_mail", "")
        if mail in ACCOUNTS:
            return error(15)
        acc = {"email": mail, "name": q.get("login_name", ""), "password": q.get("login_pass", ""),
               "state": "active" if OPTIONS["activate_new"] else "inactive"}
        if acc["state"] == "inactive":
            acc["activation"] = secrets.token_urlsafe(16)
            print("activation link for %s: %sactivate.php?%s" % (mail, OPTIONS["base"], urlencode(
                {"mail": mail, "key": acc["activation"]})), file=sys.stderr, flush=True)
        ACCOUNTS[mail] = acc
        return error(16)


def activate(q):
    with LOCK:
        acc = ACCOUNTS.get(q.get("mail", ""))
        token = acc.get("activation") if acc else None
        if not token or not hmac.compare_digest(token, q.get("key", "")):
            return error(5)
        acc["state"] = "active"
        del acc["activation"]
        return document(element("status", 1))


def update(q):
    with LOCK:
        acc = ACCOUNTS.get(q.get("login_mail", ""))
        if not check(acc, q.get("login_pass")):
            return error(5)
        if acc.get("state") == "deleted":
            return error(12)
        return document(element("status", 1))


def logout(q):
    return document(element("status", 0))


def call_list(q):
    return document(element("status", 1))


# Contact lists: flat <user> records under <daten>. The directory writes six
# letters of names as numeric references, which the XML text then carries.
HTML_CHARS = [("\u011E", "&#286;"), ("\u011F", "&#287;"), ("\u0130", "&#304;"),
              ("\u0131", "&#305;"), ("\u015E", "&#350;"), ("\u015F", "&#351;")]
SEARCH_LIMIT = 20


def html_chars(name):
    for letter, ref in HTML_CHARS:
        name = name.replace(letter, ref)
    return name


def user_record(acc, buddyflag=None):
    parts = [element("name", html_chars(acc.get("name", ""))), element("email", acc["email"]),
             element("firma", acc.get("firma", "")), element("land", acc.get("land", "")),
             element("online", acc.get("online", 0)), element("konferenz", acc.get("konferenz", 0))]
    if buddyflag is not None:
        parts.append(element("buddyflag", buddyflag))
    return "<user>" + "".join(parts) + "</user>"


def user_list(records):
    return '<?xml version="1.0" encoding="UTF-8"?><daten>' + "".join(records) + "</daten>"


def contact_flags(acc):
    """e-mail -> buddyflag (1 accepted, 0 pending) of the account's contacts."""
    flags = {}
    for c in acc.get("contacts", []):
        if isinstance(c, dict):
            flags[c["email"]] = 0 if c.get("pending") else 1
        else:
            flags[c] = 1
    return flags


def contact_select(q):
    with LOCK:
        acc = ACCOUNTS.get(q.get("teilnehmer_mail", ""))
        if acc is None:
            return user_list(["<user>" + element("error", 5) + "</user>"])
        records = []
        for mail, flag in contact_flags(acc).items():
            other = ACCOUNTS.get(mail, {"email": mail})
            records.append(user_record(other, flag))
        return user_list(records)


def contact_search(q):
    with LOCK:
        acc = ACCOUNTS.get(q.get("teilnehmer_mail", ""))
        if acc is None:
            return user_list(["<user>" + element("error", 5) + "</user>"])
        text = html_chars(q.get("default_search", "")).lower()
        flags = contact_flags(acc)
        found = [a for mail, a in sorted(ACCOUNTS.items()) if mail != acc["email"] and text
                 and (text in html_chars(a.get("name", "")).lower() or text in mail.lower())]
        if len(found) > SEARCH_LIMIT:
            return user_list(["<user>" + element("error", 9) + "</user>"])
        if not found:
            return user_list(["<user>" + element("error", 4) + "</user>"])
        return user_list([user_record(a, flags.get(a["email"])) for a in found])


def contact_change(q, add):
    with LOCK:
        acc = ACCOUNTS.get(q.get("teilnehmer_mail", ""))
        if acc is None:
            return error(5)
        mail = q.get("buddy_mail", "")
        contacts = [c for c in acc.get("contacts", [])
                    if (c["email"] if isinstance(c, dict) else c) != mail]
        if add:
            contacts.append({"email": mail, "pending": True})
        acc["contacts"] = contacts
        return document(element("status", 1))


OPERATIONS = {"data_login.php": login, "data_create.php": create, "data_update.php": update,
              "data_logout.php": logout, "listeneintrag_save.php": call_list, "activate.php": activate}
OPERATIONS.update({"buddylist_select.php": contact_select, "data_select_xml.php": contact_search,
                   "buddylist_save.php": lambda q: contact_change(q, True),
                   "buddylist_delete.php": lambda q: contact_change(q, False)})


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        pass

    def reply(self, status, body):
        data = body.encode("utf-8") if isinstance(body, str) else body
        self.send_response(status)
        self.send_header("Content-Type", "text/xml; charset=utf-8")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        try:
            self.wfile.write(data)
        except (BrokenPipeError, ConnectionResetError):
            pass  # the client gave up on the request (a list model replacing its query)

    def do_GET(self):
        parts = urlsplit(self.path)
        path = parts.path
        operation = path.rsplit("/", 1)[-1]
        query = dict(parse_qsl(parts.query, keep_blank_values=True))
        entry = {"path": path, "operation": operation, "query": query, "raw_query": parts.query,
                 "client_cert": bool(getattr(self.connection, "getpeercert", lambda: None)())}
        print(json.dumps(entry), flush=True)
        segments = path.split("/")
        if len(segments) > 3 and segments[1] == "canned":
            try:
                self.reply(200, bytes.fromhex(segments[2]))
            except ValueError:
                self.reply(400, "bad canned body")
            return
        handler = OPERATIONS.get(operation)
        if handler is None:
            self.reply(404, "<html><body>not found</body></html>")
            return
        self.reply(200, handler(query))


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--accounts", help="JSON file with the accounts")
    ap.add_argument("--tls-cert", help="server certificate (PEM): serve HTTPS")
    ap.add_argument("--tls-key", help="server private key (PEM)")
    ap.add_argument("--client-ca", help="require a client certificate issued by this CA (PEM)")
    ap.add_argument("--activate-new", action="store_true", help="new accounts are active at once")
    args = ap.parse_args()
    if args.accounts:
        with open(args.accounts, encoding="utf-8") as f:
            for acc in json.load(f):
                acc = dict(acc)
                acc["plain"] = acc.get("password", "")
                acc["password"] = md5hex(acc["plain"])
                ACCOUNTS[acc["email"]] = acc
    server = ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    if args.tls_cert:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(args.tls_cert, args.tls_key)
        if args.client_ca:
            ctx.verify_mode = ssl.CERT_REQUIRED
            ctx.load_verify_locations(args.client_ca)
        server.socket = ctx.wrap_socket(server.socket, server_side=True)
    OPTIONS["activate_new"] = args.activate_new
    OPTIONS["base"] = "%s://127.0.0.1:%d/" % ("https" if args.tls_cert else "http", server.server_address[1])
    print("PORT %d" % server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())
