#!/usr/bin/env python3
"""Builds pairs of real library builds for scoring `varomby-cli functions`.

For each Debian source package below, the current version is fetched with
`apt-get source`; the "old" side is the same tree with the patches of its
last security update popped with quilt, the "new" side the tree as shipped.
Both sides are compiled with the same flags into a shared library (ELF) or a
DLL (PE) for four targets: ELF x86-64, ELF i386, PE32+ and PE32. Each build
is kept with its symbols and stripped.

Everything happens in a cache folder outside the source tree (default
~/.cache/varomby-functions-eval, or $VAROMBY_FUNCTIONS_EVAL); steps already
done are skipped, so the script can be run again at any time. Its result is
pairs.json there, which score.py reads.

  bench/functions/make-pairs.py [--cache DIR] [--packages expat,giflib,...]
                                [--targets elf64,elf32,pe64,pe32] [--no-install]
"""

import argparse
import concurrent.futures
import glob
import json
import os
import re
import shutil
import subprocess
import sys

TARGETS = {
    "elf64": {"cc": "gcc", "cxx": "g++", "flags": ["-fPIC"], "suffix": ".so", "strip": "strip", "format": "ELF x86-64"},
    "elf32": {"cc": "gcc", "cxx": "g++", "flags": ["-m32", "-fPIC"], "suffix": ".so", "strip": "strip", "format": "ELF i386"},
    "pe64": {"cc": "x86_64-w64-mingw32-gcc", "cxx": "x86_64-w64-mingw32-g++", "flags": [], "suffix": ".dll",
             "strip": "x86_64-w64-mingw32-strip", "format": "PE32+"},
    "pe32": {"cc": "i686-w64-mingw32-gcc", "cxx": "i686-w64-mingw32-g++", "flags": [], "suffix": ".dll",
             "strip": "i686-w64-mingw32-strip", "format": "PE32"},
}

# The same flags on both sides of every pair, as a distribution builds them.
COMMON_FLAGS = ["-O2", "-g", "-w", "-fno-strict-aliasing"]

APT_PACKAGES = ["quilt", "dpkg-dev", "gcc", "g++", "gcc-multilib", "g++-multilib", "gcc-mingw-w64-x86-64",
                "gcc-mingw-w64-i686", "g++-mingw-w64-x86-64", "g++-mingw-w64-i686",
                "binutils", "binutils-mingw-w64-x86-64", "binutils-mingw-w64-i686"]

# expat's build-time configuration, written by hand instead of running its
# configure script for every target.
EXPAT_CONFIG = """#define XML_NS 1
#define XML_DTD 1
#define XML_CONTEXT_BYTES 1024
#define BYTEORDER 1234
#define HAVE_MEMMOVE 1
#if !defined(_WIN32)
#define XML_DEV_URANDOM 1
#endif
"""


def expat_sources(tree):
    return [os.path.join(tree, "expat/lib", name) for name in ("xmlparse.c", "xmlrole.c", "xmltok.c")]


def libpng_sources(tree):
    skip = {"pngtest.c", "example.c"}
    return sorted(path for path in glob.glob(os.path.join(tree, "png*.c")) if os.path.basename(path) not in skip)


def giflib_sources(tree):
    names = ["dgif_lib.c", "egif_lib.c", "gifalloc.c", "gif_err.c", "gif_font.c", "gif_hash.c",
             "openbsd-reallocarray.c", "quantize.c"]
    return [os.path.join(tree, name) for name in names]


def libwebp_sources(tree):
    found = []
    for folder in ("src/dec", "src/dsp", "src/utils"):
        found += sorted(glob.glob(os.path.join(tree, folder, "*.c")))
    return found


def tinyxml_sources(tree):
    return [os.path.join(tree, name) for name in ("tinystr.cpp", "tinyxml.cpp", "tinyxmlerror.cpp", "tinyxmlparser.cpp")]


