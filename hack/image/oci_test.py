#!/usr/bin/env python3
"""Tests of oci.py and unpack.py on small trees: the layout is the same bytes for the same tree
whatever the files' times and creation order, carries numeric owners, modes and links, and
unpacks to the same tree; a damaged or hostile layout is refused with a clear message and
nothing is extracted.

    python3 hack/image/oci_test.py
"""
import gzip
import hashlib
import io
import json
import os
import shutil
import subprocess
import sys
import tarfile
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))


def load(path):
    with open(path) as f:
        return json.load(f)


def slurp(path):
    with open(path, "rb") as f:
        return f.read()


def spit(path, data):
    with open(path, "wb") as f:
        f.write(data)


def run(script, *args):
    return subprocess.run([sys.executable, os.path.join(HERE, script), *args],
                          capture_output=True, text=True)


def make_tree(root, order, mtime):
    """A small root file system; files created in the given order, with the given times."""
    entries = {
        "etc/passwd": b"root:x:0:0::/:/sbin/nologin\n",
        "usr/lib/libx.so.1.2": b"\x7fELF" + bytes(range(256)) * 64,
        "usr/local/bin/prog": b"#!prog\n",
    }
    for name in (sorted(entries) if order else sorted(entries, reverse=True)):
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(entries[name])
    os.chmod(os.path.join(root, "usr/local/bin/prog"), 0o755)
    os.symlink("libx.so.1.2", os.path.join(root, "usr/lib/libx.so.1"))
    os.symlink("usr/lib", os.path.join(root, "lib"))
    os.makedirs(os.path.join(root, "home/nonroot"))
    os.chmod(os.path.join(root, "home/nonroot"), 0o700)
    if os.geteuid() == 0:
        os.chown(os.path.join(root, "home/nonroot"), 65532, 65532)
    for dirpath, dirnames, filenames in os.walk(root):
        for n in dirnames + filenames:
            os.utime(os.path.join(dirpath, n), (mtime, mtime), follow_symlinks=False)


def tree(root):
    """Every entry of a tree: path, type, mode, owner, content or link target."""
    out = {}
    for dirpath, dirnames, filenames in os.walk(root):
        for n in dirnames + filenames:
            p = os.path.join(dirpath, n)
            st = os.lstat(p)
            if os.path.islink(p):
                what = "link:" + os.readlink(p)
            elif os.path.isdir(p):
                what = "dir"
            else:
                what = hashlib.sha256(slurp(p)).hexdigest()
            out[os.path.relpath(p, root)] = (what, st.st_mode & 0o7777, st.st_uid, st.st_gid)
    return out


