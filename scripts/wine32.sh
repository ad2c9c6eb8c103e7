# Makes 32-bit Windows programs runnable here: wine32 inside qemu's user-mode
# emulation when the kernel cannot run 32-bit x86 code itself. Source it and
# call setup_wine32; it returns non-zero, after one line saying why, when this
# machine cannot do it.

# A 93-byte 32-bit x86 Linux program that exits with status 0.
quorvel_elf32_probe=7f454c46010101000000000000000000020003000100000054800408340000000000000000000000340020000100000000000000010000000000000000800408008004085d0000005d0000000500000000100000b80100000031dbcd80

# The address space qemu reserves for the 32-bit guest: start-up time grows
# with it, and much less than this is too small for wine.
export QEMU_RESERVED_VA=0x81000000

kernel_runs_elf32() {
  local probe
  probe=$(mktemp)
  printf "$(sed 's/../\\x&/g' <<<"$quorvel_elf32_probe")" >"$probe"
  chmod +x "$probe"
  local status=0
  "$probe" 2>/dev/null || status=$?
  rm -f "$probe"
  return $status
}

setup_wine32() {
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    $sudo dpkg --add-architecture i386
    $sudo apt-get update -q
  fi
  if ! kernel_runs_elf32; then
    dpkg-query -W -f='${Status}' qemu-user-static 2>/dev/null | grep -q 'ok installed' ||
      DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q qemu-user-static
    local misc=/proc/sys/fs/binfmt_misc
    if [ ! -e "$misc/register" ]; then
      $sudo mount -t binfmt_misc binfmt_misc "$misc" 2>/dev/null || {
        echo "32-bit Windows tests skipped: binfmt_misc cannot be mounted here, so 32-bit programs cannot run" >&2
        return 1
      }
    fi
    if [ ! -e "$misc/qemu-i386" ]; then
      # 32-bit x86 ELF executables and shared objects; F opens the
      # interpreter now, so it works inside any root or namespace.
      printf '%s' ':qemu-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:/usr/bin/qemu-i386-static:F' |
        $sudo tee "$misc/register" >/dev/null
    fi
    kernel_runs_elf32 || {
      echo "32-bit Windows tests skipped: 32-bit x86 programs still cannot run after registering qemu" >&2
      return 1
    }
  fi
  # Its install scripts run 32-bit programs, so it comes after the above.
  dpkg-query -W -f='${Status}' wine32:i386 2>/dev/null | grep -q 'ok installed' ||
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q wine32:i386
  export WINEARCH=win32
  # The same prefix as the windows-x86 preset's emulator.
  export WINEPREFIX=$HOME/.cache/quorvel/wine32-prefix
  mkdir -p "$(dirname "$WINEPREFIX")"
  keep_wine_up wine
}