def zlib_sources(tree):
    names = ["adler32.c", "compress.c", "crc32.c", "deflate.c", "infback.c", "inffast.c", "inflate.c",
             "inftrees.c", "trees.c", "uncompr.c", "zutil.c"]
    return [os.path.join(tree, name) for name in names]


# name: Debian source package, source list, include folders (relative to the
# tree), extra defines, generated headers, and a helper package whose sources
# are linked in unchanged on both sides (libpng needs zlib, and a DLL cannot
# leave it undefined).
PACKAGES = {
    "expat": {"source": "expat", "sources": expat_sources, "includes": ["expat/lib"],
              "defines": ["HAVE_EXPAT_CONFIG_H"], "generated": {"expat_config.h": EXPAT_CONFIG}},
    "libpng": {"source": "libpng1.6", "sources": libpng_sources, "includes": ["."],
               "generated": {"pnglibconf.h": "@scripts/pnglibconf.h.prebuilt"}, "with": "zlib"},
    "giflib": {"source": "giflib", "sources": giflib_sources, "includes": ["."]},
    "libwebp": {"source": "libwebp", "sources": libwebp_sources, "includes": ["."]},
    # C++ (std::string, streams, exceptions), linked against the C++ runtime.
    "tinyxml": {"source": "tinyxml", "sources": tinyxml_sources, "includes": ["."], "defines": ["TIXML_USE_STL"]},
}
HELPERS = {"zlib": {"source": "zlib", "sources": zlib_sources, "includes": ["."]}}

CVE = re.compile(r"CVE[- ](\d{4})-(\d+)", re.IGNORECASE)


def log(text):
    print(text, file=sys.stderr, flush=True)


