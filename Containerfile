# kelp-ctrl container image, for machines with a container engine.
#
#   podman build -t kelp-ctrl:dev -f Containerfile .      (or docker build)
#
# Without an engine, hack/image/build.sh OUT_DIR writes the same image as an OCI layout.
#
# Two stages: the Release binary is built on Debian 12 with the project's own build packages;
# hack/image/rootfs.sh then gathers it, stripped, with exactly the shared libraries it loads,
# the CA certificates and /etc/passwd and /etc/group naming the non-root user 65532 — the same
# script and the same files as hack/image/build.sh — into a root file system that becomes the
# whole image: no shell, no package manager. User and entry point are those of
# hack/image/image.json (checked by hack/image/check-libs.sh in the test suite).

FROM debian:bookworm AS build
RUN apt-get update \
    && apt-get install -y --no-install-recommends \
         g++ cmake ninja-build pkg-config ca-certificates python3 \
         libboost1.81-dev libboost-json1.81-dev libboost-url1.81-dev libboost-system1.81-dev \
         libcurl4-openssl-dev libssl-dev libyaml-cpp-dev libtomlplusplus-dev libre2-dev \
         libfmt-dev libgoogle-perftools-dev \
    && rm -rf /var/lib/apt/lists/*
WORKDIR /src
COPY . .
ARG KELP_API_GROUP=kelp.io
RUN cmake -S . -B /build -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELP_BUILD_TESTS=OFF \
         -DKELP_API_GROUP=${KELP_API_GROUP} \
    && cmake --build /build --target kelp-ctrl \
    && strip --strip-all -o /kelp-ctrl /build/cmd/kelp-ctrl/kelp-ctrl \
    && hack/image/rootfs.sh /kelp-ctrl /rootfs

FROM scratch AS runtime
COPY --from=build /rootfs/ /
USER 65532:65532
ENTRYPOINT ["/usr/local/bin/kelp-ctrl"]
