"""The WebDAV servers that the loopback adapter (tools/qrn_loopback_server.py --dav) may stand before, as
the road (tools/qivroad.py) and the adapter's test start them: nginx with dav and dav-ext under a private
prefix, and Apache's mod_dav_fs in one process in the foreground (-X), as tools/capture_multistatus.py
runs it. Each serves ROOT on 127.0.0.1:PORT and writes its files (configuration, error log, locks) in
FOLDER; the caller holds the port until the server listens.

server_command(kind, folder, root, port) gives the command line to start, after writing what the server
needs; error_log(folder) names the file that says why a server ended at once.
"""
import os

KINDS = ("nginx", "apache")
DAV_EXT = "/usr/lib/nginx/modules/ngx_http_dav_ext_module.so"
APACHE = "/usr/sbin/apache2"
APACHE_MODULES = "/usr/lib/apache2/modules"
# nginx's lock zone cuts every lock to this; Apache grants what it is asked for (none: infinite).
NGINX_LOCK_SECONDS = 60


def missing(kind):
    """What is missing on this machine to run the server, else None."""
    need = DAV_EXT if kind == "nginx" else APACHE
    return None if os.path.exists(need) else need


def error_log(folder):
    return os.path.join(folder, "error.log")


def nginx_command(folder, root, port):
    with open(os.path.join(folder, "nginx.conf"), "w", encoding="utf-8") as conf:
        conf.write(
            "load_module %s;\n"
            "daemon off; master_process off; pid %s/nginx.pid;\n"
            "events {}\n"
            "http {\n"
            "  access_log off;\n"
            "  client_body_temp_path %s/body; proxy_temp_path %s/proxy; fastcgi_temp_path %s/fcgi;\n"
            "  uwsgi_temp_path %s/uwsgi; scgi_temp_path %s/scgi;\n"
            "  dav_ext_lock_zone zone=qivdav:1m timeout=%ds;\n"
            "  server { listen 127.0.0.1:%d; root %s; client_max_body_size 0;\n"
            "    location / { dav_methods PUT DELETE MKCOL COPY MOVE; dav_ext_methods PROPFIND OPTIONS LOCK UNLOCK;"
            " dav_ext_lock zone=qivdav; }\n"
            "  }\n}\n" % (DAV_EXT, folder, folder, folder, folder, folder, folder, NGINX_LOCK_SECONDS, port, root))
    return ["nginx", "-p", folder, "-c", folder + "/nginx.conf", "-e", error_log(folder)]


def apache_command(folder, root, port):
    os.makedirs(os.path.join(folder, "lock"), exist_ok=True)
    modules = "".join("LoadModule %s_module %s/mod_%s.so\n" % (m, APACHE_MODULES, m)
                      for m in ("mpm_prefork", "authz_core", "dav", "dav_fs", "mime"))
    with open(os.path.join(folder, "apache.conf"), "w", encoding="utf-8") as conf:
        conf.write(modules + (
            "ServerRoot %(folder)s\nServerName 127.0.0.1\nListen 127.0.0.1:%(port)d\n"
            "PidFile %(folder)s/apache.pid\nErrorLog %(log)s\n"
            # The one process of -X would serve a kept connection until its time-out.
            "KeepAlive Off\n"
            "LogFormat \"%%m %%U body=[%%{Content-Length}i] %%>s\" dav\nCustomLog %(folder)s/access.log dav\n"
            "DocumentRoot %(root)s\nDAVLockDB %(folder)s/lock/davlock\nTypesConfig /dev/null\n"
            "<Directory %(root)s>\n  Dav On\n  Require all granted\n</Directory>\n")
            % {"folder": folder, "port": port, "root": root, "log": error_log(folder)})
    command = [APACHE, "-X", "-f", folder + "/apache.conf"]
    if os.getuid() == 0:
        # Apache serves nothing as root: it works as nobody, who then owns its files and the tree.
        import pwd
        nobody = pwd.getpwnam("nobody")
        for top in (folder, root):
            for path, folders, files in os.walk(top):
                for name in [path] + [os.path.join(path, n) for n in folders + files]:
                    os.lchown(name, nobody.pw_uid, nobody.pw_gid)
        command += ["-C", "User nobody", "-C", "Group #%d" % nobody.pw_gid]
    return command


def server_command(kind, folder, root, port):
    return (nginx_command if kind == "nginx" else apache_command)(folder, root, port)