def run(command, cwd=None, env=None):
    result = subprocess.run(command, cwd=cwd, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if result.returncode != 0:
        raise RuntimeError(f"{' '.join(command)} failed:\n{result.stdout[-4000:]}")
    return result.stdout


def install_tools():
    missing = [tool for tool in ("quilt", "dpkg-source", "x86_64-w64-mingw32-g++", "i686-w64-mingw32-g++")
               if shutil.which(tool) is None]
    multilib = os.path.exists("/usr/lib/gcc/x86_64-linux-gnu") and glob.glob("/usr/lib/gcc/x86_64-linux-gnu/*/32")
    if not missing and multilib:
        return
    log("installing " + " ".join(APT_PACKAGES))
    run(["apt-get", "update", "-qq"])
    run(["apt-get", "install", "-y", "-qq"] + APT_PACKAGES, env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"))


def ensure_deb_src():
    """Adds source lines for the running release when apt has none."""
    listed = ""
    for path in glob.glob("/etc/apt/sources.list") + glob.glob("/etc/apt/sources.list.d/*"):
        try:
            with open(path, encoding="utf-8", errors="replace") as handle:
                listed += handle.read()
        except OSError:
            pass
    if re.search(r"^\s*(Types:.*deb-src|deb-src\s)", listed, re.MULTILINE):
        return False
    release = codename()
    with open("/etc/apt/sources.list.d/varomby-deb-src.sources", "w", encoding="utf-8") as handle:
        handle.write(f"""Types: deb-src
URIs: http://deb.debian.org/debian
Suites: {release} {release}-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: {release}-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
""")
    run(["apt-get", "update", "-qq"])
    return True


def codename():
    with open("/etc/os-release", encoding="utf-8") as handle:
        match = re.search(r"^VERSION_CODENAME=(\w+)", handle.read(), re.MULTILINE)
    return match.group(1) if match else "bookworm"


def fetch(source, cache):
    """Extracts the newest source of `source` that can be downloaded; returns its tree."""
    folder = os.path.join(cache, "src", source)
    trees = [path for path in glob.glob(os.path.join(folder, "*")) if os.path.isdir(path)]
    if trees:
        return trees[0]
    os.makedirs(folder, exist_ok=True)
    release = codename()
    # The security archive's pool may be out of reach while the release's is
    # not (point releases carry the same security updates a little later).
    for suite in (f"{release}-security", f"{release}-updates", release):
        try:
            run(["apt-get", "source", "-qq", f"{source}/{suite}"], cwd=folder)
            break
        except RuntimeError as error:
            log(f"apt-get source {source}/{suite}: {str(error).splitlines()[-1]}")
            for leftover in glob.glob(os.path.join(folder, "*")):
                shutil.rmtree(leftover) if os.path.isdir(leftover) else os.remove(leftover)
    trees = [path for path in glob.glob(os.path.join(folder, "*")) if os.path.isdir(path)]
    if not trees:
        raise RuntimeError(f"could not fetch the source of {source}")
    return trees[0]


def last_security_patches(tree):
    """The trailing patches of debian/patches/series that name a CVE of the
    newest changelog entry: the patches its last security update added."""
    with open(os.path.join(tree, "debian/changelog"), encoding="utf-8", errors="replace") as handle:
        changelog = handle.read()
    entries = re.split(r"^(?=\S)", changelog, flags=re.MULTILINE)
    head = [entry for entry in entries if entry.strip()][0]
    version = re.match(r"\S+ \(([^)]+)\)", head).group(1)
    cves = {f"{year}-{number}" for year, number in CVE.findall(head)}
    with open(os.path.join(tree, "debian/patches/series"), encoding="utf-8") as handle:
        series = [line.split()[0] for line in handle if line.strip() and not line.startswith("#")]
    reverted = []
    for patch in reversed(series):
        with open(os.path.join(tree, "debian/patches", patch), encoding="utf-8", errors="replace") as handle:
            header = handle.read(4000)
        named = {f"{year}-{number}" for year, number in CVE.findall(patch + "\n" + header)}
        if not named & cves:
            break
        reverted.append(patch)
    return version, sorted(cves), reverted


def prepare_trees(name, recipe, cache):
    shipped = fetch(recipe["source"], cache)
    version, cves, reverted = last_security_patches(shipped)
    base = os.path.join(cache, "trees", name)
    new_tree = os.path.join(base, "new")
    old_tree = os.path.join(base, "old")
    stamp = os.path.join(base, "stamp")
    if not os.path.exists(stamp):
        shutil.rmtree(base, ignore_errors=True)
        os.makedirs(base)
        shutil.copytree(shipped, new_tree, symlinks=True)
        shutil.copytree(shipped, old_tree, symlinks=True)
        if reverted:
            run(["quilt", "pop", str(len(reverted))], cwd=old_tree,
                env=dict(os.environ, QUILT_PATCHES="debian/patches"))
        open(stamp, "w").close()
    return {"version": version, "cves": cves, "reverted": reverted, "old": old_tree, "new": new_tree}


def helper_tree(name, cache):
    return fetch(HELPERS[name]["source"], cache)


def generated_headers(recipe, tree, folder):
    os.makedirs(folder, exist_ok=True)
    for header, text in recipe.get("generated", {}).items():
        if text.startswith("@"):
            shutil.copyfile(os.path.join(tree, text[1:]), os.path.join(folder, header))
        else:
            with open(os.path.join(folder, header), "w", encoding="utf-8") as handle:
                handle.write(text)


def compile_side(name, recipe, tree, target, out_dir, cache, jobs):
    """Compiles one side for one target; returns (unstripped, stripped) paths."""
    settings = TARGETS[target]
    library = os.path.join(out_dir, "unstripped", name + settings["suffix"])
    stripped = os.path.join(out_dir, "stripped", name + settings["suffix"])
    if os.path.exists(library) and os.path.exists(stripped):
        return library, stripped
    objects_dir = os.path.join(out_dir, "obj")
    shutil.rmtree(objects_dir, ignore_errors=True)
    generated = os.path.join(out_dir, "gen")
    generated_headers(recipe, tree, generated)
    # Both sides are compiled as if from one folder, so that file names in
    # the code (assertions) and the debug information do not differ.
    prefix_map = f"-ffile-prefix-map={tree}=/usr/src/{name}"
    units = [(source, tree, recipe) for source in recipe["sources"](tree)]
    if recipe.get("with"):
        helper = HELPERS[recipe["with"]]
        helper_root = helper_tree(recipe["with"], cache)
        units += [(source, helper_root, helper) for source in helper["sources"](helper_root)]
    includes = ["-I" + generated]
    for root, unit_spec in {(root, id(s)): (root, s) for _, root, s in units}.values():
        includes += ["-I" + os.path.join(root, folder) for folder in unit_spec.get("includes", [])]
    defines = ["-D" + define for define in recipe.get("defines", [])]
    os.makedirs(objects_dir)

    def compile_unit(index_unit):
        index, (source, root, _) = index_unit
        obj = os.path.join(objects_dir, f"{index:03d}_{os.path.basename(source)}.o")
        maps = [prefix_map] if root == tree else [f"-ffile-prefix-map={root}=/usr/src/{os.path.basename(root)}"]
        compiler = settings["cxx"] if source.endswith(".cpp") else settings["cc"]
        run([compiler] + COMMON_FLAGS + settings["flags"] + maps + includes + defines + ["-c", source, "-o", obj])
        return obj

    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        objects = list(pool.map(compile_unit, enumerate(units)))
    os.makedirs(os.path.dirname(library), exist_ok=True)
    os.makedirs(os.path.dirname(stripped), exist_ok=True)
    # Both sides are linked under one path: MinGW's linker derives a DLL's
    # image base from its name, and two builds of one DLL share it.
    linked = os.path.join(os.path.dirname(out_dir), "link", name + settings["suffix"])
    os.makedirs(os.path.dirname(linked), exist_ok=True)
    is_cxx = any(source.endswith(".cpp") for source, _, _ in units)
    link = [settings["cxx" if is_cxx else "cc"]] + COMMON_FLAGS + settings["flags"] + ["-shared", "-o", linked] + objects
    if target.startswith("pe"):
        link += ["-static-libgcc"]
    run(link)
    shutil.move(linked, library)
    run([settings["strip"], "--strip-all", "-o", stripped, library])
    shutil.rmtree(objects_dir, ignore_errors=True)
    return library, stripped


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--cache", default=os.environ.get("VAROMBY_FUNCTIONS_EVAL",
                                                          os.path.expanduser("~/.cache/varomby-functions-eval")))
    parser.add_argument("--packages", default=",".join(PACKAGES))
    parser.add_argument("--targets", default=",".join(TARGETS))
    parser.add_argument("--jobs", type=int, default=2)
    parser.add_argument("--no-install", action="store_true", help="use the tools as installed")
    args = parser.parse_args()

    if not args.no_install:
        install_tools()
        ensure_deb_src()
    os.makedirs(args.cache, exist_ok=True)
    pairs = []
    for name in args.packages.split(","):
        recipe = PACKAGES[name]
        trees = prepare_trees(name, recipe, args.cache)
        log(f"{name} {trees['version']}: reverting {', '.join(trees['reverted']) or 'nothing'}")
        for target in args.targets.split(","):
            sides = {}
            for side in ("old", "new"):
                out_dir = os.path.join(args.cache, "build", name, target, side)
                unstripped, stripped = compile_side(name, recipe, trees[side], target, out_dir, args.cache, args.jobs)
                sides[side] = {"unstripped": unstripped, "stripped": stripped}
            log(f"  {target}: built")
            pairs.append({"package": recipe["source"], "name": name, "version": trees["version"],
                          "cves": trees["cves"], "reverted": trees["reverted"], "target": target,
                          "format": TARGETS[target]["format"], "old": sides["old"], "new": sides["new"]})
    manifest = os.path.join(args.cache, "pairs.json")
    with open(manifest, "w", encoding="utf-8") as handle:
        json.dump(pairs, handle, indent=1)
    print(manifest)


if __name__ == "__main__":
    main()
