# SPDX-License-Identifier: MIT
# Cross build for the PIC32MX695F512H (MIPS32 M4K, little-endian, no FPU): Debian's MIPS Linux
# cross compiler used as a bare-metal compiler. The C library and the soft-float run-time come from
# the project's own build of them (cmake/kestova-target.cmake), not from the Linux target.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR mips)

set(KESTOVA_CROSS_PREFIX mipsel-linux-gnu- CACHE STRING "Prefix of the MIPS cross tools")
set(CMAKE_C_COMPILER ${KESTOVA_CROSS_PREFIX}gcc)
set(CMAKE_CXX_COMPILER ${KESTOVA_CROSS_PREFIX}g++)
set(CMAKE_ASM_COMPILER ${KESTOVA_CROSS_PREFIX}gcc)
set(CMAKE_AR ${KESTOVA_CROSS_PREFIX}ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${KESTOVA_CROSS_PREFIX}ranlib CACHE FILEPATH "")
set(CMAKE_OBJCOPY ${KESTOVA_CROSS_PREFIX}objcopy CACHE FILEPATH "")
set(CMAKE_OBJDUMP ${KESTOVA_CROSS_PREFIX}objdump CACHE FILEPATH "")
set(CMAKE_NM ${KESTOVA_CROSS_PREFIX}nm CACHE FILEPATH "")
set(CMAKE_READELF ${KESTOVA_CROSS_PREFIX}readelf CACHE FILEPATH "")
set(CMAKE_SIZE ${KESTOVA_CROSS_PREFIX}size CACHE FILEPATH "")

# No executable can be linked before the C library exists: compiler checks build a library.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

# The core: M4K, soft float, little-endian; absolute addressing (no PIC, no abicalls) and no
# small-data section of our own (-G0).
set(KESTOVA_TARGET_MACHINE_FLAGS "-march=m4k -msoft-float -EL -G0 -mno-abicalls -fno-pic")
set(CMAKE_C_FLAGS_INIT "${KESTOVA_TARGET_MACHINE_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${KESTOVA_TARGET_MACHINE_FLAGS} -fno-exceptions -fno-rtti -fno-threadsafe-statics")
set(CMAKE_ASM_FLAGS_INIT "${KESTOVA_TARGET_MACHINE_FLAGS}")
# Debian's gcc links PIE by default; the image is static and placed by our linker script.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -no-pie -nostdlib")

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
