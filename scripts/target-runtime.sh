#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the chip image's run-time libraries from Debian's source packages, once, into OUT:
#   OUT/lib/libgcc-soft.a          soft-float arithmetic (libgcc soft-fp) and the 64-bit integer
#                                  helpers (libgcc2): Debian's cross libgcc.a is hard-float and PIC
#   OUT/newlib/mipsel-elf/include  the C library's headers
#   OUT/newlib/mipsel-elf/lib      libc.a, libm.a (newlib, nano formatted I/O)
#   OUT/include-cxx/bits           what the C++ library headers of the Linux target need on newlib
# OUT/stamp names what they were built from; a run with the same inputs does nothing.
#
# usage: target-runtime.sh OUT   with TARGET_MACHINE_FLAGS set to the image's machine flags
set -euo pipefail

[ $# -eq 1 ] || { echo "usage: $0 OUT" >&2; exit 2; }
[ -n "${TARGET_MACHINE_FLAGS:-}" ] || { echo "$0: TARGET_MACHINE_FLAGS is not set" >&2; exit 2; }

out=$(realpath -m "$1")
cross=${TARGET_CROSS_PREFIX:-mipsel-linux-gnu-}
jobs=$(nproc)

gcc_tar=$(ls /usr/src/gcc-12/gcc-12.*.tar.xz 2>/dev/null | head -1 || true)
newlib_tar=$(ls /usr/src/newlib/newlib-*.tar.xz 2>/dev/null | head -1 || true)
[ -n "$gcc_tar" ] || { echo "$0: gcc-12-source is not installed (scripts/deps.sh target)" >&2; exit 1; }
[ -n "$newlib_tar" ] || { echo "$0: newlib-source is not installed (scripts/deps.sh target)" >&2; exit 1; }

# Everything the result depends on: this script, the flags, the compiler and both sources.
key=$( {
  cat "$0"
  echo "$TARGET_MACHINE_FLAGS"
  "${cross}gcc" -dumpmachine; "${cross}gcc" -dumpfullversion
  dpkg-query -W -f='${Package} ${Version}\n' gcc-12-source newlib-source 2>/dev/null || true
  basename "$gcc_tar"; basename "$newlib_tar"
} | sha256sum | cut -d' ' -f1)

if [ -f "$out/stamp" ] && [ "$(cat "$out/stamp")" = "$key" ]; then
  echo "target run-time: up to date ($out)"
  exit 0
fi

start=$(date +%s)
rm -rf "$out"
mkdir -p "$out/src" "$out/build" "$out/lib" "$out/include-cxx/bits"
log="$out/build.log"
: >"$log"
fail() {
  echo "target run-time: $1 failed; the last lines of $log:" >&2
  tail -30 "$log" >&2
  exit 1
}

gcc_include=$("${cross}gcc" -print-file-name=include)
# The Linux compiler used as a bare-metal one: no Linux headers, no Linux macros (newlib's headers
# would pick a Linux set-up otherwise).
read -r -a cflags <<<"$TARGET_MACHINE_FLAGS -ffreestanding -nostdinc -isystem $gcc_include \
  -U__linux__ -U__linux -Ulinux -U__gnu_linux__ -U__unix__ -U__unix -Uunix"

echo "target run-time: unpacking $(basename "$gcc_tar") (libgcc, libstdc++ os headers)"
gcc_dir=$(basename "$gcc_tar" .tar.xz)
gcc_dir=${gcc_dir%-dfsg}  # gcc-12.2.0-dfsg.tar.xz unpacks into gcc-12.2.0/
tar -xJf "$gcc_tar" -C "$out/src" "$gcc_dir/libgcc" "$gcc_dir/include" \
  "$gcc_dir/libstdc++-v3/config/os/newlib" "$gcc_dir/libstdc++-v3/config/os/generic" \
  "$gcc_dir/libstdc++-v3/config/locale/generic" \
  || fail "unpacking gcc"
gcc_src="$out/src/$gcc_dir"

# --- soft-float arithmetic: single and double precision, conversions to and from 32- and
# 64-bit integers, and between the two precisions.
softfp=(addsf3 subsf3 mulsf3 divsf3 negsf2 eqsf2 gesf2 lesf2 unordsf2
        adddf3 subdf3 muldf3 divdf3 negdf2 eqdf2 gedf2 ledf2 unorddf2
        fixsfsi fixsfdi fixunssfsi fixunssfdi fixdfsi fixdfdi fixunsdfsi fixunsdfdi
        floatsisf floatdisf floatunsisf floatundisf floatsidf floatdidf floatunsidf floatundidf
        extendsfdf2 truncdfsf2)
# --- 64-bit integer helpers and bit operations from libgcc2.c, one object per function.
libgcc2=(muldi3 negdi2 lshrdi3 ashldi3 ashrdi3 cmpdi2 ucmpdi2
         udivmoddi4 udivdi3 divdi3 umoddi3 moddi3 divmoddi4
         clz clzsi2 clzdi2 ctzsi2 ctzdi2 ffssi2 ffsdi2 clrsbsi2 clrsbdi2
         popcount_tab popcountsi2 popcountdi2 paritysi2 paritydi2 bswapsi2 bswapdi2
         addvsi3 subvsi3 mulvsi3 negvsi2 absvsi2 addvdi3 subvdi3 mulvdi3 negvdi2 absvdi2)

# libgcc2.c expects headers that GCC's own build generates; these are the few lines it needs.
shim="$out/build/libgcc-shim"
mkdir -p "$shim" "$out/build/libgcc"
printf '#define MIN_UNITS_PER_WORD 4\n#define LIBGCC2_UNITS_PER_WORD 4\n' >"$shim/tm.h"
printf '#include <stddef.h>\nextern void abort (void);\n' >"$shim/tsystem.h"
: >"$shim/tconfig.h"
: >"$shim/coretypes.h"
: >"$shim/libgcc_tm.h"

echo "target run-time: compiling ${#softfp[@]} soft-float and ${#libgcc2[@]} integer helpers"
objs=()
pids=()
for f in "${softfp[@]}"; do
  o="$out/build/libgcc/$f.o"
  "${cross}gcc" "${cflags[@]}" -O2 -ffunction-sections -I "$gcc_src/libgcc/config/mips" \
    -I "$gcc_src/libgcc/soft-fp" -I "$gcc_src/include" \
    -c "$gcc_src/libgcc/soft-fp/$f.c" -o "$o" >>"$log" 2>&1 &
  pids+=($!)
  objs+=("$o")
done
for f in "${libgcc2[@]}"; do
  o="$out/build/libgcc/_$f.o"
  "${cross}gcc" "${cflags[@]}" -O2 -fbuilding-libgcc -DL_$f -I "$shim" -I "$gcc_src/libgcc" \
    -I "$gcc_src/include" -c "$gcc_src/libgcc/libgcc2.c" -o "$o" >>"$log" 2>&1 &
  pids+=($!)
  objs+=("$o")
done
for p in "${pids[@]}"; do wait "$p" || fail "compiling libgcc"; done
"${cross}ar" rcs "$out/lib/libgcc-soft.a" "${objs[@]}" || fail "archiving libgcc"

# --- the C++ library headers of the Linux target, made fit for newlib without an operating
# system: newlib's os headers, the generic locale model, the single-threaded thread model, and
# no futex-based waiting (std::atomic's wait and notify would need Linux system calls).
cxx="$gcc_src/libstdc++-v3/config"
cp "$cxx/os/newlib/os_defines.h" "$cxx/os/newlib/ctype_base.h" "$cxx/os/newlib/ctype_inline.h" \
   "$cxx/os/generic/error_constants.h" "$out/include-cxx/bits/"
cp "$cxx/locale/generic/c_locale.h" "$out/include-cxx/bits/c++locale.h"
cp "$gcc_src/libgcc/gthr-single.h" "$out/include-cxx/bits/gthr-default.h"
cat >"$out/include-cxx/bits/c++config.h" <<'EOF'
// The C++ library configuration of the Linux target, less what needs Linux.
#include_next <bits/c++config.h>
#undef _GLIBCXX_HAVE_LINUX_FUTEX
#undef _GLIBCXX_HAS_GTHREADS
EOF

# --- newlib.
echo "target run-time: unpacking $(basename "$newlib_tar")"
mkdir -p "$out/src/newlib"
tar -xJf "$newlib_tar" -C "$out/src/newlib" || fail "unpacking newlib"
newlib_src=$(find "$out/src/newlib" -mindepth 1 -maxdepth 1 -type d | head -1)
mkdir -p "$out/build/newlib"
echo "target run-time: configuring and building newlib (mipsel-elf, nano formatted I/O)"
(
  cd "$out/build/newlib"
  "$newlib_src/configure" --target=mipsel-elf --prefix="$out/newlib" \
    --disable-multilib --disable-libgloss --disable-newlib-supplied-syscalls \
    --enable-newlib-nano-formatted-io --enable-newlib-nano-malloc --enable-lite-exit \
    --enable-newlib-reent-small --disable-newlib-fvwrite-in-streamio \
    --disable-newlib-fseek-optimization --disable-newlib-wide-orient \
    --enable-newlib-global-atexit --disable-newlib-unbuf-stream-opt --disable-nls \
    CC_FOR_TARGET="${cross}gcc ${cflags[*]}" \
    AR_FOR_TARGET="${cross}ar" AS_FOR_TARGET="${cross}as" LD_FOR_TARGET="${cross}ld" \
    NM_FOR_TARGET="${cross}nm" RANLIB_FOR_TARGET="${cross}ranlib" \
    CFLAGS_FOR_TARGET="-Os -ffunction-sections -fdata-sections"
) >>"$log" 2>&1 || fail "configuring newlib"
make -C "$out/build/newlib" -j"$jobs" all-target-newlib >>"$log" 2>&1 || fail "building newlib"
make -C "$out/build/newlib" install-target-newlib >>"$log" 2>&1 || fail "installing newlib"
[ -f "$out/newlib/mipsel-elf/lib/libc.a" ] || fail "installing newlib"

rm -rf "$out/src" "$out/build"
echo "$key" >"$out/stamp"
echo "target run-time: built in $(( $(date +%s) - start )) s ($out)"
