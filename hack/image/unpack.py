#!/usr/bin/env python3
"""Checks an OCI image layout and unpacks its image into a root file system directory.

    hack/image/unpack.py IMAGE_DIR ROOTFS

Every blob on the way (index, manifest, configuration, layers) must match its digest and size,
and each layer's uncompressed digest the configuration's diff_ids; the layers are then
extracted in order, keeping numeric owners and modes. Prints the image configuration.
"""
import gzip
import hashlib
import io
import json
import os
import sys
import tarfile

def fail(msg):
    sys.exit(f"image/unpack: {msg}")

def blob(image, desc):
    algo, _, hexd = desc["digest"].partition(":")
    if algo != "sha256":
        fail(f"unsupported digest {desc['digest']}")
    with open(os.path.join(image, "blobs", algo, hexd), "rb") as f:
        data = f.read()
    if hashlib.sha256(data).hexdigest() != hexd or len(data) != desc["size"]:
        fail(f"blob {desc['digest']} does not match its digest or size")
    return data

def main():
    if len(sys.argv) != 3:
        fail("usage: unpack.py IMAGE_DIR ROOTFS")
    image, rootfs = sys.argv[1:]
    with open(os.path.join(image, "oci-layout")) as f:
        if json.load(f).get("imageLayoutVersion") != "1.0.0":
            fail("not an OCI image layout 1.0.0")
    with open(os.path.join(image, "index.json")) as f:
        index = json.load(f)
    if len(index.get("manifests", [])) != 1:
        fail("the index must name exactly one manifest")
    manifest = json.loads(blob(image, index["manifests"][0]))
    config = json.loads(blob(image, manifest["config"]))
    diff_ids = config["rootfs"]["diff_ids"]
    if len(diff_ids) != len(manifest["layers"]):
        fail("the configuration and the manifest list different numbers of layers")
    os.makedirs(rootfs, exist_ok=True)
    for desc, diff_id in zip(manifest["layers"], diff_ids):
        tar = gzip.decompress(blob(image, desc))
        if "sha256:" + hashlib.sha256(tar).hexdigest() != diff_id:
            fail(f"layer {desc['digest']} does not match its diff_id")

        with tarfile.open(fileobj=io.BytesIO(tar)) as t:
            for m in t.getmembers():
                if m.name.startswith("/") or ".." in m.name.split("/"):
                    fail(f"layer entry {m.name} points outside the root file system")
            t.extractall(rootfs, numeric_owner=True)
    print(json.dumps(config["config"], sort_keys=True))

if __name__ == "__main__":
    main()
