#!/bin/sh
# Each program named links none of the output drivers' libraries (libftdi, libusb, hidapi,
# libgpiod): it reads its NEEDED entries, which are what the loader would bring in.
#   no_output_libs.sh PROGRAM...
status=0
for program in "$@"; do
    needed=$(readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
    if [ -z "$needed" ]; then
        echo "FAIL: $program: no NEEDED entries read" >&2
        status=1
        continue
    fi
    found=$(printf '%s\n' "$needed" | grep -E '^lib(ftdi|usb|hidapi|gpiod)')
    if [ -n "$found" ]; then
        echo "FAIL: $program links $(printf '%s' "$found" | tr '\n' ' ')" >&2
        status=1
    else
        echo "ok: $program"
    fi
done
exit $status
