# kelp-ctrl container image.
#
#   podman build -t kelp-ctrl:dev -f Containerfile .      (or docker build)
#
# Two stages: the Release binary is built on Debian 12 with the project's own setup script's
# build packages, then copied into a slim Debian 12 image that installs only the shared
# libraries the binary needs (the list below is checked against the binary's dynamic section
# by hack/image/check-libs.sh in the test suite) and runs it as the non-root user 65532.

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
    && strip /build/cmd/kelp-ctrl/kelp-ctrl

FROM debian:bookworm-slim AS runtime
# runtime packages (keep in step with the binary's NEEDED libraries)
RUN apt-get update \
    && apt-get install -y --no-install-recommends \
         ca-certificates \
         libboost-json1.81.0 libboost-url1.81.0 libboost-container1.81.0 \
         libcurl4 libssl3 libyaml-cpp0.7 libtomlplusplus3 libre2-9 libfmt9 \
         libgoogle-perftools4 \
    && rm -rf /var/lib/apt/lists/*
COPY --from=build /build/cmd/kelp-ctrl/kelp-ctrl /usr/local/bin/kelp-ctrl
USER 65532:65532
ENTRYPOINT ["/usr/local/bin/kelp-ctrl"]
