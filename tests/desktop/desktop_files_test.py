#!/usr/bin/env python3
"""The program as a Linux desktop installs it: what `cmake --install` and the Debian package put
where, checked by the desktop's own validators.

  desktop_files_test.py install BUILD_DIR IDENTIFIER ICON_DIR
      installs the build into a temporary prefix and checks the tree there;
  desktop_files_test.py package-build CPACK_CONFIG OUT_DIR
      builds the Debian package into OUT_DIR (a fixture for the next one);
  desktop_files_test.py package OUT_DIR IDENTIFIER ICON_DIR
      checks the package's fields, unpacks it into a throw-away root and checks the tree there.
CMAKE and CPACK in the environment name the tools of the build.
"""
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree

NAME = "Varnix"
MAKER = "quelmar"
VERSION = "0.2.1"
PACKAGE = "varnix"
ICON_SIZES = (16, 32, 48, 64, 128, 256)
# Libraries the program links for its window, printing and signatures; each package's name
# carries its library's ABI.
SOME_DEPENDENCIES = ("libwebkit2gtk-4.1-0", "libgtk-3-0", "libcups2", "libsodium23")

failures = []


def check(ok, what, detail=""):
    print("%s: %s%s" % ("ok" if ok else "FAILED", what, " (%s)" % (detail,) if detail != "" and not ok else ""), flush=True)
    if not ok:
        failures.append(what)
    return ok


def run(*argv):
    """The command's exit code and its output, standard error included."""
    env = {k: v for k, v in os.environ.items() if k != "DESTDIR"}  # the prefix given is where files go
    done = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=300,
                          env=dict(env, LC_ALL="C.UTF-8"))
    return done.returncode, done.stdout


def expected_files(identifier):
    return sorted(["bin/" + PACKAGE, "share/applications/%s.desktop" % identifier,
                   "share/metainfo/%s.metainfo.xml" % identifier] +
                  ["share/icons/hicolor/%dx%d/apps/%s.png" % (s, s, identifier) for s in ICON_SIZES])


def files_under(root):
    found = []
    for folder, _, names in os.walk(root):
        found += [os.path.relpath(os.path.join(folder, n), root) for n in names]
    return sorted(found)


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        return None
    return struct.unpack(">II", head[16:24])