class OciLayout(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp()

    def tearDown(self):
        shutil.rmtree(self.tmp)

    def build(self, name, order=True, mtime=1_000_000, created="1700000000", tag="1.2.3"):
        src = os.path.join(self.tmp, name + "-src")
        make_tree(src, order, mtime)
        out = os.path.join(self.tmp, name)
        r = run("oci.py", src, out, "--tag", tag, "--created", created, "--label", "a=b")
        self.assertEqual(r.returncode, 0, r.stderr)
        return src, out, r.stdout.strip()

    def layer(self, out):
        index = load(os.path.join(out, "index.json"))
        m = index["manifests"][0]["digest"].split(":")[1]
        manifest = load(os.path.join(out, "blobs/sha256", m))
        return os.path.join(out, "blobs/sha256", manifest["layers"][0]["digest"].split(":")[1])

    def test_same_tree_gives_same_bytes_whatever_its_times_and_order(self):
        _, a, da = self.build("a", order=True, mtime=1_000_000)
        _, b, db = self.build("b", order=False, mtime=2_000_000)
        self.assertEqual(da, db)
        self.assertEqual(tree(a), tree(b))
        _, c, dc = self.build("c", created="1700000001")
        self.assertNotEqual(da, dc, "the creation time is part of the image")

    def test_layer_entries_are_sorted_numeric_and_timeless(self):
        _, out, _ = self.build("a")
        with tarfile.open(self.layer(out)) as t:
            members = t.getmembers()
        names = [m.name for m in members]
        self.assertEqual(names, sorted(names, key=lambda n: n.split("/")))
        for m in members:
            self.assertEqual((m.mtime, m.uname, m.gname), (1700000000, "", ""), m.name)
        home = next(m for m in members if m.name == "home/nonroot")
        if os.geteuid() == 0:
            self.assertEqual((home.uid, home.gid, home.mode), (65532, 65532, 0o700))
        link = next(m for m in members if m.name == "usr/lib/libx.so.1")
        self.assertTrue(link.issym())
        self.assertEqual(link.linkname, "libx.so.1.2")
        with open(self.layer(out), "rb") as f:
            header = f.read(10)
        self.assertEqual(header[4:8], b"\0\0\0\0", "gzip header carries no time")

    def test_unpack_gives_back_the_tree_and_the_configuration(self):
        src, out, _ = self.build("a")
        dst = os.path.join(self.tmp, "rootfs")
        r = run("unpack.py", out, dst)
        self.assertEqual(r.returncode, 0, r.stderr)
        if os.geteuid() == 0:
            self.assertEqual(tree(dst), tree(src))
        else:  # extracted files belong to whoever extracts them
            strip = lambda t: {k: v[:2] for k, v in t.items()}
            self.assertEqual(strip(tree(dst)), strip(tree(src)))
        config = json.loads(r.stdout)
        image = load(os.path.join(HERE, "image.json"))
        self.assertEqual(config["User"], image["user"])
        self.assertEqual(config["Entrypoint"], image["entrypoint"])
        self.assertEqual(config["Labels"], {"a": "b"})

    def test_damaged_or_hostile_layouts_are_refused_and_nothing_is_extracted(self):
        def damage_layer(out):
            with open(self.layer(out), "r+b") as f:
                f.seek(40)
                f.write(b"\xff")

        def hostile_layer(out):
            # A layer that escapes the root, re-digested so that only its content is wrong.
            buf = io.BytesIO()
            with tarfile.open(fileobj=buf, mode="w") as t:
                info = tarfile.TarInfo("../escaped")
                info.size = 1
                t.addfile(info, io.BytesIO(b"x"))
            tar = buf.getvalue()
            gz = gzip.compress(tar, mtime=0)
            digest = hashlib.sha256(gz).hexdigest()
            spit(os.path.join(out, "blobs/sha256", digest), gz)
            index = load(os.path.join(out, "index.json"))
            mdigest = index["manifests"][0]["digest"].split(":")[1]
            manifest = load(os.path.join(out, "blobs/sha256", mdigest))
            cdigest = manifest["config"]["digest"].split(":")[1]
            config = load(os.path.join(out, "blobs/sha256", cdigest))
            config["rootfs"]["diff_ids"] = ["sha256:" + hashlib.sha256(tar).hexdigest()]
            cb = json.dumps(config).encode()
            cd = hashlib.sha256(cb).hexdigest()
            spit(os.path.join(out, "blobs/sha256", cd), cb)
            manifest["config"] = {**manifest["config"], "digest": "sha256:" + cd, "size": len(cb)}
            manifest["layers"] = [{**manifest["layers"][0], "digest": "sha256:" + digest, "size": len(gz)}]
            mb = json.dumps(manifest).encode()
            md = hashlib.sha256(mb).hexdigest()
            spit(os.path.join(out, "blobs/sha256", md), mb)
            index["manifests"][0] = {**index["manifests"][0], "digest": "sha256:" + md, "size": len(mb)}
            spit(os.path.join(out, "index.json"), json.dumps(index).encode())

        def wrong_manifest_size(out):
            index = load(os.path.join(out, "index.json"))
            index["manifests"][0]["size"] += 1
            spit(os.path.join(out, "index.json"), json.dumps(index).encode())

        def no_layout_file(out):
            os.remove(os.path.join(out, "oci-layout"))

        cases = [
            ("damaged layer", damage_layer, "does not match its digest or size"),
            ("layer escaping the root", hostile_layer, "points outside the root file system"),
            ("manifest of the wrong size", wrong_manifest_size, "does not match its digest or size"),
            ("not a layout", no_layout_file, "No such file"),
        ]
        for i, (name, spoil, message) in enumerate(cases):
            with self.subTest(name):
                _, out, _ = self.build(f"bad{i}")
                spoil(out)
                dst = os.path.join(self.tmp, f"rootfs{i}")
                r = run("unpack.py", out, dst)
                self.assertNotEqual(r.returncode, 0)
                self.assertIn(message, r.stderr)
                self.assertFalse(os.path.exists(dst) and os.listdir(dst), "something was extracted")
        self.assertFalse(os.path.exists(os.path.join(self.tmp, "escaped")))


if __name__ == "__main__":
    unittest.main()
