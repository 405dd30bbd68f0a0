#!/bin/sh
# Builds the target C runtime for the board into OUT:
#   OUT/mips-elf/include   newlib headers
#   OUT/mips-elf/lib       libc.a, libm.a (newlib 3.3.0, Debian's newlib-source)
#                          libgcc-mips1.a (soft-float and 64-bit integer helpers
#                          from Debian's gcc-12-source)
# All of it is MIPS I, big-endian, soft-float, non-PIC (toolchain/target-cflags.txt).
# Debian's own mips libgcc.a is mips32r2 hard-float; images never link it.
#
# The result is cached: OUT/runtime.key holds a hash of this script, the
# target flags and the versions of the source and compiler packages. When it
# matches, nothing is done.
#
# usage: build-runtime.sh OUT   (JOBS=n for parallel make, default 8)
set -eu

if [ $# -ne 1 ]; then
    echo "usage: $0 OUT" >&2
    exit 2
fi
out=$1
here=$(cd "$(dirname "$0")" && pwd)
jobs=${JOBS:-8}
cross=mips-linux-gnu
newlib_tarball=/usr/src/newlib/newlib-3.3.0.tar.xz
set -- /usr/src/gcc-12/gcc-12.*.tar.xz
gcc_tarball=$1

target_flags=$(sed -e 's/#.*//' "$here/target-cflags.txt" | tr -s ' \n' '  ')
# Only GCC's freestanding headers (stddef.h, stdarg.h, float.h, ...); the
# Debian cross compiler would otherwise reach glibc's headers.
gcc_include=$($cross-gcc -print-file-name=include)
cc_flags="$target_flags -nostdinc -isystem $gcc_include"

package_versions=$(dpkg-query -W -f='${Package}=${Version}\n' \
    newlib-source gcc-12-source gcc-mips-linux-gnu binutils-mips-linux-gnu \
    gcc-12-mips-linux-gnu 2>/dev/null || true)
key=$( { cat "$0" "$here/target-cflags.txt"; echo "$package_versions"; } \
    | sha256sum | cut -d' ' -f1)

mkdir -p "$out"
out=$(cd "$out" && pwd)
if [ -f "$out/runtime.key" ] && [ "$(cat "$out/runtime.key")" = "$key" ] \
    && [ -f "$out/mips-elf/lib/libc.a" ] && [ -f "$out/mips-elf/lib/libgcc-mips1.a" ]; then
    echo "runtime: up to date ($out)"
    exit 0
fi

work="$out/work"
stage="$out/stage"
rm -rf "$work" "$stage" "$out/runtime.key"
mkdir -p "$work" "$stage"

# ---- newlib -------------------------------------------------------------
echo "runtime: building newlib"
tar -xJf "$newlib_tarball" -C "$work"   # unpacks to newlib-salsa/
mkdir -p "$work/newlib-build"
(
    cd "$work/newlib-build"
    # mips-elf selects newlib's bare-metal configuration, including
    # MISSING_SYSCALL_NAMES: the library calls read, write, sbrk, _exit, ...
    # by those names, and the firmware provides them.
    # time_t is a 32-bit long, so struct timeval is tv_sec, tv_usec in two
    # words, as the board's time services fill it. The formatted I/O is the
    # full one with C99's formats (hh, ll, j, z, t, %a) and long long;
    # floating-point conversions are part of it.
    "$work/newlib-salsa/configure" \
        --target=mips-elf --prefix="$stage" \
        --disable-multilib --disable-nls \
        --disable-newlib-supplied-syscalls --disable-newlib-multithread \
        --enable-newlib-long-time_t \
        --enable-newlib-io-c99-formats --enable-newlib-io-long-long \
        CC_FOR_TARGET="$cross-gcc $cc_flags" \
        CXX_FOR_TARGET="$cross-g++ $cc_flags" \
        AS_FOR_TARGET="$cross-as" \
        LD_FOR_TARGET="$cross-ld" \
        AR_FOR_TARGET="$cross-ar" \
        NM_FOR_TARGET="$cross-nm" \
        RANLIB_FOR_TARGET="$cross-ranlib" \
        OBJDUMP_FOR_TARGET="$cross-objdump" \
        READELF_FOR_TARGET="$cross-readelf" \
        STRIP_FOR_TARGET="$cross-strip" \
        CFLAGS_FOR_TARGET="-O2 -g" \
        >"$work/newlib-configure.log" 2>&1 \
        || { tail -n 40 "$work/newlib-configure.log" >&2; exit 1; }
    make -j"$jobs" all-target-newlib >"$work/newlib-make.log" 2>&1 \
        || { tail -n 40 "$work/newlib-make.log" >&2; exit 1; }
    make install-target-newlib >"$work/newlib-install.log" 2>&1 \
        || { tail -n 40 "$work/newlib-install.log" >&2; exit 1; }
)

# ---- GCC helpers (libgcc2.c and soft-fp) -----------------------------------
echo "runtime: building libgcc-mips1.a"
tar -xJf "$gcc_tarball" -C "$work" --wildcards 'gcc-*/libgcc/*' 'gcc-*/include/*'
libgcc=$(ls -d "$work"/gcc-*/libgcc)
stubs="$work/libgcc-stubs"
objs="$work/libgcc-objs"
mkdir -p "$stubs" "$objs"
# libgcc2.c wants the configuration headers of a GCC build tree; these are
# the few definitions it needs for a 32-bit target without a C library.
echo '#define MIN_UNITS_PER_WORD 4' >"$stubs/tm.h"
printf '%s\n' '#include <stddef.h>' '#include <float.h>' \
    'extern void abort (void) __attribute__ ((__noreturn__));' >"$stubs/tsystem.h"
: >"$stubs/tconfig.h"
: >"$stubs/coretypes.h"
: >"$stubs/libgcc_tm.h"

helper_cc="$cross-gcc $cc_flags -O2 -g -fbuilding-libgcc -DIN_LIBGCC2 -Dinhibit_libc \
    -I$stubs -I$libgcc/config/mips -I$libgcc -I$libgcc/../include \
    -Wno-missing-prototypes -Wno-type-limits"

# Integer helpers of libgcc2.c, one object per function as GCC builds them.
# The si/di <-> float conversions come from soft-fp below.
int_helpers="_muldi3 _negdi2 _lshrdi3 _ashldi3 _ashrdi3 _cmpdi2 _ucmpdi2
    _absvsi2 _absvdi2 _addvsi3 _addvdi3 _subvsi3 _subvdi3 _mulvsi3 _mulvdi3
    _negvsi2 _negvdi2 _ffssi2 _ffsdi2 _clz _clzsi2 _clzdi2 _ctzsi2 _ctzdi2
    _popcount_tab _popcountsi2 _popcountdi2 _paritysi2 _paritydi2
    _powisf2 _powidf2 _mulsc3 _muldc3 _divsc3 _divdc3
    _bswapsi2 _bswapdi2 _clrsbsi2 _clrsbdi2
    _divdi3 _moddi3 _divmoddi4 _udivdi3 _umoddi3 _udivmoddi4 _udiv_w_sdiv"

# soft-fp for single and double precision, with si and di conversions.
fp_helpers=""
for m in sf df; do
    for f in add${m}3 sub${m}3 mul${m}3 div${m}3 neg${m}2 eq${m}2 ge${m}2 le${m}2 unord${m}2; do
        fp_helpers="$fp_helpers $f"
    done
    for i in si di; do
        fp_helpers="$fp_helpers fix$m$i fixuns$m$i float$i$m floatun$i$m"
    done
done
fp_helpers="$fp_helpers extendsfdf2 truncdfsf2"

compile_list="$work/libgcc-compile.list"
: >"$compile_list"
for h in $int_helpers; do
    echo "$helper_cc -DL$h -c $libgcc/libgcc2.c -o $objs/$h.o" >>"$compile_list"
done
for h in $fp_helpers; do
    echo "$helper_cc -c $libgcc/soft-fp/$h.c -o $objs/$h.o" >>"$compile_list"
done
# One compiler per line, run in parallel.
xargs -P "$jobs" -I CMD sh -c CMD <"$compile_list" >"$work/libgcc.log" 2>&1 \
    || { tail -n 40 "$work/libgcc.log" >&2; exit 1; }
rm -f "$stage/mips-elf/lib/libgcc-mips1.a"
$cross-ar rcs "$stage/mips-elf/lib/libgcc-mips1.a" "$objs"/*.o

# ---- publish ------------------------------------------------------------
rm -rf "$out/mips-elf"
mv "$stage/mips-elf" "$out/mips-elf"
rm -rf "$stage" "$work"
echo "$key" >"$out/runtime.key"
echo "runtime: done ($out)"
