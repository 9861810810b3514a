"""The workspace store's requests of the desktop client's sync engine answered from a WebDAV collection
(tools/qrn_loopback_server.py --dav URL --store): children listings with paging, an object's entry,
create, rename, move, delete and setoffline, and the paths of the content requests ("qrndav/DAV?OBJ=").

Nothing is cached but the object ids: every answer is read from the collection when it is asked for,
so that what another WebDAV client changed there is what the next listing shows. An object's id is
given the first time the adapter sees its path ("F<n>" a folder, "D<n>" a document; the root is the
root id) and follows the object through the renames and moves the adapter makes itself; a rename or
move made by another client is seen as the old object gone and a new one there.
"""
import base64
import calendar
import email.utils
import json
import re
import threading
import time
import urllib.parse
import xml.etree.ElementTree as ET

ATOM = "http://www.w3.org/2005/Atom"
CMIS = "http://docs.oasis-open.org/ns/cmis/core/200908/"
CMISRA = "http://docs.oasis-open.org/ns/cmis/restatom/200908/"
FEED_HEAD = '<?xml version="1.0" encoding="utf-8"?><feed xmlns="%s" xmlns:cmisra="%s" xmlns:cmis="%s">' % (
    ATOM, CMISRA, CMIS)
ENTRY_HEAD = '<entry xmlns="%s" xmlns:cmisra="%s" xmlns:cmis="%s">' % (ATOM, CMISRA, CMIS)
PROPFIND = (b'<?xml version="1.0" encoding="utf-8"?><D:propfind xmlns:D="DAV:"><D:prop><D:resourcetype/>'
            b'<D:getcontentlength/><D:getlastmodified/></D:prop></D:propfind>')
# A folder listing and a request body are read whole: bounds before the XML parser sees them.
MAX_BODY = 64 * 1024 * 1024
MAX_NAME = 255


def escape(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;").replace('"', "&quot;")


def iso_time(http_date):
    """An RFC 1123 date of the WebDAV server as the ISO text the client reads; now without one."""
    try:
        stamp = email.utils.parsedate_to_datetime(http_date).timestamp()
    except (TypeError, ValueError, IndexError):
        stamp = time.time()
    return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(stamp))


# A change time that the client reads as the object's removal.
GONE = "1900-01-01T00:00:00.000Z"


def iso_precise(stamp):
    """Seconds since the epoch as ISO text with milliseconds, which compares as the times do."""
    return time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime(stamp)) + ".%03dZ" % (int(stamp * 1000) % 1000)


def iso_seconds(text):
    """ISO text ("2026-12-30T01:50:57Z", with or without a fraction) as seconds since the epoch; 0
    when it is none."""
    found = re.match(r"(\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d):(\d\d)(\.\d+)?Z?$", text or "")
    if found is None:
        return 0.0
    whole = calendar.timegm(tuple(int(part) for part in found.groups()[:6]))
    return whole + (float(found.group(7)) if found.group(7) else 0.0)


def number(query, name, default):
    """A query argument that must be a count; None when it is not one."""
    text = query.get(name, [str(default)])[0]
    return int(text) if text.isdigit() and len(text) < 10 else None


def valid_name(name):
    return 0 < len(name) <= MAX_NAME and name not in (".", "..") and "/" not in name and "\0" not in name


class Item:
    def __init__(self, path, folder, length, modified):
        self.path, self.folder, self.length, self.modified = path, folder, length, modified

    @property
    def name(self):
        return self.path.rsplit("/", 1)[-1]


class Objects:
    """The ids of the collection's paths ("" the root, "a/b" below it, without slashes at the ends)."""

    def __init__(self, root_id):
        self.lock = threading.Lock()
        self.root_id = root_id
        self.by_id = {root_id: ""}
        self.by_path = {"": root_id}
        self.count = 0

    def id_of(self, path, folder):
        with self.lock:
            if path == "":
                return self.root_id
            known = self.by_path.get(path)
            if known is not None and known[0] == ("F" if folder else "D"):
                return known
            self.count += 1
            made = ("F%d" if folder else "D%d") % self.count
            if known is not None:
                # Another client put a folder where a document was, or the other way round.
                del self.by_id[known]
            self.by_id[made] = path
            self.by_path[path] = made
            return made

    def path_of(self, object_id):
        with self.lock:
            return self.by_id.get(object_id)

    def moved(self, old, new):
        with self.lock:
            for path in [p for p in self.by_path if p == old or p.startswith(old + "/")]:
                object_id = self.by_path.pop(path)
                self.by_path[new + path[len(old):]] = object_id
                self.by_id[object_id] = new + path[len(old):]

    def removed(self, old):
        with self.lock:
            for path in [p for p in self.by_path if p == old or p.startswith(old + "/")]:
                del self.by_id[self.by_path.pop(path)]