def desktop_entry(path):
    entry = {}
    with open(path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    if not lines or lines[0] != "[Desktop Entry]":
        return entry
    for line in lines[1:]:
        if line.startswith("["):
            break
        key, sep, value = line.partition("=")
        if sep:
            entry[key] = value
    return entry


def check_tree(root, identifier, icon_dir, where):
    """The files under root (a prefix): exactly the program, its desktop entry, icons and metainfo."""
    check(files_under(root) == expected_files(identifier), where + ": only the program and its desktop files",
          files_under(root))
    program = os.path.join(root, "bin", PACKAGE)
    if check(os.path.isfile(program), where + ": the program is in bin/"):
        with open(program, "rb") as f:
            elf = f.read(4) == b"\x7fELF"
        check(elf and os.access(program, os.X_OK), where + ": it is an executable ELF file")

    for size in ICON_SIZES:
        icon = os.path.join(root, "share/icons/hicolor/%dx%d/apps/%s.png" % (size, size, identifier))
        if not check(os.path.isfile(icon), "%s: the %d-pixel icon is in the hicolor theme" % (where, size)):
            continue
        check(png_size(icon) == (size, size), "%s: it is a %d x %d PNG" % (where, size, size), png_size(icon))
        with open(icon, "rb") as f, open(os.path.join(icon_dir, "icon-%d.png" % size), "rb") as drawn:
            check(f.read() == drawn.read(), "%s: it is the drawn %d-pixel image" % (where, size))

    desktop = os.path.join(root, "share/applications/%s.desktop" % identifier)
    metainfo = os.path.join(root, "share/metainfo/%s.metainfo.xml" % identifier)
    if not (os.path.isfile(desktop) and os.path.isfile(metainfo)):
        check(False, where + ": the desktop entry and the metainfo are there")
        return

    code, out = run("desktop-file-validate", desktop)
    check(code == 0 and out.strip() == "", where + ": desktop-file-validate finds nothing to say", out)
    entry = desktop_entry(desktop)
    for key, value in (("Type", "Application"), ("Name", NAME), ("Exec", PACKAGE), ("Icon", identifier),
                       ("Terminal", "false")):
        check(entry.get(key) == value, "%s: the desktop entry's %s is %s" % (where, key, value), entry.get(key))
    check(entry.get("Categories", "").endswith(";") and len(entry["Categories"]) > 1,
          where + ": the desktop entry has categories", entry.get("Categories"))
    check(MAKER in entry.get("Keywords", "").split(";"), where + ": the maker is among the entry's keywords",
          entry.get("Keywords"))

    code, out = run("appstreamcli", "validate", "--no-net", "--strict", "--pedantic", metainfo)
    check(code == 0 and not re.search(r"^[EWIP]: ", out, re.M), where + ": appstreamcli validate --strict passes",
          out)
    # The tree as a whole: the metainfo's launchable names a desktop entry that is there.
    code, out = run("appstreamcli", "validate-tree", "--no-net", root)
    check(code == 0, where + ": appstreamcli validate-tree passes", out)
    component = ElementTree.parse(metainfo).getroot()
    texts = {tag: (component.findtext(tag) or "").strip()
             for tag in ("id", "name", "developer_name", "summary", "launchable")}
    check(texts["id"] == identifier, where + ": the metainfo's id is the application identifier", texts["id"])
    check(texts["name"] == NAME and texts["developer_name"] == MAKER,
          "%s: the metainfo names %s by %s" % (where, NAME, MAKER), texts)
    check(texts["summary"] == entry.get("Comment"), where + ": the metainfo's summary is the entry's comment",
          (texts["summary"], entry.get("Comment")))
    check(texts["launchable"] == identifier + ".desktop", where + ": the metainfo launches the desktop entry",
          texts["launchable"])
    releases = [r.get("version") for r in component.iter("release")]
    check(releases == [VERSION], "%s: the metainfo's one release is %s" % (where, VERSION), releases)
    items = component.findall("description/ul/li")
    check(component.findtext("description/p") and len(items) >= 4,
          where + ": the description has its paragraph and its items", ElementTree.tostring(component))


def install(build, identifier, icon_dir):
    prefix = tempfile.mkdtemp(prefix="varnix-install.")
    try:
        code, out = run(os.environ.get("CMAKE", "cmake"), "--install", build, "--prefix", prefix)
        if check(code == 0, "cmake --install into a new prefix", out):
            check_tree(prefix, identifier, icon_dir, "installed")
    finally:
        shutil.rmtree(prefix, ignore_errors=True)


def package_build(config, out_dir):
    shutil.rmtree(out_dir, ignore_errors=True)
    os.makedirs(out_dir)
    code, out = run(os.environ.get("CPACK", "cpack"), "--config", config, "-B", out_dir)
    check(code == 0, "cpack builds the package", out)


def needed_libraries(program):
    code, out = run("readelf", "-d", program)
    return re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", out) if code == 0 else []


def packages_of(library):
    """The installed packages holding a library of this name, as dpkg knows them."""
    code, out = run("dpkg-query", "-S", "*/" + library)
    if code != 0:
        return set()
    return {p.strip().split(":")[0] for line in out.splitlines() for p in line.split(": ", 1)[0].split(",")}


def package(out_dir, identifier, icon_dir):
    arch = run("dpkg", "--print-architecture")[1].strip()
    name = "%s_%s_%s.deb" % (PACKAGE, VERSION, arch)
    debs = [n for n in os.listdir(out_dir) if n.endswith(".deb")] if os.path.isdir(out_dir) else []
    if not check(debs == [name], "the package is " + name, debs):
        return
    deb = os.path.join(out_dir, name)

    def field(key):
        return run("dpkg-deb", "--field", deb, key)[1].strip()

    for key, value in (("Package", PACKAGE), ("Version", VERSION), ("Architecture", arch)):
        check(field(key) == value, "the package's %s is %s" % (key, value), field(key))
    check(field("Maintainer") != "" and field("Description") != "", "the package has a maintainer and a description")
    depends = {re.split(r"[\s(]", d.strip())[0] for d in field("Depends").split(",") if d.strip()}
    check(all(d in depends for d in SOME_DEPENDENCIES), "its dependencies are computed: "
          + ", ".join(SOME_DEPENDENCIES) + " among them", sorted(depends))

    root = tempfile.mkdtemp(prefix="varnix-package.")
    try:
        code, out = run("dpkg", "-x", deb, root)
        if not check(code == 0, "dpkg -x unpacks it into a throw-away root", out):
            return
        check(os.listdir(root) == ["usr"], "it installs under /usr only", os.listdir(root))
        check_tree(os.path.join(root, "usr"), identifier, icon_dir, "packaged")
        # Every library the packaged program loads comes with a package it depends on.
        libraries = needed_libraries(os.path.join(root, "usr", "bin", PACKAGE))
        check(len(libraries) > 0, "the packaged program names the libraries it needs")
        uncovered = [lib for lib in libraries if not packages_of(lib) & depends]
        check(uncovered == [], "each of its %d libraries comes from a package it depends on" % len(libraries),
              uncovered)
    finally:
        shutil.rmtree(root, ignore_errors=True)


def main():
    mode, args = sys.argv[1], sys.argv[2:]
    {"install": install, "package-build": package_build, "package": package}[mode](*args)
    print("%s: %s" % (mode, "%d failed" % len(failures) if failures else "all passed"), flush=True)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
