#!/bin/sh
# Installs what the `docs` target needs (the API reference).  Neither the
# build nor CI needs it: without Doxygen the target is simply not there.
# Run as root (or through sudo).
set -e
apt-get update -qq
apt-get install -y doxygen