def url_of(path, folder):
    quoted = urllib.parse.quote("/" + path if path else "/", safe="/")
    return quoted + "/" if folder and path else quoted


class Store:
    def __init__(self, back_end, root_id="F-root", user="user"):
        self.back_end = back_end
        self.user = user
        self.objects = Objects(root_id)
        # A folder's path: (its listing's signature, the change time told for it)
        self.folders = {}
        # A document's path: ((length, modified), the content time told for it)
        self.versions = {}

    # The collection.
    def propfind(self, path, depth):
        status, _, _, data = self.back_end("PROPFIND", url_of(path, False), PROPFIND, {
            "Depth": depth, "Content-Type": "application/xml", "Content-Length": str(len(PROPFIND))})
        if status != 207 or len(data) > MAX_BODY:
            return status, []
        try:
            root = ET.fromstring(data)
        except ET.ParseError:
            return 502, []
        items = []
        for response in root.iter("{DAV:}response"):
            href = response.findtext("{DAV:}href") or ""
            item_path = urllib.parse.unquote(urllib.parse.urlsplit(href).path).strip("/")
            folder = response.find(".//{DAV:}resourcetype/{DAV:}collection") is not None
            length = response.findtext(".//{DAV:}getcontentlength") or "0"
            items.append(Item(item_path, folder, int(length) if length.isdigit() else 0,
                              iso_time(response.findtext(".//{DAV:}getlastmodified"))))
        return 207, items

    def item(self, path):
        status, items = self.propfind(path, "0")
        return items[0] if status == 207 and items else None

    def content_time(self, item):
        """The time told for a document's content: its modification time when first seen, then the
        time the adapter saw its length or modification time change (with milliseconds, so that two
        changes within a second of the collection's clock differ)."""
        key = (item.length, item.modified)
        with self.objects.lock:
            known = self.versions.get(item.path)
            if known is None or known[0] != key:
                known = (key, item.modified if known is None else iso_precise(time.time()))
                self.versions[item.path] = known
            return known[1]

    def folder_time(self, item, signature=None):
        """The time told for a folder: its modification time until the change query sees its listing
        change, then the time it saw that (with milliseconds). Listings and change queries tell the
        same time, so the client's reference time, the latest it was told, passes every change it
        has taken."""
        with self.objects.lock:
            known = self.folders.get(item.path)
            if signature is not None and (known is None or known[0] != signature):
                known = (signature, item.modified if known is None else iso_precise(time.time()))
                self.folders[item.path] = known
            return item.modified if known is None else known[1]

    def uploaded(self, url):
        """After the client's upload to the document at url: its new content time."""
        item = self.item(urllib.parse.unquote(url).strip("/"))
        if item is None:
            return iso_precise(time.time())
        with self.objects.lock:
            self.versions[item.path] = ((item.length, item.modified), iso_precise(time.time()))
        return self.content_time(item)

    def downloaded(self, url, answer=()):
        """The content time of the document at url as its download tells it: from the length and
        modification time of the WebDAV server's own answer when it gives both (a ranged download
        asks for the same document many times, and a listing of it for each piece would cost the
        client's downloads a request that a plain WebDAV client never makes), else from a listing."""
        path = urllib.parse.unquote(url).strip("/")
        told = {name.lower(): value for name, value in answer}
        whole = re.search(r"/(\d+)$", told.get("content-range", ""))
        length = whole.group(1) if whole else told.get("content-length", "") if "content-range" not in told else ""
        if length.isdigit() and told.get("last-modified"):
            item = Item(path, False, int(length), iso_time(told["last-modified"]))
        else:
            item = self.item(path)
        return self.content_time(item) if item is not None else iso_precise(time.time())

    # What the client reads.
    def entry(self, item, extra=""):
        object_id = self.objects.id_of(item.path, item.folder)
        name = escape(item.name)

        def prop(kind, key, value):
            return ('<cmis:property%s propertyDefinitionId="%s"><cmis:value>%s</cmis:value></cmis:property%s>'
                    % (kind, key, value, kind))
        text = prop("Id", "cmis:objectId", object_id) + prop("String", "qrn:objectId", object_id)
        text += prop("Id", "cmis:baseTypeId", "cmis:folder" if item.folder else "cmis:document")
        text += prop("String", "cmis:name", name)
        changed = self.folder_time(item) if item.folder else self.content_time(item)
        text += prop("DateTime", "cmis:lastModificationDate", changed)
        text += prop("DateTime", "qrn:objUserChangedAt", changed)
        if not item.folder:
            text += prop("String", "cmis:contentStreamFileName", name)
            text += prop("Integer", "cmis:contentStreamLength", item.length)
            text += prop("DateTime", "qrn:contentStreamChanged", changed)
            text += prop("Boolean", "qrn:canSetContentStream", "true")
        return "<entry><title>%s</title><cmisra:object><cmis:properties>%s%s</cmis:properties></cmisra:object></entry>" % (
            name, text, extra)

    def answer_entry(self, handler, status, item, extra=""):
        handler.answer(status, "OK" if status == 200 else "Created", [("Content-Type", "application/atom+xml")],
                       '<?xml version="1.0" encoding="utf-8"?>' + self.entry(item, extra).replace(
                           "<entry>", ENTRY_HEAD, 1))

    def children(self, handler, path, query):
        status, items = self.propfind(path, "1")
        if status != 207:
            handler.answer(404 if status == 404 else 502, "Not Found" if status == 404 else "Bad Gateway", [], b"")
            return
        own = [i for i in items if i.path == path]
        items = sorted((i for i in items if i.path != path), key=lambda i: i.name)
        skip = number(query, "skipCount", 0)
        most = number(query, "maxItems", len(items))
        if skip is None or most is None:
            return self.refuse(handler, 400, "bad paging")
        title = escape(path.rsplit("/", 1)[-1]) if path else ""
        updated = own[0].modified if own else iso_time(None)
        body = FEED_HEAD + "<title>%s</title><updated>%s</updated><cmisra:numItems>%d</cmisra:numItems>" % (
            title, updated, len(items))
        body += "<estimatedNumItems>%d</estimatedNumItems>" % len(items)
        body += "".join(self.entry(i) for i in items[skip:skip + most]) + "</feed>"
        handler.answer(200, "OK", [("Content-Type", "application/atom+xml")], body)

    # What the client changes.
    @staticmethod
    def read_entry(body):
        """The properties, the title and the Base64 content of an entry the client sent (None: no entry)."""
        if len(body) > MAX_BODY:
            return None
        try:
            root = ET.fromstring(body)
        except ET.ParseError:
            return None
        props = {}
        for element in root.iter():
            key = element.get("propertyDefinitionId")
            if key is not None:
                props[key] = element.findtext("{%s}value" % CMIS) or ""
        return props, root.findtext("{%s}title" % ATOM) or "", root.findtext(".//{%s}base64" % CMISRA)

    def refuse(self, handler, status, detail):
        handler.answer(status, "Bad Request" if status == 400 else "Not Found", [("X-QRN-ERRORDETAIL", detail)], b"")

    def create(self, handler, parent, body):
        read = self.read_entry(body)
        if read is None:
            return self.refuse(handler, 400, "no entry")
        props, title, content = read
        folder = props.get("cmis:objectTypeId", "cmis:folder") != "cmis:document"
        name = title if folder else props.get("cmis:contentStreamFileName", "")
        if not valid_name(name):
            return self.refuse(handler, 400, "bad name")
        path = parent + "/" + name if parent else name
        if self.item(path) is not None:
            # The collection holds it already: it is not written over.
            return self.refuse(handler, 400, "name exists")
        if folder:
            status, _, _, _ = self.back_end("MKCOL", url_of(path, True), None, {})
        else:
            try:
                data = base64.b64decode(content or "", validate=False)
            except ValueError:
                return self.refuse(handler, 400, "bad content")
            status, _, _, _ = self.back_end("PUT", url_of(path, False), data, {"Content-Length": str(len(data))})
        made = self.item(path) if status in (200, 201, 204) else None
        if made is None:
            return self.refuse(handler, 404 if status == 409 else 400, "not made (%d)" % status)
        self.answer_entry(handler, 201, made)

    def move_to(self, handler, old, new, status_ok):
        folder = self.item(old)
        if folder is None:
            return self.refuse(handler, 404, "gone")
        if new != old and self.item(new) is not None:
            return self.refuse(handler, 400, "name exists")
        if new != old:
            status, _, _, _ = self.back_end("MOVE", url_of(old, folder.folder), None, {
                "Destination": url_of(new, folder.folder), "Overwrite": "F"})
            if status not in (201, 204):
                return self.refuse(handler, 404 if status in (404, 409) else 400, "not moved (%d)" % status)
            self.objects.moved(old, new)
            with self.objects.lock:
                for path in [p for p in self.versions if p == old or p.startswith(old + "/")]:
                    self.versions[new + path[len(old):]] = self.versions.pop(path)
                for path in [p for p in self.folders if p == old or p.startswith(old + "/")]:
                    self.folders[new + path[len(old):]] = self.folders.pop(path)
        moved = self.item(new)
        if moved is None:
            return self.refuse(handler, 404, "gone")
        self.answer_entry(handler, status_ok, moved)

    def update(self, handler, path, body):
        read = self.read_entry(body)
        if read is None:
            return self.refuse(handler, 400, "no entry")
        props = read[0]
        if "cmis:name" not in props:
            # User tags: the collection keeps none, so they are told back as they came.
            item = self.item(path)
            if item is None:
                return self.refuse(handler, 404, "gone")
            tags = props.get("qrn:objMacOSUserTags")
            extra = "" if tags is None else (
                '<cmis:propertyString propertyDefinitionId="qrn:objMacOSUserTags"><cmis:value>%s</cmis:value>'
                "</cmis:propertyString>" % escape(tags))
            return self.answer_entry(handler, 200, item, extra)
        name = props["cmis:name"]
        if props.get("cmis:contentStreamMimeType"):
            name += "." + props["cmis:contentStreamMimeType"]
        if not path or not valid_name(name):
            return self.refuse(handler, 400, "bad name")
        parent = path.rsplit("/", 1)[0] if "/" in path else ""
        self.move_to(handler, path, parent + "/" + name if parent else name, 200)

    def delete(self, handler, path):
        item = self.item(path) if path else None
        if item is None:
            return self.refuse(handler, 404, "gone")
        status, _, _, _ = self.back_end("DELETE", url_of(path, item.folder), None, {})
        if status not in (200, 204):
            return self.refuse(handler, 404 if status == 404 else 400, "not deleted (%d)" % status)
        self.objects.removed(path)
        handler.answer(200, "OK", [], b"")

    # The discovery.
    def service(self, handler, origin):
        """The service document: the root's children as the root collection, the pinning feed as the
        synchronize collection, and the user the adapter was started for."""
        root_id = escape(self.objects.root_id)

        def prop(key, value):
            return ('<cmis:propertyString propertyDefinitionId="%s"><cmis:value>%s</cmis:value>'
                    "</cmis:propertyString>" % (key, escape(value)))
        body = ('<?xml version="1.0" encoding="utf-8"?><app:service xmlns="%s" xmlns:app="http://www.w3.org/2007/app" '
                'xmlns:cmisra="%s" xmlns:cmis="%s"><app:workspace>' % (ATOM, CMISRA, CMIS))
        body += ('<app:collection href="%s/cmis/%s/children"><cmisra:collectionType>root</cmisra:collectionType>'
                 "</app:collection>" % (escape(origin), root_id))
        body += ('<app:collection href="%s/cmis/synchronize"><cmisra:collectionType>synchronize'
                 "</cmisra:collectionType></app:collection>" % escape(origin))
        body += ("<cmisra:repositoryInfo><cmis:repositoryName>WebDAV</cmis:repositoryName><cmis:rootFolderId>%s"
                 "</cmis:rootFolderId><cmis:properties>%s%s</cmis:properties></cmisra:repositoryInfo>"
                 % (root_id, prop("qrn:userName", self.user), prop("qrn:userAddress", self.user)))
        body += "</app:workspace></app:service>"
        handler.answer(200, "OK", [("Content-Type", "application/atomsvc+xml")], body)

    def pinning(self, handler):
        """The synchronize collection: the root, synced whole (included)."""
        root_id = escape(self.objects.root_id)
        entries = ""
        for state in ("root", "included"):
            entries += ('<entry><cmisra:object><cmis:properties><cmis:propertyString propertyDefinitionId='
                        '"qrn:objectId"><cmis:value>%s</cmis:value></cmis:propertyString><cmis:propertyString '
                        'propertyDefinitionId="qrn:synchronize"><cmis:value>%s</cmis:value></cmis:propertyString>'
                        '<cmis:propertyString propertyDefinitionId="cmis:name"><cmis:value>WebDAV</cmis:value>'
                        "</cmis:propertyString></cmis:properties></cmisra:object></entry>" % (root_id, state))
        handler.answer(200, "OK", [("Content-Type", "application/atom+xml")], FEED_HEAD + entries + "</feed>")

    # The change query.
    def change_time(self, path):
        """The time told for the object at path, as its entry tells it (None: the object is gone).
        A document's follows its length and modification time, a folder's its listing (names,
        kinds, lengths and times of its children)."""
        status, items = self.propfind(path, "1")
        own = [i for i in items if i.path == path] if status == 207 else []
        if not own:
            return None
        if not own[0].folder:
            return self.content_time(own[0])
        signature = tuple(sorted((i.name, i.folder, i.length, i.modified) for i in items if i.path != path))
        return self.folder_time(own[0], signature)

    def changed(self, handler, body):
        """GetChangedObjects: of the objects named, those whose change time (the one their entries
        tell) is after the reference time, each with that time; a gone object with a time before
        1901."""
        if len(body) > MAX_BODY:
            return self.refuse(handler, 400, "too large")
        try:
            asked = json.loads(body.decode("utf-8"))
            objects = [o for o in asked.get("objects", []) if isinstance(o, str)]
            reference = asked.get("refdate", "")
            if not isinstance(reference, str):
                raise ValueError
        except (ValueError, AttributeError, UnicodeDecodeError):
            return self.refuse(handler, 400, "no query")
        ids, dates = [], []
        for object_id in objects:
            path = self.objects.path_of(object_id)
            told = None if path is None else self.change_time(path)
            if told is None:
                ids.append(object_id)
                dates.append(GONE)
            elif iso_seconds(told) > iso_seconds(reference):
                ids.append(object_id)
                dates.append(told)
        handler.answer(200, "OK", [("Content-Type", "application/json")],
                       json.dumps({"objects": ids, "changedates": dates}))

    # The requests.
    def content_path(self, target):
        """For a content request ("qrndav/DAV?OBJ=ID"): the id and the document's path on the WebDAV
        server ("" for an unknown id); None for any other request."""
        split = urllib.parse.urlsplit(target)
        if not split.path.endswith("/qrndav/DAV"):
            return None
        object_id = urllib.parse.parse_qs(split.query).get("OBJ", [""])[0]
        path = self.objects.path_of(object_id)
        return object_id, "" if path is None or path == "" else url_of(path, False)

    def serve(self, handler, method, target, body):
        """Answers a request of the workspace store; False for one it does not know."""
        split = urllib.parse.urlsplit(target)
        query = urllib.parse.parse_qs(split.query)
        if re.search(r"/setoffline/[^/]+/[01]$", split.path) and method == "GET":
            handler.answer(200, "OK", [], b"")
            return True
        if split.path.endswith("/cmis") and method == "GET":
            self.service(handler, "%s://%s" % ("https" if handler.server_tls() else "http", handler.headers.get("Host", "")))
            return True
        if split.path.endswith("/cmis/synchronize") and method == "GET":
            self.pinning(handler)
            return True
        if split.path.endswith("/DeviceSetId") and method == "POST":
            handler.answer(200, "OK", [("Content-Type", "application/json")], "{}")
            return True
        if split.path.endswith("/GetChangedObjects") and method == "POST":
            self.changed(handler, body)
            return True
        if split.path.endswith("/CreateChangeSubscription") and method == "POST":
            # No subscriptions: the client asks with the objects it knows each time.
            self.refuse(handler, 404, "no change subscriptions")
            return True
        found = re.search(r"/cmis/([^/]+)/(children|entry)$", split.path)
        if found is None:
            return False
        object_id, kind = urllib.parse.unquote(found.group(1)), found.group(2)
        path = self.objects.path_of(object_id)
        if path is None:
            self.refuse(handler, 404, "unknown object")
        elif kind == "children" and method == "GET":
            self.children(handler, path, query)
        elif kind == "children" and method == "POST" and "sourceFolderId" in query:
            read = self.read_entry(body)
            moving = self.objects.path_of(read[0].get("cmis:objectId", "")) if read else None
            if not moving:
                self.refuse(handler, 404, "unknown object")
            else:
                name = moving.rsplit("/", 1)[-1]
                self.move_to(handler, moving, path + "/" + name if path else name, 201)
        elif kind == "children" and method == "POST":
            self.create(handler, path, body)
        elif kind == "entry" and method == "GET":
            item = self.item(path)
            if item is None:
                self.refuse(handler, 404, "gone")
            else:
                self.answer_entry(handler, 200, item)
        elif kind == "entry" and method == "PUT":
            self.update(handler, path, body)
        elif kind == "entry" and method == "DELETE":
            self.delete(handler, path)
        else:
            handler.answer(405, "Method Not Allowed", [], b"")
        return True
